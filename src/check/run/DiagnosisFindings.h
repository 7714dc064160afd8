// What the diagnosis stage adds to a report: the causes it named, how a passing attach reached
// its database, the client's settings and the attaches it made again. Plain data: nothing here
// fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace check {

// One cause the diagnosis named: its key (as the cause table gives it), what is wrong, what to
// do, and the facts behind it.
struct Finding {
  std::string Cause;
  std::string Text;
  std::optional<std::string> Fix;
  std::vector<std::pair<std::string, std::string>> Facts;
};

// How a passing attach reached its database; an absent member was not found out.
struct ConnectionFacts {
  std::string Route;  // "embedded" or "remote"
  std::optional<std::string> Host;
  std::optional<int> Port;
  std::optional<std::string> Protocol;  // from item 103: "P15"
  std::optional<bool> Encrypted;
  std::optional<bool> Compressed;
  std::optional<std::string> AuthMethod;
  std::optional<std::string> Charset;
  std::optional<std::string> WireCryptPlugin;      // item 140, where the library tells
  std::optional<std::int64_t> StatementTimeoutMs;  // in effect; 0 none
  std::optional<std::int64_t> IdleTimeoutSeconds;  // in effect; 0 none
};

// The client library's own settings as the diagnosis read them.
struct ClientSettingsFacts {
  std::optional<std::string> ConfigFile;  // the firebird.conf the library reads
  bool ConfigFileExists = false;
  std::string AuthClient;  // in effect: from the file, or the documented default
  std::string WireCrypt;
  std::string Providers;
  std::string WireCryptPlugin;  // empty when neither the file nor the library's release says
  std::string LockFolder;
  std::optional<std::string> LockFolderOwner;  // nothing when the folder does not exist
  std::optional<std::string> LockFolderMode;   // "0770"
  bool LockFolderUsable = false;               // this user can create lock files there
  bool IscUserSet = false;
  bool IscPasswordSet = false;
};

// One attach the diagnosis made again with one client setting changed.
struct RetryResult {
  std::string Config;  // the configuration item's text, "WireCrypt=Enabled"
  bool Passed = false;
  std::vector<std::int64_t> Codes;  // when it failed
  std::int64_t Milliseconds = 0;
};

}  // namespace check
