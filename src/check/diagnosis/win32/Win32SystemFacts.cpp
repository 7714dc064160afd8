// Files, users and processes on Windows, where the diagnosis reads only what the C++ library
// tells: a file's existence, size and write bit. Owners, other users' rights and the holders
// of files are not examined here.
#include <cstdlib>
#include <filesystem>

#include "check/diagnosis/SystemFacts.h"

namespace check::diagnosis {

namespace {

std::string Variable(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string(fallback);
}

}  // namespace

PathFacts ExaminePath(const std::string& path) {
  PathFacts facts;
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) {
    return facts;
  }
  facts.Exists = true;
  facts.IsRegularFile = std::filesystem::is_regular_file(status);
  facts.IsFolder = std::filesystem::is_directory(status);
  facts.Mode = static_cast<unsigned>(status.permissions()) & 07777;
  if (facts.IsRegularFile) {
    facts.Size = static_cast<unsigned long long>(std::filesystem::file_size(path, error));
  }
  return facts;
}

AccessRights RightsOf(const std::string& path, unsigned) {
  AccessRights rights;
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  rights.FoldersSearchable = true;
  if (!error && std::filesystem::exists(status)) {
    rights.Read = true;
    rights.Write = (status.permissions() & std::filesystem::perms::owner_write) !=
                   std::filesystem::perms::none;
    rights.Search = true;
  }
  return rights;
}

unsigned CurrentUserId() { return 0; }

std::string LockFolderParent() { return Variable("ProgramData", "C:\\ProgramData"); }

std::string UserName(unsigned) { return Variable("USERNAME", ""); }

std::string SystemUserName() { return Variable("USERNAME", ""); }

std::string MachineName() { return Variable("COMPUTERNAME", ""); }

std::optional<ProcessFacts> DescribeProcess(int) { return std::nullopt; }

std::vector<FileLockHolder> FileLockHolders(const std::string&) { return {}; }

}  // namespace check::diagnosis
