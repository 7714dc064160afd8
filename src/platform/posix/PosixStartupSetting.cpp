// The start-up setting on POSIX systems: unsetenv, and the strings that the kernel laid out on
// the initial stack overwritten in place.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/StartupSetting.h"

extern char** environ;

namespace platform {
namespace {

// Where the kernel laid the environment out when the process started: fields 50 and 51
// (env_start, env_end) of /proc/self/stat on Linux. Both 0 when they cannot be read.
void FindLaidOutEnvironment(std::uintptr_t& start, std::uintptr_t& end) {
  start = end = 0;
  std::ifstream stat("/proc/self/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return;
  }
  // The program's name, field 2, is in parentheses and may hold blanks; field 3 follows.
  const std::size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) {
    return;
  }
  std::istringstream fields(line.substr(nameEnd + 1));
  std::string field;
  for (int number = 3; number <= 51 && fields >> field; ++number) {
    if (number == 50) {
      start = std::strtoull(field.c_str(), nullptr, 10);
    } else if (number == 51) {
      end = std::strtoull(field.c_str(), nullptr, 10);
    }
  }
  if (end <= start) {
    start = end = 0;
  }
}

bool IsEntryOf(const char* entry, const char* name, std::size_t nameLength) {
  return std::strncmp(entry, name, nameLength) == 0 && entry[nameLength] == '=';
}

}  // namespace

std::optional<std::string> TakeStartupSetting(const char* name) {
  const std::size_t nameLength = std::strlen(name);
  std::optional<std::string> value;
  if (const char* text = std::getenv(name)) {
    value = text;
  }
  unsetenv(name);

  // unsetenv drops the entries from the environment but leaves their strings where they
  // were; in the original layout every NAME=value entry of this name is overwritten.
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  FindLaidOutEnvironment(start, end);
  char* entry = reinterpret_cast<char*>(start);
  char* const layoutEnd = reinterpret_cast<char*>(end);
  while (entry < layoutEnd) {
    const std::size_t length = strnlen(entry, static_cast<std::size_t>(layoutEnd - entry));
    if (IsEntryOf(entry, name, nameLength)) {
      std::memset(entry, 0, length);
    }
    entry += length + 1;
  }
  return value;
}

}  // namespace platform
