// The passwords file: one password per database pattern and user, in the form of PostgreSQL's
// .pgpass, read once and kept only in memory that is wiped when the book goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace check::fleet {

inline constexpr std::uintmax_t MaxPasswordsFileBytes = 1024 * 1024;

// The passwords file used when none is named: <config home>/ibapitest/passwords, where the
// config home is `configHome` (XDG_CONFIG_HOME) when it is absolute, else <home>/.config when
// `home` is absolute. Empty when neither is. Arguments may be null.
std::string DefaultPasswordsFile(const char* configHome, const char* home);

// The lines of a passwords file, in order. A line is DATABASE-PATTERN:USER:PASSWORD; in the
// pattern and the user "*" matches any text (also none); "\" takes the next character as it
// is, so "\:" is a colon, "\\" a backslash and "\*" a star. A user in double quotes is a
// name of that case; any other matches in any case, as Firebird reads user names. Lines whose first
// non-blank character is "#", and blank lines, are skipped; LF or CR LF line ends.
class PasswordBook {
 public:
  PasswordBook() = default;
  PasswordBook(PasswordBook&& other) noexcept = default;
  PasswordBook& operator=(PasswordBook&& other) noexcept;
  PasswordBook(const PasswordBook&) = delete;
  PasswordBook& operator=(const PasswordBook&) = delete;
  // Overwrites every password before the memory is given back.
  ~PasswordBook();

  // Reads the lines of `text`, a file named `fileName` in messages. Refused, with a sentence
  // naming the file and the line and never quoting it: a line with fewer than three fields, a
  // fourth unescaped ":", an empty pattern or user, a "\" that ends the line, a NUL byte.
  static std::variant<PasswordBook, std::string> Parse(std::string_view text,
                                                       const std::string& fileName);

  // Reads the file at `path`. Refused, with a sentence naming it: a file that group or others
  // may use in any way (on POSIX; chmod 600 is the cure), one that is not a regular file or
  // larger than MaxPasswordsFileBytes, and any line Parse refuses. Nothing at the path gives an
  // empty book when `mustExist` is false (the default file), and is refused when it is true
  // (a file the command line names). The text read is overwritten once parsed.
  static std::variant<PasswordBook, std::string> Read(const std::string& path, bool mustExist);

  // The password of the first line whose pattern matches `database` and whose user matches
  // `user` as Firebird matches user names: the names as FirebirdUserName gives them, in the
  // line's user as in `user`, compared exactly where no "*" stands; nothing when no line does.
  std::optional<std::string> Find(std::string_view database, std::string_view user) const;

  std::size_t Size() const { return entries_.size(); }

 private:
  // A pattern as literal pieces; a wildcard stands between each two.
  using Pattern = std::vector<std::string>;
  struct Entry {
    Pattern Database;
    Pattern User;
    std::string Password;
  };
  static bool Matches(const Pattern& pattern, std::string_view text);
  void Wipe();

  std::vector<Entry> entries_;
};

// A user name as Firebird takes it: a name in double quotes as it stands between them (with
// `""` for a `"`), any other name in capitals (ASCII letters), so "sysdba" is SYSDBA.
std::string FirebirdUserName(std::string_view user);

// Overwrites the whole of `text`'s buffer, then empties it.
void WipeText(std::string& text);

}  // namespace check::fleet
