// Finds a local server's log and reads the entries of an attach's time from its end.
#include "check/diagnosis/ServerLog.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace check::diagnosis {

namespace {

// The end of a log that is read: many entries, and little to read.
constexpr std::size_t LogTail = 256 * 1024;

// The time of an entry's first line, "host<TAB>Thu Dec 17 23:00:54 2026", as this machine's
// local time; nothing when the line is not one.
std::optional<std::time_t> EntryTime(const std::string& line) {
  const std::size_t tab = line.find('\t');
  if (tab == std::string::npos || tab == 0) {
    return std::nullopt;
  }
  constexpr std::array<const char*, 12> Months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char day[4] = {};
  char month[4] = {};
  std::tm when{};
  if (std::sscanf(line.c_str() + tab + 1, "%3s %3s %d %d:%d:%d %d", day, month, &when.tm_mday,
                  &when.tm_hour, &when.tm_min, &when.tm_sec, &when.tm_year) != 7) {
    return std::nullopt;
  }
  when.tm_mon = -1;
  for (std::size_t i = 0; i < Months.size(); ++i) {
    if (std::strcmp(month, Months[i]) == 0) {
      when.tm_mon = static_cast<int>(i);
    }
  }
  if (when.tm_mon < 0) {
    return std::nullopt;
  }
  when.tm_year -= 1900;
  when.tm_isdst = -1;
  const std::time_t time = std::mktime(&when);
  if (time == static_cast<std::time_t>(-1)) {
    return std::nullopt;
  }
  return time;
}

}  // namespace

std::vector<std::string> LogLinesBetween(const std::string& text, std::time_t from,
                                         std::time_t to) {
  std::vector<std::string> lines;
  std::istringstream log(text);
  bool inWindow = false;
  for (std::string line; std::getline(log, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty()) {
      continue;
    }
    if (line.front() != '\t') {
      const std::optional<std::time_t> when = EntryTime(line);
      inWindow = when && *when >= from && *when <= to;
      continue;
    }
    if (inWindow) {
      lines.push_back(line.substr(1));
    }
  }
  return lines;
}

std::vector<std::string> ServerLogCandidates(const ProcessFacts& server) {
  std::vector<std::string> candidates;
  if (const std::optional<std::string> root = ProcessVariable(server.Pid, "FIREBIRD")) {
    if (!root->empty()) {
      candidates.push_back(*root + "/firebird.log");
    }
  }
  for (const char* path : {"/var/log/firebird/firebird3.0.log", "/var/log/firebird/firebird4.0.log",
                           "/var/log/firebird/firebird.log", "/opt/firebird/firebird.log"}) {
    candidates.push_back(path);
  }
  return candidates;
}

std::optional<ServerLogQuote> QuoteServerLog(const std::vector<std::string>& candidates,
                                             std::time_t from, std::time_t to) {
  std::optional<ServerLogQuote> readable;
  for (const std::string& path : candidates) {
    const FileBytes tail = ReadRegularFile(path, LogTail, LargerFile::LastBytes);
    if (!tail.Bytes) {
      continue;
    }
    // A tail that starts within an entry: its first, cut line is no entry's head.
    std::string text = *tail.Bytes;
    std::vector<std::string> lines = LogLinesBetween(text, from, to);
    if (!lines.empty()) {
      return ServerLogQuote{path, std::move(lines)};
    }
    if (!readable) {
      readable = ServerLogQuote{path, {}};
    }
  }
  return readable;
}

}  // namespace check::diagnosis
