// The bridge's operating-system needs on POSIX: dladdr, dlopen, stdio, the environment.
#include "Host.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bridge::host {

namespace {

// Any address inside the bridge's own file, for dladdr.
void OwnAnchor() {}

}  // namespace

std::string OwnPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnAnchor), &info) == 0 || info.dli_fname == nullptr ||
      *info.dli_fname == '\0') {
    return {};
  }
  std::string path = info.dli_fname;
  if (path.front() != '/') {
    char current[PATH_MAX];
    if (getcwd(current, sizeof current) == nullptr) {
      return {};
    }
    path = std::string(current) + "/" + path;
  }
  return path;
}

FileText ReadFile(const std::string& path) {
  FileText result;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    if (errno == ENOENT) {
      return result;
    }
    result.Result = FileText::Outcome::Unreadable;
    result.Reason = std::strerror(errno);
    return result;
  }
  char chunk[4096];
  std::size_t count;
  while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    result.Text.append(chunk, count);
  }
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) {
    result.Result = FileText::Outcome::Unreadable;
    result.Reason = std::strerror(error);
    result.Text.clear();
    return result;
  }
  result.Result = FileText::Outcome::Read;
  return result;
}

const char* Environment(const char* name) { return std::getenv(name); }

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    return home;
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

void SetEnvironmentDefault(const char* name, const std::string& value) {
  const char* current = std::getenv(name);
  if (current == nullptr || *current == '\0') {
    setenv(name, value.c_str(), 1);
  }
}

bool MakeFolders(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') {
      const std::string folder = path.substr(0, at);
      if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
      }
    }
  }
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

LoadedLibrary LoadLibrary(const std::string& path) {
  LoadedLibrary result;
  dlerror();
  result.Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (result.Handle == nullptr) {
    const char* reason = dlerror();
    result.Reason = reason != nullptr ? reason : "the loader gave no reason";
  }
  return result;
}

void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }

void UnloadLibrary(void* library) { dlclose(library); }

}  // namespace bridge::host
