// An anonymous pipe through POSIX pipe(2).
#include "tests/support/AnonymousPipe.h"

#include <unistd.h>

bool OpenAnonymousPipe(std::FILE*& reader, int& writer) {
  int ends[2];
  if (pipe(ends) != 0) {
    return false;
  }
  std::FILE* stream = fdopen(ends[0], "rb");
  if (stream == nullptr) {
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  reader = stream;
  writer = ends[1];
  return true;
}

bool WriteToPipe(int writer, const std::string& text) {
  return write(writer, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ClosePipeWriter(int writer) { close(writer); }
