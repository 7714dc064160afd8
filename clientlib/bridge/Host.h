// What the bridge needs from the operating system: its own file, the settings file, the
// environment, folders, and the dynamic loader for the client library.
#pragma once

#include <string>

namespace bridge::host {

// The path of the bridge's own file as the loader opened it, made absolute; empty when the
// loader cannot tell.
std::string OwnPath();

// The outcome of reading a whole file.
struct FileText {
  enum class Outcome { Read, Missing, Unreadable };
  Outcome Result = Outcome::Missing;
  std::string Text;    // the file's bytes when Read
  std::string Reason;  // the system's reason when Unreadable
};
FileText ReadFile(const std::string& path);

// The environment variable's value, or null when it is not set.
const char* Environment(const char* name);

// The user's home folder: HOME, else the account's entry; empty when neither is known.
std::string HomeFolder();

// Sets the environment variable `name` to `value` unless it is already set to a non-empty
// text. Meant for the first call of the bridge, before the client library is loaded.
void SetEnvironmentDefault(const char* name, const std::string& value);

// Creates `path` and every missing folder above it, each readable and writable by the user
// alone. Returns false when it cannot; an existing folder is fine.
bool MakeFolders(const std::string& path);

// A library opened with the system loader, or the loader's reason why it could not be.
struct LoadedLibrary {
  void* Handle = nullptr;
  std::string Reason;
};
LoadedLibrary LoadLibrary(const std::string& path);

// The address of the exported `name` in `library`, or null.
void* FindSymbol(void* library, const char* name);

// Releases a library that turned out unusable.
void UnloadLibrary(void* library);

}  // namespace bridge::host
