// The text helpers that the bridge's rules share: blanks, letters and digits, quoting, and
// joining paths.
#pragma once

#include <string>
#include <string_view>

namespace bridge::text {

bool IsBlank(char c);
bool IsAsciiLetter(char c);
char ToLower(char c);
bool IsDigit(char c);

// `text` without the blanks (spaces and tabs) at its ends.
std::string_view Trim(std::string_view text);

// `text` with its ASCII capitals made small.
std::string Lowered(std::string_view text);

// `text` in double quotes, for a message.
std::string Quoted(std::string_view text);

bool IsAbsolute(std::string_view path);

std::string_view WithoutTrailingSlashes(std::string_view text);

// `path` inside `folder`, with one "/" between them.
std::string Inside(std::string_view folder, std::string_view path);

}  // namespace bridge::text
