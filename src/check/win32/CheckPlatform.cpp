// The check's system needs on Windows: GetModuleFileNameA, the loader's search order, the
// process's modules and the console.
#include "check/CheckPlatform.h"

#include <psapi.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

namespace check {

const char* const FirebirdClientName = "fbclient.dll";
// "c:\\..." is a drive here, not a host named c.
const bool NamesHaveDriveLetters = true;

bool HasPathSeparator(const std::string& name) {
  return name.find_first_of("/\\") != std::string::npos;
}

namespace {

std::string ModuleFile(HMODULE module) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, path, sizeof path);
  return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

std::string Folder(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string LowerFileName(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : name) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

}  // namespace

std::optional<std::string> LoadedFilePath(HMODULE module) {
  if (module == nullptr) {
    return std::nullopt;
  }
  std::string path = ModuleFile(module);
  if (path.empty()) {
    return std::nullopt;
  }
  return path;
}

std::vector<std::string> LibrarySearchFolders() {
  // The order of LoadLibraryA for a bare name, in the system's safe search mode.
  std::vector<std::string> folders;
  folders.push_back(Folder(ModuleFile(nullptr)));
  char path[MAX_PATH];
  if (const UINT length = GetSystemDirectoryA(path, sizeof path); length > 0 && length < MAX_PATH) {
    folders.emplace_back(path, length);
  }
  if (const UINT length = GetWindowsDirectoryA(path, sizeof path);
      length > 0 && length < MAX_PATH) {
    folders.push_back(std::string(path, length) + "\\System");
    folders.emplace_back(path, length);
  }
  if (const DWORD length = GetCurrentDirectoryA(sizeof path, path);
      length > 0 && length < MAX_PATH) {
    folders.emplace_back(path, length);
  }
  if (const char* searchPath = std::getenv("PATH"); searchPath != nullptr) {
    std::string rest = searchPath;
    for (;;) {
      const auto semicolon = rest.find(';');
      if (std::string entry = rest.substr(0, semicolon); !entry.empty()) {
        folders.push_back(entry);
      }
      if (semicolon == std::string::npos) {
        break;
      }
      rest.erase(0, semicolon + 1);
    }
  }
  return folders;
}

std::vector<std::string> LoadedLibraryPaths() {
  std::vector<std::string> paths;
  HMODULE modules[1024];
  DWORD needed = 0;
  if (K32EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed) != 0) {
    const DWORD count = std::min<DWORD>(needed / sizeof(HMODULE), 1024);
    for (DWORD i = 0; i < count; ++i) {
      if (std::string path = ModuleFile(modules[i]); !path.empty()) {
        paths.push_back(path);
      }
    }
  }
  return paths;
}

long CurrentThreadId() { return static_cast<long>(GetCurrentThreadId()); }

ConnectionState ReadConnectionState(long) {
  // The system's TCP table is not read here: the attach's state stays unknown.
  return {};
}

bool IsFirebirdClientName(const std::string& path) {
  return LowerFileName(path) == FirebirdClientName;
}

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

namespace {

// The console's input mode as AskHiddenLine found it, kept where RestoreTerminal can reach it.
std::mutex ConsoleMutex;
DWORD SavedMode = 0;
bool EchoIsOff = false;  // SavedMode holds the mode to give back
bool Ending = false;     // the program is ending: no prompt may change the console

bool GiveConsoleBack() {
  if (!EchoIsOff) {
    return false;
  }
  SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), SavedMode);
  EchoIsOff = false;
  return true;
}

}  // namespace

std::optional<std::string> AskHiddenLine(const std::string& prompt) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  {
    const std::lock_guard<std::mutex> lock(ConsoleMutex);
    if (Ending || GetConsoleMode(input, &SavedMode) == 0) {
      return std::nullopt;
    }
    if (SetConsoleMode(input, SavedMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) == 0) {
      return std::nullopt;
    }
    EchoIsOff = true;
  }
  struct GiveBack {
    ~GiveBack() {
      const std::lock_guard<std::mutex> lock(ConsoleMutex);
      GiveConsoleBack();
    }
  } giveBack;
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  std::string line;
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  std::fputs("\n", stderr);
  if (!read) {
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

void RestoreTerminal() {
  const std::lock_guard<std::mutex> lock(ConsoleMutex);
  Ending = true;
  if (GiveConsoleBack()) {
    std::fputs("\n", stderr);
    std::fflush(stderr);
  }
}

}  // namespace check
