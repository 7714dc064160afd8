// Fuzzes the bridge's settings parser and drive mapping with arbitrary settings files and
// database names: every name comes back mapped, unchanged or refused with a reason, every
// settings file parses or names the line at fault, a timeout read stays within its bounds, and
// nothing crashes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "clientlib/bridge/rules/Places.h"
#include "fuzz/FuzzSupport.h"

namespace {

using fuzz::Require;

// Folders the bridge may find itself in, a ":" and an unknown folder among them.
constexpr std::array<std::string_view, 4> BridgeFolders = {"/opt/ibapitest/bin",
                                                           "/opt/ibapitest/bin/", "/odd:place", ""};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool HasDrive(std::string_view name) {
  return name.size() >= 3 && IsLetter(name[0]) && name[1] == ':' &&
         (name[2] == '\\' || name[2] == '/');
}

// A value as the parser keeps it: no blank at either end, no comment, no line end or control.
bool IsCleanValue(const std::string& value) {
  if (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back()))) {
    return false;
  }
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '#' || byte == 0x7f || (byte < 0x20 && c != '\t');
  });
}

// The settings written back as a settings file, one line each.
std::string Written(const bridge::Settings& settings) {
  std::string text;
  if (settings.TimeoutSeconds) {
    text += "timeout = " + std::to_string(*settings.TimeoutSeconds) + "\n";
  }
  if (settings.StatementTimeoutSeconds) {
    text += "statement_timeout = " + std::to_string(*settings.StatementTimeoutSeconds) + "\n";
  }
  if (!settings.ClientLibrary.empty()) {
    text += "client = " + settings.ClientLibrary + "\n";
  }
  for (std::size_t drive = 0; drive < settings.Drives.size(); ++drive) {
    if (!settings.Drives[drive].empty()) {
      text +=
          std::string(1, static_cast<char>('a' + drive)) + ": = " + settings.Drives[drive] + "\n";
    }
  }
  return text;
}

void CheckSettings(const bridge::Settings& settings) {
  Require(IsCleanValue(settings.ClientLibrary), "the client library is kept trimmed and clean");
  Require(bridge::TimeoutOf(settings) <= bridge::MaxTimeoutSeconds,
          "a timeout is at most its largest value");
  Require(bridge::StatementTimeoutOf(settings) <= bridge::MaxTimeoutSeconds,
          "a statement timeout is at most its largest value");
  for (const std::string& place : settings.Drives) {
    Require(IsCleanValue(place), "a drive's place is kept trimmed and clean");
  }
  // What was read must read back the same from its own plain writing.
  const auto again = bridge::ParseSettings(Written(settings));
  const auto* reread = std::get_if<bridge::Settings>(&again);
  Require(reread != nullptr, "settings written back parse again");
  Require(reread->ClientLibrary == settings.ClientLibrary && reread->Drives == settings.Drives &&
              reread->TimeoutSeconds == settings.TimeoutSeconds &&
              reread->StatementTimeoutSeconds == settings.StatementTimeoutSeconds,
          "settings written back parse to the same settings");
}

void CheckError(const std::string& text, const bridge::SettingsError& error) {
  const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  Require(error.Line >= 1 && error.Line <= lines, "the error names a line of the file");
  Require(!error.Reason.empty(), "the error says what is wrong");
}

void CheckMapping(std::string_view name, const bridge::Settings& settings,
                  const bridge::Places& places) {
  const bridge::Mapping mapping = bridge::MapDatabaseName(name, settings, places);
  const std::string_view folder = places.SettingsFolder;
  using Outcome = bridge::Mapping::Outcome;
  if (!HasDrive(name)) {
    Require(mapping.Result == Outcome::Unchanged, "a name without a drive is left unchanged");
  }
  switch (mapping.Result) {
    case Outcome::Unchanged:
      Require(HasDrive(name) == false, "a name with a drive is never left unchanged");
      Require(mapping.Text.empty(), "an unchanged name carries no text");
      break;
    case Outcome::Refused: {
      Require(!mapping.Text.empty(), "a refusal says why");
      const bool nul = name.find('\0') != std::string_view::npos;
      const bool colonAfterDrive = name.substr(2).find(':') != std::string_view::npos;
      const bool colonInFolder = folder.find(':') != std::string_view::npos ||
                                 places.DrivesFolder.find(':') != std::string::npos;
      const bool noDrivesFolder = places.DrivesFolder.empty();
      Require(nul || colonAfterDrive || colonInFolder || noDrivesFolder,
              "a name is refused only for a reason");
      break;
    }
    case Outcome::Mapped: {
      Require(!mapping.Text.empty(), "a mapped name is not empty");
      Require(mapping.Text.find('\0') == std::string::npos, "a mapped name holds no NUL");
      std::string rest(name.substr(2));
      std::replace(rest.begin(), rest.end(), '\\', '/');
      Require(mapping.Text.size() >= rest.size() &&
                  mapping.Text.compare(mapping.Text.size() - rest.size(), rest.size(), rest) == 0,
              "a mapped name ends with the name's path, its \\ turned to /");
      const std::string& place = settings.Drives[static_cast<std::size_t>((name[0] | 0x20) - 'a')];
      if (place.find(':') == std::string::npos) {
        Require(mapping.Text.find(':') == std::string::npos,
                "a name mapped onto a folder holds no \":\" for Firebird to read as a host");
      }
      break;
    }
  }
}

}  // namespace

// The first byte picks the bridge's folder and its layout: a build tree's, or an installed
// copy's with the same folder as its data home; the next two give the settings file's length;
// the settings file and then the database name follow.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const auto first = input.Byte();
  const std::string folder(
      BridgeFolders[static_cast<std::size_t>(first >> 1) % BridgeFolders.size()]);
  const bool installed = (first & 1) != 0;
  const bridge::Places places{folder,
                              bridge::DrivesFolder(installed, folder, folder.c_str(), nullptr)};
  const std::string text = input.Bytes(input.Word() % 4096);
  const std::string name = input.Rest();

  const auto parsed = bridge::ParseSettings(text);
  bridge::Settings settings;
  if (const auto* read = std::get_if<bridge::Settings>(&parsed)) {
    CheckSettings(*read);
    settings = *read;
  } else {
    CheckError(text, std::get<bridge::SettingsError>(parsed));
  }
  CheckMapping(name, settings, places);
  // The same name with the defaults alone, whatever the file said.
  CheckMapping(name, bridge::Settings{}, places);
  return 0;
}
