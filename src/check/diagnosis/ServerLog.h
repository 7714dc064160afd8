// The log of a server that runs on this machine: which file it writes, and the entries it
// wrote during an attach, so that a login the server could not check is explained in the
// server's own words.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "check/diagnosis/SystemFacts.h"

namespace check::diagnosis {

// The lines of the entries of `text` (the end of a firebird.log) written from `from` to `to`,
// each entry's lines in order without their leading tab. An entry is a line "host<TAB>Thu Dec
// 17 23:00:54 2026" (this machine's local time) and the tab-led lines after it; a first entry
// cut by the start of `text`, or one whose time cannot be read, is left out.
std::vector<std::string> LogLinesBetween(const std::string& text, std::time_t from, std::time_t to);

struct ServerLogQuote {
  std::string Path;
  std::vector<std::string> Lines;  // the entries of the attach's time; may be empty
};

// The files a Firebird server on this machine may log to: firebird.log in the configuration
// root its FIREBIRD variable names, Debian's /var/log/firebird/firebird<version>.log, and the
// root of Firebird's own installer.
std::vector<std::string> ServerLogCandidates(const ProcessFacts& server);

// Of `candidates`, the first regular file this user may read that holds entries from `from`
// to `to` (read from its last 256 KiB), else the first that this user may read, with no lines;
// nothing when none may be read. Reads nothing else, and raises nothing but std::bad_alloc.
std::optional<ServerLogQuote> QuoteServerLog(const std::vector<std::string>& candidates,
                                             std::time_t from, std::time_t to);

}  // namespace check::diagnosis
