// The library discovery of a run: search folders, other copies, the library behind a bridge.
#include "check/run/LibrarySearch.h"

#include <filesystem>

#include "check/CheckPlatform.h"

namespace check {

namespace {

std::string FileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ignored;
  return std::filesystem::equivalent(a, b, ignored);
}

bool IsFile(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

}  // namespace

std::vector<std::string> SearchedFolders(const std::string& library,
                                         const std::vector<std::string>& folders) {
  if (!HasPathSeparator(library)) {
    return folders;
  }
  const std::string folder = std::filesystem::path(library).parent_path().string();
  return {std::filesystem::absolute(folder.empty() ? "." : folder).string()};
}

std::vector<std::string> OtherCandidates(const std::string& library,
                                         const std::vector<std::string>& folders,
                                         const std::optional<std::string>& loaded) {
  std::vector<std::string> others;
  const std::vector<std::string> names = {FileName(library), FirebirdClientName};
  for (const std::string& folder : folders) {
    for (const std::string& name : names) {
      const std::string candidate = InFolder(folder, name);
      if (!IsFile(candidate) || (loaded && SameFile(candidate, *loaded))) {
        continue;
      }
      bool known = false;
      for (const std::string& other : others) {
        known = known || SameFile(other, candidate);
      }
      if (!known) {
        others.push_back(std::filesystem::absolute(candidate).lexically_normal().string());
      }
    }
  }
  return others;
}

std::optional<std::string> FileOnSearch(const std::string& library,
                                        const std::vector<std::string>& searched) {
  if (HasPathSeparator(library)) {
    return IsFile(library) ? std::optional<std::string>(library) : std::nullopt;
  }
  for (const std::string& folder : searched) {
    if (const std::string candidate = InFolder(folder, library); IsFile(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> LibraryBehind(const std::optional<std::string>& loaded) {
  if (!loaded || IsFirebirdClientName(*loaded)) {
    return std::nullopt;
  }
  for (const std::string& path : LoadedLibraryPaths()) {
    if (IsFirebirdClientName(path) && !SameFile(path, *loaded)) {
      return path;
    }
  }
  return std::nullopt;
}

}  // namespace check
