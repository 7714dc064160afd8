// Gathering text in an anonymous temporary file, and falling back to memory where there is none.
#include "check/report/ScratchText.h"

#include <algorithm>
#include <vector>

namespace check::monitoring {

// Gathers appended text in a buffer that spills to a temporary file, or to memory for good once
// the file fails. The order of the text is file, then memory, then buffer, and ReadBack follows
// it.
ScratchText::~ScratchText() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

void ScratchText::Spill() {
  if (buffer_.empty()) {
    return;
  }
  if (!fileFailed_ && file_ == nullptr) {
    file_ = std::tmpfile();
    fileFailed_ = file_ == nullptr;
    if (file_ != nullptr) {
      // Unbuffered: the count fwrite returns is then what reached the file.
      std::setvbuf(file_, nullptr, _IONBF, 0);
    }
  }
  if (!fileFailed_) {
    const std::size_t count = std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
    written_ += count;
    if (count == buffer_.size()) {
      buffer_.clear();
      return;
    }
    fileFailed_ = true;
    // A partial write keeps its bytes in the file: of 65536 with 1000 written, the other 64536 go
    // to memory, with none lost or doubled.
    buffer_.erase(0, count);
  }
  memory_ += buffer_;
  buffer_.clear();
}

void ScratchText::Append(std::string_view text) {
  if (fileFailed_ && buffer_.empty()) {
    memory_ += text;
    return;
  }
  buffer_ += text;
  if (buffer_.size() >= BufferBytes) {
    Spill();
  }
}

void ScratchText::ReadBack(const std::function<void(std::string_view)>& read) {
  if (file_ != nullptr && written_ > 0) {
    std::rewind(file_);
    std::vector<char> chunk(BufferBytes);
    std::size_t left = written_;
    while (left > 0) {
      const std::size_t count = std::fread(chunk.data(), 1, std::min(left, chunk.size()), file_);
      // Stops before memory and buffer too, so that no later text follows a gap.
      if (count == 0) {
        return;
      }
      read(std::string_view(chunk.data(), count));
      left -= count;
    }
  }
  if (!memory_.empty()) {
    read(memory_);
  }
  if (!buffer_.empty()) {
    read(buffer_);
  }
}

}  // namespace check::monitoring
