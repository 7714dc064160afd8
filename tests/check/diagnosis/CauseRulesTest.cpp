// The naming rules that keep a cause from being named against the facts: the operating-system
// error among the library's messages decides between file causes, this machine's look at a
// file only corroborates it, and no cause is named whose precondition a fact contradicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check/diagnosis/Causes.h"
#include "check/diagnosis/ServerWords.h"
#include "interface/ClientCodes.h"

namespace check::diagnosis {
namespace {

// The tests' client is this machine's, a Firebird 3.0 library, with its release's defaults.
const FirebirdRelease Release30 = *ReleaseNamedBy("LI-V6.3.11.33637 Firebird 3.0");
const char* const DefaultProviders = Release30.Providers;

using client_codes::Code;

DiagnosisFacts Failed(std::vector<Code> codes, const char* name) {
  DiagnosisFacts facts;
  facts.Codes = std::move(codes);
  facts.Name = ReadConnectionName({name, false});
  facts.User = "SYSDBA";
  ClientSettings settings;
  settings.AuthClient.Value = DefaultAuthClient;
  settings.WireCrypt.Value = DefaultWireCrypt;
  settings.Providers.Value = DefaultProviders;
  settings.Release = Release30;
  settings.LockFolder.Usable = true;
  facts.Settings = settings;
  return facts;
}

const std::vector<Code> OpenFailed = {client_codes::isc_io_error, client_codes::isc_io_open_err};

DatabaseFileFacts LocalFile(bool exists, bool mayOpen) {
  DatabaseFileFacts file;
  file.File.Exists = exists;
  file.File.IsRegularFile = exists;
  file.Opener = {mayOpen, mayOpen, false, true, std::nullopt};
  return file;
}

// A probe of a loopback port that took the connect and heard nothing, owned by `program`.
NetworkPathResult SilentPort(const char* program) {
  NetworkPathResult network;
  network.Resolved = true;
  AddressProbe probe;
  probe.Address = "127.0.0.1";
  probe.Connect = ConnectOutcome::Connected;
  probe.Answer = AnswerOutcome::Nothing;
  probe.Loopback = true;
  ProcessFacts owner;
  owner.Pid = 4242;
  owner.Program = program;
  probe.Listener = ListenerFacts{true, owner};
  network.Addresses.push_back(probe);
  return network;
}

struct RuleCase {
  const char* What;
  DiagnosisFacts Facts;
  std::vector<const char*> First;      // the first causes, in order
  std::vector<const char*> Never;      // causes the facts contradict
  std::vector<const char*> FactsSaid;  // "cause.fact" entries the findings must carry
};

std::vector<RuleCase> Cases() {
  std::vector<RuleCase> cases;
  {
    DiagnosisFacts denied = Failed(OpenFailed, "127.0.0.1/3051:employee");
    denied.SystemErrorSaid = SystemError::PermissionDenied;
    cases.push_back({"an alias whose file the server may not open",
                     denied,
                     {"database_permission"},
                     {"alias_unknown", "database_missing"},
                     {"database_permission.opener_says"}});
    DiagnosisFacts missing = Failed(OpenFailed, "127.0.0.1/3051:employee");
    missing.SystemErrorSaid = SystemError::NoSuchFile;
    cases.push_back({"an alias, or its file, missing: both readings",
                     missing,
                     {"alias_unknown", "database_missing"},
                     {"database_permission"},
                     {"alias_unknown.reading"}});
  }
  {
    // The server in its own mount namespace: it sees no file where this process sees one.
    DiagnosisFacts other = Failed(OpenFailed, "127.0.0.1/3051:/data/db.fdb");
    other.SystemErrorSaid = SystemError::NoSuchFile;
    other.File = LocalFile(true, true);
    cases.push_back({"the server sees no file where this process sees one",
                     other,
                     {"database_missing"},
                     {"database_permission"},
                     {"database_missing.this_machine"}});
    other.SystemErrorSaid = SystemError::PermissionDenied;
    other.File = LocalFile(false, false);
    cases.push_back({"the server is refused a file that this process does not see",
                     other,
                     {"database_permission"},
                     {"database_missing"},
                     {"database_permission.this_machine"}});
    other.File = LocalFile(true, false);
    cases.push_back({"both sides agree the file is closed to the opener",
                     other,
                     {"database_permission"},
                     {"database_missing"},
                     {}});
  }
  {
    DiagnosisFacts folder = Failed(OpenFailed, "127.0.0.1/3051:/data");
    folder.SystemErrorSaid = SystemError::IsAFolder;
    cases.push_back({"a folder opened as a database",
                     folder,
                     {},
                     {"database_missing", "database_permission", "alias_unknown"},
                     {}});
  }
  {
    DiagnosisFacts held = Failed({client_codes::isc_unavailable}, "/data/db.fdb");
    cases.push_back(
        {"isc_unavailable while Providers holds Engine12", held, {}, {"provider_missing"}, {}});
  }
  {
    DiagnosisFacts python = Failed({client_codes::isc_connect_reject}, "127.0.0.1/3051:/d.fdb");
    python.Network = SilentPort("python3");
    cases.push_back({"a silent port owned by python3",
                     python,
                     {"not_firebird"},
                     {"server_not_answering"},
                     {"not_firebird.program"}});
    python.Network = SilentPort("firebird");
    cases.push_back({"a silent port owned by a stopped firebird",
                     python,
                     {"server_not_answering"},
                     {},
                     {"server_not_answering.pid"}});
  }
  {
    DiagnosisFacts service = Failed(
        {client_codes::isc_network_error, client_codes::isc_net_lookup_err}, "localhost/nosvc:/d");
    service.ServiceUnresolved = true;
    cases.push_back({"a service name that does not resolve",
                     service,
                     {"service_unknown"},
                     {"no_listener", "no_route", "host_unknown"},
                     {"service_unknown.service"}});
  }
  {
    DiagnosisFacts shared = Failed({client_codes::isc_login_error}, "127.0.0.1/3051:/d.fdb");
    cases.push_back({"335545106 to a client that offers every plugin",
                     shared,
                     {"login_check_failed"},
                     {"auth_plugin_mismatch"},
                     {}});
    shared.DescriptorsExhausted = true;
    shared.DescriptorUse = "63 of 64";
    cases.push_back({"335545106 in a process with no descriptor left",
                     shared,
                     {"descriptor_limit"},
                     {"auth_plugin_mismatch", "login_check_failed"},
                     {"descriptor_limit.descriptors"}});
  }
  {
    DiagnosisFacts files = Failed({client_codes::isc_io_error, client_codes::isc_io_open_err},
                                  "127.0.0.1/3051:/data/db.fdb");
    files.SystemErrorSaid = SystemError::TooManyOpenFiles;
    cases.push_back({"the server out of descriptors",
                     files,
                     {"descriptor_limit"},
                     {"database_missing", "database_permission"},
                     {"descriptor_limit.process"}});
  }
  {
    DiagnosisFacts sync = Failed({client_codes::isc_random}, "127.0.0.1/3051:/d.fdb");
    cases.push_back({"a server's own isc_random (Auth sync failure)",
                     sync,
                     {},
                     {"truncated_database", "bridge_failure"},
                     {}});
    sync.BridgeSays = "The bridge gds32.dll could not read its settings.";
    cases.push_back({"the bridge's own isc_random",
                     sync,
                     {"bridge_failure"},
                     {"truncated_database"},
                     {"bridge_failure.bridge_says"}});
  }
  return cases;
}

TEST(CauseRules, NoCauseAgainstTheFactsAndTheOpenersWordsFirst) {
  for (const RuleCase& c : Cases()) {
    SCOPED_TRACE(c.What);
    std::vector<std::string> named;
    std::vector<std::string> said;
    for (const NamedCause& cause : NameCauses(c.Facts)) {
      named.push_back(DescribeCause(cause.Id).Key);
      for (const auto& [fact, value] : cause.Facts) {
        if (!value.empty()) {
          said.push_back(named.back() + "." + fact);
        }
      }
    }
    ASSERT_GE(named.size(), c.First.size()) << testing::PrintToString(named);
    for (std::size_t i = 0; i < c.First.size(); ++i) {
      EXPECT_EQ(named[i], c.First[i]) << testing::PrintToString(named);
    }
    for (const char* never : c.Never) {
      EXPECT_EQ(std::count(named.begin(), named.end(), never), 0)
          << never << " in " << testing::PrintToString(named);
    }
    for (const char* fact : c.FactsSaid) {
      EXPECT_NE(std::find(said.begin(), said.end(), fact), said.end())
          << fact << " not in " << testing::PrintToString(said);
    }
  }
}

TEST(ServerWords, ReadsTheSystemErrorAmongTheMessages) {
  EXPECT_EQ(ReadSystemError({"I/O error during \"open\" operation for file \"/x\"",
                             "Error while trying to open file", "No such file or directory"}),
            SystemError::NoSuchFile);
  EXPECT_EQ(ReadSystemError({"Error while trying to open file", "Permission denied"}),
            SystemError::PermissionDenied);
  EXPECT_EQ(ReadSystemError({"Too many open files in system"}), SystemError::TooManyOpenFiles);
  // A file whose name holds the words is no system error.
  EXPECT_EQ(ReadSystemError({"I/O error during \"open\" operation for file \"Permission denied\""}),
            std::nullopt);
  EXPECT_EQ(ReadSystemError({}), std::nullopt);
  EXPECT_STREQ(SystemErrorText(SystemError::IsAFolder), "Is a directory");
}

}  // namespace
}  // namespace check::diagnosis
