// Reading the targets list line by line, in bounded memory, and refusing what it cannot be.
#include "check/inputs/Targets.h"

#include <algorithm>
#include <cstring>

namespace check::fleet {

namespace {

constexpr const char* Blanks = " \t";
constexpr const char* ByteOrderMark = "\xEF\xBB\xBF";

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(Blanks);
  if (first == std::string::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(Blanks);
  return text.substr(first, last - first + 1);
}

std::string Quoted(const std::string& name) {
  return name == TargetListReader::StandardInputName ? std::string("the standard input")
                                                     : "\"" + name + "\"";
}

}  // namespace

std::variant<std::unique_ptr<TargetListReader>, TargetsError> TargetListReader::Open(
    const std::string& path) {
  if (path == StandardInputName) {
    return std::make_unique<TargetListReader>(stdin, nullptr, path);
  }
  OpenedFile opened = OpenRegularFile(path, MaxTargetsFileBytes);
  if (!opened.File) {
    return TargetsError{"The targets file " + Quoted(path) + " " + opened.Refusal + "."};
  }
  std::FILE* file = opened.File.get();
  return std::make_unique<TargetListReader>(file, std::move(opened.File), path);
}

TargetListReader::TargetListReader(std::FILE* file, FilePointer owned, std::string name)
    : file_(file), owned_(std::move(owned)), name_(std::move(name)) {}

TargetsError TargetListReader::Fail(const std::string& what) {
  failed_ = TargetsError{"The targets file " + Quoted(name_) + " " + what + "."};
  return *failed_;
}

TargetsError TargetListReader::FailAtLine(const std::string& what) {
  failed_ = TargetsError{"The targets file " + Quoted(name_) + ", line " + std::to_string(line_) +
                         ": " + what + "."};
  return *failed_;
}

int TargetListReader::ReadByte() {
  if (bufferAt_ == bufferEnd_) {
    const ReadOutcome got = ReadWithin(file_, buffer_, sizeof buffer_, deadline_);
    switch (got.Got) {
      case ReadOutcome::Kind::Data:
        bufferAt_ = 0;
        bufferEnd_ = got.Bytes;
        break;
      case ReadOutcome::Kind::End:
        return EOF;
      case ReadOutcome::Kind::Failed:
        Fail("could not be read to its end");
        return EOF;
      case ReadOutcome::Kind::TimedOut:
        Fail("was not read to its end by the run's deadline");
        failed_->TimedOut = true;
        return EOF;
    }
  }
  return static_cast<unsigned char>(buffer_[bufferAt_++]);
}

bool TargetListReader::ReadLine(std::string& line) {
  line.clear();
  // Byte by byte through the reader's buffer, which takes what is there: a line is handed on as
  // soon as its end arrives, even from a pipe whose writer is still at work, and a NUL byte is
  // kept to be refused.
  for (;;) {
    if (atEnd_) {
      return !line.empty();
    }
    const int c = ReadByte();
    if (c == EOF) {
      if (failed_) {
        return false;
      }
      atEnd_ = true;
      return !line.empty();
    }
    if (++bytesRead_ > MaxTargetsFileBytes) {
      Fail("holds more than the " + std::to_string(MaxTargetsFileBytes) + " bytes it may hold");
      return false;
    }
    if (c == '\n') {
      return true;
    }
    line += static_cast<char>(c);
    // One byte over the limit is allowed for the CR of a CR LF line end.
    if (line.size() > MaxTargetLineBytes + 1) {
      ++line_;
      FailAtLine("the line is longer than " + std::to_string(MaxTargetLineBytes) + " bytes");
      return false;
    }
  }
}

NextTarget TargetListReader::Next() {
  std::string line;
  for (;;) {
    if (failed_) {
      return *failed_;
    }
    if (!ReadLine(line)) {
      if (failed_) {
        return *failed_;
      }
      return TargetsEnd{};
    }
    ++line_;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.size() > MaxTargetLineBytes) {
      return FailAtLine("the line is longer than " + std::to_string(MaxTargetLineBytes) + " bytes");
    }
    if (line.find('\0') != std::string::npos) {
      return FailAtLine("the line holds a NUL byte, which no database or user name may hold");
    }
    if (line_ == 1 && line.rfind(ByteOrderMark, 0) == 0) {
      line.erase(0, std::strlen(ByteOrderMark));
    }
    line = Trimmed(line.substr(0, line.find('#')));
    if (line.empty()) {
      continue;
    }
    Target target;
    target.Line = line_;
    const auto tab = line.find('\t');
    target.Database = Trimmed(line.substr(0, tab));
    if (tab != std::string::npos) {
      std::string user = Trimmed(line.substr(tab + 1));
      if (user.find('\t') != std::string::npos) {
        return FailAtLine(
            "the line holds more than one tab; a line is a database name, then optionally a tab "
            "and a user name");
      }
      target.User = std::move(user);
    }
    return target;
  }
}

TargetSequence::TargetSequence(std::vector<std::string> databases,
                               std::unique_ptr<TargetSource> then)
    : databases_(std::move(databases)), then_(std::move(then)) {}

NextTarget TargetSequence::Next() {
  if (next_ < databases_.size()) {
    Target target;
    target.Database = databases_[next_++];
    return target;
  }
  if (then_) {
    return then_->Next();
  }
  return TargetsEnd{};
}

NextTarget DistinctTargets::Next() {
  if (failed_) {
    return *failed_;
  }
  NextTarget next = from_.Next();
  Target* target = std::get_if<Target>(&next);
  if (target == nullptr) {
    return next;
  }
  // Lines past 2^31 (a list of billions) share the last number: only the sentence is vaguer.
  const std::uint32_t place =
      target->Line != 0
          ? static_cast<std::uint32_t>(std::min<std::size_t>(target->Line, ArgumentPlace - 1))
          : (ArgumentPlace | ++arguments_);
  const auto placeText = [](std::uint32_t at) {
    return (at & ArgumentPlace) == 0 ? "line " + std::to_string(at) + " of the targets list"
                                     : "DATABASE argument " + std::to_string(at & ~ArgumentPlace);
  };
  const std::string label = label_(*target);
  if (const std::optional<std::uint32_t> seen = seen_.Insert(label, place)) {
    failed_ = TargetsError{"The target " + Quoted(label) + " at " + placeText(place) +
                           " was given before, at " + placeText(*seen) +
                           ": each target may be given once, as each is checked once and is one "
                           "series for Prometheus."};
    return *failed_;
  }
  return next;
}

}  // namespace check::fleet
