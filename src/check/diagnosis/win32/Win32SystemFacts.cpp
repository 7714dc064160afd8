// Files, users and processes on Windows, where the diagnosis reads only what the C++ library
// tells: a file's existence, size and write bit. Owners, other users' rights and the holders
// of files are not examined here.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

FileBytes ReadRegularFile(const std::string& path, std::size_t most, LargerFile larger) {
  // Windows keeps no named pipes or devices among a folder's files; the status still tells a
  // folder from a file, and the size is judged before anything is read.
  FileBytes result;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return result;
  }
  const auto size = std::filesystem::file_size(path, error);
  if (error || (larger == LargerFile::Refused && size > most)) {
    return result;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    result.Error = "it could not be opened";
    return result;
  }
  if (larger == LargerFile::LastBytes && size > most) {
    file.seekg(static_cast<std::streamoff>(size - most));
  }
  std::string bytes(static_cast<std::size_t>(std::min<std::uintmax_t>(size, most)), '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  result.Bytes = std::move(bytes);
  return result;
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

std::optional<std::string> ProcessVariable(int, const std::string&) { return std::nullopt; }

std::vector<FileLockHolder> FileLockHolders(const std::string&) { return {}; }

std::optional<DescriptorUse> ProcessDescriptors() { return std::nullopt; }

}  // namespace check::diagnosis
