// Replacing a file all at once, so a reader (node_exporter's textfile collector) sees the old
// text or the new, never a part. One implementation per system (posix/, win32/).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace check::monitoring {

// Writes `text` to a new file beside `path` (in the same folder, named ".<name>.<random>", so
// a collector of "*.prom" files never reads it), makes it readable by all and writable by its
// owner (POSIX mode 0644, for a collector running as another user), flushes it to the disk, and
// renames it over `path`; then flushes the folder. A `path` that is there but is no regular
// file (a symbolic link, a named pipe, a device, a socket; a folder, where the rename fails) is
// refused and left as it is. On failure `path` is left as it was, the temporary file is
// removed, and the result is a sentence naming `path` and the reason; nothing on success.
std::optional<std::string> WriteFileAtomically(const std::string& path, const std::string& text);

// WriteFileAtomically in pieces, for an output of any length held nowhere in memory: the
// temporary file beside `path` is made at the first Write (or at Commit, for an empty text), the
// pieces are written to it as they come, and Commit puts it in place as WriteFileAtomically
// does. Once a write failed, later writes are dropped and Commit returns that failure's
// sentence. A file never committed (a run refused, an error) is removed when this is
// destroyed, and `path` left as it was.
class ReplacingFile {
 public:
  explicit ReplacingFile(std::string path);
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();
  // False once any write failed.
  bool Write(std::string_view text);
  // Nothing on success, else the sentence naming `path` and the reason. Once.
  std::optional<std::string> Commit();

 private:
  struct State;  // the system's file and names
  std::unique_ptr<State> state_;
};

// The sentence of a `path` refused for what it is (`kind`: "a named pipe (FIFO)", ...).
inline std::string KindRefusal(const std::string& path, const std::string& kind) {
  return "Could not write \"" + path + "\": it is " + kind +
         ", not a regular file, and is left as it is; name a regular file, or one that does not "
         "exist yet.";
}

}  // namespace check::monitoring
