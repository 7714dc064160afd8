// Finding and reading the client library's firebird.conf and lock folder.
#include "check/diagnosis/ClientSettings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

namespace check::diagnosis {

namespace {

namespace fs = std::filesystem;

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool SameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// The root beside the library at `libraryPath`, and how it was found.
std::pair<std::optional<std::string>, RootSource> RootBesideLibrary(
    const std::string& libraryPath) {
  std::error_code error;
  fs::path library = fs::weakly_canonical(libraryPath, error);
  if (error) {
    library = libraryPath;
  }
  const fs::path folder = library.parent_path();
  // Debian's layout: <folder>/firebird/<major.minor>/firebird.conf, the version taken from the
  // library's file name (libfbclient.so.3.0.11) or, failing that, any version folder there.
  std::vector<fs::path> candidates;
  std::smatch version;
  const std::string fileName = library.filename().string();
  if (std::regex_search(fileName, version, std::regex(R"(\.so\.([0-9]+)\.([0-9]+))"))) {
    candidates.push_back(folder / "firebird" / (version[1].str() + "." + version[2].str()));
  }
  for (const auto& entry : fs::directory_iterator(folder / "firebird", error)) {
    candidates.push_back(entry.path());
  }
  for (const fs::path& candidate : candidates) {
    if (IsFile(candidate / "firebird.conf")) {
      return {candidate.string(), RootSource::PackageLayout};
    }
  }
  if (folder.filename() == "lib" && IsFile(folder.parent_path() / "firebird.conf")) {
    return {folder.parent_path().string(), RootSource::LibraryParent};
  }
  if (IsFile(folder / "firebird.conf")) {
    return {folder.string(), RootSource::LibraryFolder};
  }
  return {std::nullopt, RootSource::NotFound};
}

EffectiveSetting Effective(const std::vector<ConfigEntry>& entries, const char* name,
                           const char* fallback) {
  EffectiveSetting setting;
  if (const auto entry = FindSetting(entries, name)) {
    setting.Value = entry->Value;
    setting.FromFile = true;
    setting.Line = entry->Line;
    setting.File = entry->File;
  } else {
    setting.Value = fallback;
  }
  return setting;
}

LockFolderFacts ExamineLockFolder(const ClientSettingsInput& input) {
  LockFolderFacts lock;
  lock.FromVariable = input.FirebirdLockVariable.has_value();
  lock.Path = lock.FromVariable
                  ? *input.FirebirdLockVariable
                  : (fs::path(input.LockFolderParent) / DefaultLockFolderName).string();
  lock.Facts = ExaminePath(lock.Path);
  if (lock.Facts.Exists) {
    lock.Rights = RightsOf(lock.Path, input.Uid);
    lock.Usable = lock.Facts.IsFolder && lock.Rights.FoldersSearchable && lock.Rights.Write &&
                  lock.Rights.Search;
  } else {
    const std::string parent = fs::path(lock.Path).parent_path().string();
    const AccessRights parentRights = RightsOf(parent, input.Uid);
    lock.Rights.FoldersSearchable = parentRights.FoldersSearchable;
    lock.Rights.FirstClosedFolder = parentRights.FirstClosedFolder;
    lock.Usable = ExaminePath(parent).IsFolder && parentRights.FoldersSearchable &&
                  parentRights.Write && parentRights.Search;
  }
  return lock;
}

}  // namespace

std::vector<ConfigEntry> ReadConfigText(const std::string& text) {
  std::vector<ConfigEntry> entries;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    line = line.substr(0, line.find('#'));
    const auto equals = line.find('=');
    if (equals == std::string::npos) {
      continue;
    }
    ConfigEntry entry{
        Trimmed(line.substr(0, equals)), Trimmed(line.substr(equals + 1)), number, {}};
    if (entry.Name.empty() || entry.Name.find_first_of(" \t") != std::string::npos ||
        FindSetting(entries, entry.Name)) {
      continue;
    }
    if (entry.Value.size() >= 2 && entry.Value.front() == '"' && entry.Value.back() == '"') {
      entry.Value = entry.Value.substr(1, entry.Value.size() - 2);
    }
    entries.push_back(entry);
  }
  return entries;
}

namespace {

// The file that an "include" line names, or nothing for another line.
std::optional<std::string> IncludedName(std::string line) {
  line = Trimmed(line.substr(0, line.find('#')));
  constexpr std::string_view word = "include";
  if (line.size() <= word.size() || !SameNoCase(line.substr(0, word.size()), std::string(word)) ||
      (line[word.size()] != ' ' && line[word.size()] != '\t')) {
    return std::nullopt;
  }
  std::string name = Trimmed(line.substr(word.size()));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
  }
  return name.empty() ? std::nullopt : std::optional<std::string>(name);
}

// Adds the settings of `path` and of the files it includes to `read`; `includes`, when given,
// gets the names of the files that `path` itself includes.
void ReadInto(const fs::path& path, ConfigFileRead& read, int& files,
              std::vector<std::string>* includes) {
  if (++files > MostIncludedFiles) {
    return;
  }
  // A named pipe or a device named by an include line is never opened to wait or read on.
  const FileBytes bytes = ReadRegularFile(path.string(), LargestConfigFile, LargerFile::Refused);
  if (!bytes.Bytes) {
    return;
  }
  std::istringstream file(*bytes.Bytes);
  std::string line;
  int number = 0;
  while (std::getline(file, line)) {
    ++number;
    if (const std::optional<std::string> name = IncludedName(line)) {
      // In the system's own form, so that the file is named as its other files are.
      const fs::path included =
          (fs::path(*name).is_absolute() ? fs::path(*name) : path.parent_path() / *name)
              .lexically_normal();
      if (includes != nullptr) {
        includes->push_back(included.string());
      }
      ReadInto(included, read, files, nullptr);
      continue;
    }
    for (ConfigEntry entry : ReadConfigText(line)) {
      if (!FindSetting(read.Entries, entry.Name)) {
        entry.Line = number;
        entry.File = path.string();
        read.Entries.push_back(std::move(entry));
      }
    }
  }
}

}  // namespace

ConfigFileRead ReadConfigFile(const std::string& path) {
  ConfigFileRead read;
  read.SettingsFile = path;
  std::error_code error;
  read.Exists = fs::is_regular_file(path, error);
  if (!read.Exists) {
    return read;
  }
  int files = 0;
  std::vector<std::string> includes;
  ReadInto(path, read, files, &includes);
  // A file whose only settings come through one included firebird.conf stands for that file.
  const bool ownEntries = std::any_of(read.Entries.begin(), read.Entries.end(),
                                      [&](const ConfigEntry& entry) { return entry.File == path; });
  if (includes.size() == 1 && fs::path(includes.front()).filename() == "firebird.conf") {
    const bool onlyServerSide =
        std::all_of(read.Entries.begin(), read.Entries.end(), [&](const ConfigEntry& entry) {
          return entry.File != path || SameNoCase(entry.Name, "ServerMode");
        });
    if (!ownEntries || onlyServerSide) {
      read.SettingsFile = includes.front();
    }
  }
  return read;
}

std::optional<ConfigEntry> FindSetting(const std::vector<ConfigEntry>& entries,
                                       const std::string& name) {
  for (const ConfigEntry& entry : entries) {
    if (SameNoCase(entry.Name, name)) {
      return entry;
    }
  }
  return std::nullopt;
}

ClientSettingsInput ReadSettingsEnvironment() {
  ClientSettingsInput input;
  input.FirebirdVariable = Variable("FIREBIRD");
  input.FirebirdLockVariable = Variable("FIREBIRD_LOCK");
  input.IscUser = Variable("ISC_USER");
  input.IscPasswordSet = std::getenv("ISC_PASSWORD") != nullptr;
  input.LockFolderParent = LockFolderParent();
  input.Uid = CurrentUserId();
  return input;
}

ClientSettings GatherClientSettings(const ClientSettingsInput& input) {
  ClientSettings settings;
  if (input.FirebirdVariable && !input.FirebirdVariable->empty()) {
    settings.Root = *input.FirebirdVariable;
    settings.Source = RootSource::FirebirdVariable;
    settings.HowFound = "FIREBIRD names the configuration root " + *settings.Root + ".";
  } else if (input.LibraryPath) {
    std::tie(settings.Root, settings.Source) = RootBesideLibrary(*input.LibraryPath);
    settings.HowFound = settings.Root
                            ? std::string("The root ") + *settings.Root + " was found " +
                                  RootSourceText(settings.Source) + " " + *input.LibraryPath + "."
                            : "No firebird.conf was found beside the library " +
                                  *input.LibraryPath + "; its compiled-in root is not known.";
  } else {
    settings.HowFound = "FIREBIRD is not set and no library was named to look beside.";
  }

  std::vector<ConfigEntry> entries;
  if (settings.Root) {
    ConfigFileRead read = ReadConfigFile((fs::path(*settings.Root) / "firebird.conf").string());
    settings.ConfigFile = read.SettingsFile;
    settings.ConfigFileExists = read.Exists;
    entries = std::move(read.Entries);
  }
  settings.AuthClient = Effective(entries, "AuthClient", DefaultAuthClient);
  settings.WireCrypt = Effective(entries, "WireCrypt", DefaultWireCrypt);
  settings.Release = input.ClientVersion ? ReleaseNamedBy(*input.ClientVersion) : std::nullopt;
  if (!settings.Release && input.LibraryPath) {
    // libfbclient.so.2 links to the file that names the release: libfbclient.so.4.0.5.
    std::error_code error;
    const fs::path file = fs::weakly_canonical(*input.LibraryPath, error);
    settings.Release =
        ReleaseNamedBy((error ? fs::path(*input.LibraryPath) : file).filename().string());
  }
  settings.Providers =
      Effective(entries, "Providers", settings.Release ? settings.Release->Providers : "");
  settings.WireCryptPlugin = Effective(entries, "WireCryptPlugin",
                                       settings.Release ? settings.Release->WireCryptPlugin : "");
  settings.LockFolder = ExamineLockFolder(input);
  settings.IscUser = input.IscUser;
  settings.IscPasswordSet = input.IscPasswordSet;
  return settings;
}

std::vector<std::string> SettingItems(const std::string& value) {
  std::vector<std::string> items;
  std::string item;
  for (char c : value + ",") {
    if (c == ',' || c == ' ' || c == '\t' || c == ';') {
      if (!item.empty()) {
        items.push_back(item);
      }
      item.clear();
    } else {
      item += c;
    }
  }
  return items;
}

bool SettingHas(const std::string& value, const std::string& item) {
  const auto items = SettingItems(value);
  return std::any_of(items.begin(), items.end(),
                     [&](const std::string& each) { return SameNoCase(each, item); });
}

const char* RootSourceText(RootSource source) {
  switch (source) {
    case RootSource::FirebirdVariable:
      return "from FIREBIRD";
    case RootSource::PackageLayout:
      return "in the package's layout beside";
    case RootSource::LibraryParent:
      return "above the lib folder of";
    case RootSource::LibraryFolder:
      return "in the folder of";
    case RootSource::NotFound:
      return "nowhere near";
  }
  return "nowhere near";
}

}  // namespace check::diagnosis
