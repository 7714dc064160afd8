// The databases one run checks: the command line's DATABASE arguments and a targets list
// (--targets FILE, "-" for the standard input), taken one at a time as jobs free up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "check/inputs/DigestSet.h"
#include "check/inputs/InputFiles.h"

namespace check::fleet {

// The largest targets file read, and the longest line in it (its line end not counted).
inline constexpr std::uintmax_t MaxTargetsFileBytes = 16 * 1024 * 1024;
inline constexpr std::size_t MaxTargetLineBytes = 32 * 1024;

struct Target {
  std::string Database;
  std::optional<std::string> User;  // none: the run's --user
  std::size_t Line = 0;             // the line of the list, from 1; 0 for a command-line target
};

// The list has no more targets.
struct TargetsEnd {};

// The list is refused: a whole sentence naming the file, and the line when there is one. It
// never quotes the line.
struct TargetsError {
  std::string Message;
  bool TimedOut = false;  // the list's deadline passed before it was read to its end
};

using NextTarget = std::variant<Target, TargetsEnd, TargetsError>;

// Gives targets one at a time. After TargetsEnd or TargetsError, every further call gives the
// same again. Called from one thread at a time.
class TargetSource {
 public:
  virtual ~TargetSource() = default;
  virtual NextTarget Next() = 0;
  // Bounds the waits of every further Next for a list's next line: once `deadline` has passed
  // with the line not there, Next gives a TargetsError with TimedOut set. A source that never
  // waits ignores it.
  virtual void BoundBy(std::chrono::steady_clock::time_point /*deadline*/) {}
};

// Reads a targets list as it is pulled, holding at most one line (and its own read buffer) at
// a time whatever the list's length; a line is handed on as soon as its end is read. A line is the
// database name, then optionally a tab and a user name; "#" starts a comment to the line's end;
// blanks (spaces, tabs) around the fields are ignored; a line left empty is skipped; LF or CR LF
// line ends; a UTF-8 byte-order mark first is skipped. Refused, naming the line: a line longer than
// MaxTargetLineBytes, a line holding a NUL byte, a line with a second tab. The list as a whole may
// hold at most MaxTargetsFileBytes (also the standard input's, counted as it is read).
class TargetListReader : public TargetSource {
 public:
  // The name that stands for the standard input.
  static constexpr const char* StandardInputName = "-";

  // Opens the list at `path` ("-": the standard input, which may be a pipe or a terminal).
  // Refused, with a sentence naming the file: nothing there, a folder, a named pipe (never
  // opened, so never waited on), a device, a file larger than MaxTargetsFileBytes.
  static std::variant<std::unique_ptr<TargetListReader>, TargetsError> Open(
      const std::string& path);

  // Reads from `file`, already open, under the name `name` in messages. `owned` is closed
  // with the reader; the standard input is not.
  TargetListReader(std::FILE* file, FilePointer owned, std::string name);

  NextTarget Next() override;
  // Waits for the list's bytes no later than `deadline` (on POSIX; ReadWithin says why not on
  // Windows).
  void BoundBy(std::chrono::steady_clock::time_point deadline) override { deadline_ = deadline; }

 private:
  // The next byte of the list; EOF at its end, and also when failed_ was set (a read that
  // failed, the deadline passed).
  int ReadByte();
  // The next raw line without its LF; false at the end of the input. Sets failed_ on a refusal.
  bool ReadLine(std::string& line);
  TargetsError Fail(const std::string& what);
  TargetsError FailAtLine(const std::string& what);

  std::FILE* file_;
  FilePointer owned_;
  std::string name_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  char buffer_[4096] = {};
  std::size_t bufferAt_ = 0;   // the next byte of buffer_ to hand on
  std::size_t bufferEnd_ = 0;  // one past the last byte read into buffer_
  std::uintmax_t bytesRead_ = 0;
  std::size_t line_ = 0;
  bool atEnd_ = false;
  std::optional<TargetsError> failed_;
};

// The DATABASE arguments of the command line, in order, then (when given) the targets of a
// list; each argument takes the run's --user.
class TargetSequence : public TargetSource {
 public:
  TargetSequence(std::vector<std::string> databases, std::unique_ptr<TargetSource> then);
  NextTarget Next() override;
  void BoundBy(std::chrono::steady_clock::time_point deadline) override {
    if (then_) {
      then_->BoundBy(deadline);
    }
  }

 private:
  std::vector<std::string> databases_;
  std::size_t next_ = 0;
  std::unique_ptr<TargetSource> then_;
};

// Gives the targets of `from` and refuses the first that names a target given before: two
// lines (or arguments) whose `label` is the same would be two checks of one monitored target,
// and two series of the same name for Prometheus. The refusal names both places, as "line N
// of the targets list" or "DATABASE argument N". Holds a DigestSet entry per target given
// (14 to 28 bytes), not its text; two labels whose 64-bit digests agree are taken for the same
// (a chance of about 1 in 4 × 10^9 that any two of 100,000 targets are).
class DistinctTargets : public TargetSource {
 public:
  DistinctTargets(TargetSource& from, std::string (*label)(const Target&))
      : from_(from), label_(label) {}
  NextTarget Next() override;

 private:
  TargetSource& from_;
  std::string (*label_)(const Target&);
  // Each label's digest, with where it was given: a line number, or an argument's number with
  // ArgumentPlace set.
  DigestSet seen_;
  static constexpr std::uint32_t ArgumentPlace = 0x80000000u;
  std::uint32_t arguments_ = 0;
  std::optional<TargetsError> failed_;
};

}  // namespace check::fleet
