// An anonymous pipe through the C runtime's _pipe, which makes one with CreatePipe.
#include "tests/support/AnonymousPipe.h"

#include <fcntl.h>
#include <io.h>

bool OpenAnonymousPipe(std::FILE*& reader, int& writer) {
  int ends[2];
  if (_pipe(ends, 4096, _O_BINARY) != 0) {
    return false;
  }
  std::FILE* stream = _fdopen(ends[0], "rb");
  if (stream == nullptr) {
    _close(ends[0]);
    _close(ends[1]);
    return false;
  }
  reader = stream;
  writer = ends[1];
  return true;
}

bool WriteToPipe(int writer, const std::string& text) {
  return _write(writer, text.data(), static_cast<unsigned>(text.size())) ==
         static_cast<int>(text.size());
}

void ClosePipeWriter(int writer) { _close(writer); }
