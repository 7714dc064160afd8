// Text that a form gathers for its closing output without holding it in memory: appended in
// pieces to an anonymous temporary file, read back once at the end.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace check::monitoring {

// Appended text kept in an anonymous temporary file (std::tmpfile: removed when closed, or
// when the process ends however it ends), with a buffer of BufferBytes in memory. Where no
// such file can be made, or a write to it fails (a full disk), the text from there on is kept
// in memory instead: nothing appended is ever lost, and only the memory use differs.
class ScratchText {
 public:
  static constexpr std::size_t BufferBytes = 64 * 1024;

  ScratchText() = default;
  ScratchText(const ScratchText&) = delete;
  ScratchText& operator=(const ScratchText&) = delete;
  ~ScratchText();

  // Appends `text`. Raises nothing but std::bad_alloc.
  void Append(std::string_view text);
  // True when nothing was appended.
  bool Empty() const { return written_ == 0 && memory_.empty() && buffer_.empty(); }
  // Hands all that was appended, in order, to `read` in pieces of at most BufferBytes (more
  // for text kept in memory). A read error of the file hands on what was read and stops there.
  void ReadBack(const std::function<void(std::string_view)>& read);

 private:
  // Writes the buffer to the file, or moves it for good into memory when that fails.
  void Spill();

  std::FILE* file_ = nullptr;
  bool fileFailed_ = false;  // no file, or one that a write failed on: memory from then on
  std::size_t written_ = 0;  // bytes in the file
  std::string buffer_;       // not yet in the file
  std::string memory_;       // after the file's bytes, for good
};

}  // namespace check::monitoring
