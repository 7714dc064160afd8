// A database file examined from the outside: whether it exists, its owner and mode against the
// user that opens it, its header page read as plain bytes, its size against that header, and
// the processes that hold it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/diagnosis/FirebirdReleases.h"
#include "check/diagnosis/SystemFacts.h"

namespace check::diagnosis {

// The bytes a header is read from: the header page and the page inventory page that follows
// it need at most two pages of the largest size.
inline constexpr std::size_t LargestPageSize = 32768;

struct HeaderPage {
  int PageType = 0;  // byte 0; 1 for a header
  int PageSize = 0;  // 2 bytes little-endian at 16
  int OdsWord = 0;   // 2 bytes at 18: 0x8000 + major for Firebird
  int OdsMajor = 0;
  int OdsMinor = 0;          // 2 bytes at 64 (measured: a copy with 2 there says "found 11.2")
  bool FirebirdOds = false;  // the 0x8000 flag of Firebird's structures
  // From the page inventory page (page 1, type 2): the pages in use, a 4-byte little-endian
  // count at 24 into that page. A file needs at least this many pages (measured: a new database
  // of 180 pages counts 179; a copy of 179 pages opens, one of 178 fails).
  std::optional<std::uint32_t> PagesInUse;
};

// The header read from the first bytes of a file. Nothing when they are no database header:
// fewer than 20 bytes, a page type other than 1, or a page size that is not a power of two
// from 1024 to 32768.
std::optional<HeaderPage> ReadHeaderPage(const std::vector<std::uint8_t>& bytes);

// The Firebird version that writes the structure major.minor ("2.5" for 11.2), nothing for one
// it does not know.
std::optional<std::string> FirebirdVersionForOds(int major, int minor);

struct DatabaseFileInput {
  std::string Path;
  unsigned OpenerUid = 0;  // the user that opens it: this one embedded, the server's on loopback
  // The release of the engine that opens it: the loaded library's, embedded; nothing through a
  // server, whose release is not known before it has answered.
  std::optional<FirebirdRelease> Engine = std::nullopt;
};

struct DatabaseFileFacts {
  PathFacts File;
  AccessRights Opener;
  std::string OpenerName;
  std::optional<std::string> ReadError;  // why the first bytes could not be read by this process
  std::optional<HeaderPage> Header;
  bool NotADatabase = false;  // readable, but its first bytes are no database header
  bool Truncated = false;     // shorter than the header's page, or than the pages in use
  std::optional<unsigned long long> NeededSize;  // the size the header asks for
  // A structure that the input's Engine does not open; with no Engine, one that no release of
  // the table opens (an older Firebird's, InterBase's).
  bool OdsUnsupported = false;
  std::optional<std::string> WrittenBy;  // "Firebird 2.5", "InterBase", ...
  std::vector<FileLockHolder> Holders;
};

// Examines the file. Raises nothing; what cannot be found out stays empty.
DatabaseFileFacts ExamineDatabaseFile(const DatabaseFileInput& input);

}  // namespace check::diagnosis
