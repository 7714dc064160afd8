// An anonymous pipe for a test that reads as a list writer's reader would, on either system.
#pragma once

#include <cstdio>
#include <string>

// Opens a pipe: `reader` gets its read end as a binary stream, `writer` the descriptor of its
// write end. False, with both left unchanged, when the system makes none.
bool OpenAnonymousPipe(std::FILE*& reader, int& writer);

// Writes all of `text` to `writer`; false when the system refuses.
bool WriteToPipe(int writer, const std::string& text);

// Closes the write end, so that its reader sees the input's end.
void ClosePipeWriter(int writer);
