// Reading a database file's header page as plain bytes.
#include "check/diagnosis/DatabaseFile.h"

#include <array>

namespace check::diagnosis {

namespace {

constexpr int HeaderType = 1;
constexpr int PageInventoryType = 2;
constexpr int OdsFlag = 0x8000;
constexpr std::size_t PageSizeAt = 16;
constexpr std::size_t OdsAt = 18;
constexpr std::size_t OdsMinorAt = 64;
constexpr std::size_t PagesInUseAt = 24;

unsigned Little16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<unsigned>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t Little32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

struct OdsVersion {
  int Major;
  int Minor;
  const char* Firebird;
};
constexpr std::array<OdsVersion, 6> OdsVersions = {{{11, 0, "2.0"},
                                                    {11, 1, "2.1"},
                                                    {11, 2, "2.5"},
                                                    {12, 0, "3.0"},
                                                    {13, 0, "4.0"},
                                                    {13, 1, "5.0"}}};

}  // namespace

std::optional<HeaderPage> ReadHeaderPage(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < OdsAt + 2 || bytes[0] != HeaderType) {
    return std::nullopt;
  }
  HeaderPage header;
  header.PageType = bytes[0];
  header.PageSize = static_cast<int>(Little16(bytes, PageSizeAt));
  if (header.PageSize == 0) {
    return std::nullopt;
  }
  const bool powerOfTwo = (header.PageSize & (header.PageSize - 1)) == 0;
  if (!powerOfTwo || header.PageSize < 1024 ||
      header.PageSize > static_cast<int>(LargestPageSize)) {
    return std::nullopt;
  }
  header.OdsWord = static_cast<int>(Little16(bytes, OdsAt));
  header.FirebirdOds = (header.OdsWord & OdsFlag) != 0;
  header.OdsMajor = header.OdsWord & ~OdsFlag;
  if (bytes.size() >= OdsMinorAt + 2) {
    header.OdsMinor = static_cast<int>(Little16(bytes, OdsMinorAt));
  }
  const auto pageSize = static_cast<std::size_t>(header.PageSize);
  if (bytes.size() >= pageSize + PagesInUseAt + 4 && bytes[pageSize] == PageInventoryType) {
    header.PagesInUse = Little32(bytes, pageSize + PagesInUseAt);
  }
  return header;
}

std::optional<std::string> FirebirdVersionForOds(int major, int minor) {
  for (const OdsVersion& version : OdsVersions) {
    if (version.Major == major && version.Minor == minor) {
      return std::string(version.Firebird);
    }
  }
  return std::nullopt;
}

DatabaseFileFacts ExamineDatabaseFile(const DatabaseFileInput& input) {
  DatabaseFileFacts facts;
  facts.File = ExaminePath(input.Path);
  facts.Opener = RightsOf(input.Path, input.OpenerUid);
  facts.OpenerName = UserName(input.OpenerUid);
  if (!facts.File.Exists || !facts.File.IsRegularFile) {
    return facts;
  }
  facts.Holders = FileLockHolders(input.Path);

  // Opened without waiting, and only while it is still a regular file.
  const FileBytes read = ReadRegularFile(input.Path, 2 * LargestPageSize, LargerFile::CutShort);
  if (!read.Bytes) {
    facts.ReadError = read.Error;
    return facts;
  }
  const std::vector<std::uint8_t> bytes(read.Bytes->begin(), read.Bytes->end());
  facts.Header = ReadHeaderPage(bytes);
  if (!facts.Header) {
    facts.NotADatabase = true;
    return facts;
  }
  const HeaderPage& header = *facts.Header;
  const auto pageSize = static_cast<unsigned long long>(header.PageSize);
  facts.NeededSize = header.PagesInUse ? pageSize * *header.PagesInUse : pageSize;
  if (*facts.NeededSize < pageSize) {
    facts.NeededSize = pageSize;
  }
  facts.Truncated = facts.File.Size < *facts.NeededSize;
  if (header.FirebirdOds) {
    if (const auto version = FirebirdVersionForOds(header.OdsMajor, header.OdsMinor)) {
      facts.WrittenBy = "Firebird " + *version;
    }
    facts.OdsUnsupported = input.Engine ? !EngineOpensOds(*input.Engine, header.OdsMajor)
                                        : !AnyEngineOpensOds(header.OdsMajor);
  } else {
    facts.WrittenBy = "InterBase";
    facts.OdsUnsupported = true;
  }
  return facts;
}

}  // namespace check::diagnosis
