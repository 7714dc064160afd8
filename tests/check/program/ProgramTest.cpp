// ibapicheck as a program: files that are no library of this system, the command line, the
// real engine embedded (through the bridge and directly) and a real server on 127.0.0.1,
// compared with what the same items answer without the checker.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "check/CheckPlatform.h"
#include "check/program/PasswordPolicy.h"
#include "check/report/TextAndJson.h"
#include "check/run/CheckRun.h"
#include "interface/ClientCodes.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

// Runs the checker as a child process on prepared libraries, databases, names and servers, and
// compares its exit status, text and JSON with fixed sentences and with answers got from isql or
// ReadFacts. RunChecker starts the program and ParsedJson turns a --json run into the report that
// the assertions read. Two server tests call check::RunCheck inside this process instead, because
// they must stall or stop the server at a chosen step. The Embedded and Server suites run once per
// Route and share a database or a server made in SetUpTestSuite, so a test has to leave it usable
// for the next.
extern char** environ;

namespace {

using namespace enginetest;
using nlohmann::json;

const std::string Checker = IBAPICHECK_PATH;

// Puts the program's path before the arguments and passes an empty text where AskIsql passes its
// SQL, so the checker finds nothing to read on its standard input. The limit is a backstop against
// a hang; tests that measure time pass a shorter one.
ProgramRun RunChecker(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment = {},
                      std::chrono::seconds limit = std::chrono::seconds(120)) {
  std::vector<std::string> command = {Checker};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command, environment, "", limit);
}

// The JSON object of a --json run; a failure names the output when it is not one.
json ParsedJson(const ProgramRun& run) {
  // A parse error becomes a test failure that shows the raw output, and the caller gets an empty
  // object. ADD_FAILURE is used because an ASSERT macro cannot stand in a function that returns a
  // value.
  try {
    return json::parse(run.Output);
  } catch (const json::exception& error) {
    ADD_FAILURE() << "not one JSON object (" << error.what() << "):\n" << run.Output;
    return json::object();
  }
}

// `text` as a JSON string shows it, without its quotes.
std::string AsInJson(const std::string& text) {
  // Lets a sentence be searched in raw JSON output: a message that quotes a path holds plain
  // quotes in the program, but backslash and quote in the report, so an unescaped search would
  // miss it.
  const std::string quoted = json(text).dump();
  return quoted.substr(1, quoted.size() - 2);
}

// Fails, naming the member, where `report` lacks a member of the documented type.
void ExpectDocumentedTypes(const json& report) {
  // These checks have the same content as programtest::ExpectDocumentedTypes, but calls in this
  // file resolve to this local function. A change to the report's members has to reach both, or
  // the two would hold the checker to different formats.
  const auto text = [](const json& v) { return v.is_string(); };
  const auto textOrNull = [](const json& v) { return v.is_string() || v.is_null(); };
  const auto number = [](const json& v) { return v.is_number_integer(); };
  const auto numberOrNull = [](const json& v) { return v.is_number_integer() || v.is_null(); };
  const auto texts = [](const json& v) {
    if (!v.is_array()) {
      return false;
    }
    for (const json& item : v) {
      if (!item.is_string()) {
        return false;
      }
    }
    return true;
  };
  // Captures texts by reference, which is sound because both lambdas live until the function
  // returns. The null test comes first, so texts sees just values that are not null.
  const auto textsOrNull = [&](const json& v) { return v.is_null() || texts(v); };
  // The third parameter is generic, so a named lambda, one written in place and the closure from
  // nullUnlessLoaded all fit, though each has a type of its own.
  const auto expect = [](const json& parent, const char* name, auto is) {
    ASSERT_TRUE(parent.contains(name)) << "no member " << name << " in " << parent.dump();
    EXPECT_TRUE(is(parent[name])) << name << " is " << parent[name].dump();
  };
  EXPECT_EQ(report.size(), 10u) << report.dump();
  expect(report, "ok", [](const json& v) { return v.is_boolean(); });
  const json& library = report["library"];
  EXPECT_EQ(library.size(), 11u) << library.dump();
  expect(library, "name", text);
  expect(library, "path", textOrNull);
  expect(library, "error", textOrNull);
  expect(library, "explanation", textOrNull);
  expect(library, "verdict", textOrNull);
  expect(library, "searched", texts);
  expect(library, "others", texts);
  // The entry points and the optional calls are known once the library loaded, and null
  // (with the same members) when it did not.
  const bool loaded = report["steps"][0]["status"] == "ok";
  // With a loaded library, entry_points.found must be a number, say 26; with a failed load the
  // same member must still be there, but null. A missing member fails in both cases.
  const auto nullUnlessLoaded = [loaded](auto is) {
    return [loaded, is](const json& v) { return loaded ? is(v) : v.is_null(); };
  };
  expect(library, "entry_points", [](const json& v) { return v.is_object() && v.size() == 2; });
  expect(library["entry_points"], "found", nullUnlessLoaded(number));
  expect(library["entry_points"], "missing", nullUnlessLoaded(texts));
  expect(library, "optional", [&](const json& v) {
    bool all = v.is_object() && v.size() == check::OptionalCallNames.size();
    for (const auto& [name, present] : v.items()) {
      all = all && (loaded ? present.is_boolean() : present.is_null());
    }
    return all;
  });
  // An empty version text is refused: a library that gave no version has to show as null, so that
  // a reader needs one test for "unknown" and not two.
  expect(library, "client_version", [](const json& v) {
    return v.is_null() || (v.is_string() && !v.get<std::string>().empty());
  });
  expect(library, "behind", textOrNull);
  const json& database = report["database"];
  EXPECT_EQ(database.size(), 14u) << database.dump();
  expect(database, "name", text);
  expect(database, "user", text);
  // Both members name a source and not a value, so the lists are closed: a user name or a password
  // written here would match none of the words and fail.
  expect(database, "credentials", [](const json& v) {
    return v.is_object() && v.size() == 2 && (v["user"] == "--user" || v["user"] == "default") &&
           (v["password"].is_null() || v["password"] == "DatabasePassword" ||
            v["password"] == "prompt" || v["password"] == "ISC_PASSWORD" ||
            v["password"] == "none");
  });
  expect(database, "server_version", textsOrNull);
  expect(database, "firebird_version", textsOrNull);
  expect(database, "file", textOrNull);
  expect(database, "site", textOrNull);
  expect(database, "hosts", textsOrNull);
  expect(database, "implementation", [](const json& v) { return v.is_null() || v.is_array(); });
  expect(database, "ods", textOrNull);
  expect(database, "page_size", numberOrNull);
  expect(database, "dialect", numberOrNull);
  expect(database, "created", textOrNull);
  expect(database, "replica", [](const json& v) {
    return v.is_null() || v == "none" || v == "read-only" || v == "read-write";
  });
  // The health: null before the info step passed; then every fact, a number (a flag true or
  // false, a state its name) or null where the engine did not answer.
  expect(report, "health", [](const json& v) { return v.is_null() || v.is_object(); });
  // Compared as a whole with a count taken from the arrays, so that a fact added to the report but
  // not to a list below shows up as a wrong size.
  if (report["health"].is_object()) {
    const json& health = report["health"];
    const char* const counts[] = {"oldest_interesting",
                                  "oldest_active",
                                  "oldest_snapshot",
                                  "next_transaction",
                                  "oat_gap",
                                  "sweep_gap",
                                  "next_gap",
                                  "size",
                                  "pages_used",
                                  "pages_free",
                                  "page_size",
                                  "sweep_interval",
                                  "page_buffers",
                                  "header_page_buffers",
                                  "memory",
                                  "memory_peak",
                                  "page_reads",
                                  "page_writes",
                                  "page_fetches",
                                  "page_marks",
                                  "server_class",
                                  "attachments"};
    const char* const flags[] = {"forced_writes", "read_only", "encrypted",
                                 "encryption_in_progress"};
    EXPECT_EQ(health.size(), std::size(counts) + std::size(flags) + 2) << health.dump();
    // The states: a name, or null where neither the header page nor MON$DATABASE gave it.
    expect(health, "shutdown", [](const json& v) {
      return v.is_null() || v == "online" || v == "multi" || v == "single" || v == "full";
    });
    expect(health, "backup", [](const json& v) {
      return v.is_null() || v == "normal" || v == "stalled" || v == "merge";
    });
    for (const char* name : counts) {
      expect(health, name, numberOrNull);
    }
    for (const char* name : flags) {
      expect(health, name, [](const json& v) { return v.is_boolean() || v.is_null(); });
    }
  }
  const json& steps = report["steps"];
  // A plain ASSERT in this function ends it at once. That is wanted here, since the loop reads six
  // entries by index whatever the array holds.
  ASSERT_TRUE(steps.is_array());
  ASSERT_EQ(steps.size(), 6u);
  const char* names[] = {"load", "resolve", "attach", "info", "transaction", "detach"};
  for (std::size_t i = 0; i < 6; ++i) {
    const json& step = steps[i];
    EXPECT_EQ(step.size(), 6u) << step.dump();
    EXPECT_EQ(step["name"], names[i]);
    expect(step, "status", [](const json& v) {
      return v == "ok" || v == "failed" || v == "timeout" || v == "interrupted" || v == "not run";
    });
    expect(step, "ms", number);
    expect(step, "messages", texts);
    // An empty array is right for a step that raised no error; what is checked is that each code
    // present is an integer and not its text.
    expect(step, "codes", [](const json& v) {
      bool all = v.is_array();
      for (const json& code : v) {
        all = all && code.is_number_integer();
      }
      return all;
    });
    expect(step, "sqlstate", textOrNull);
  }
  const auto flagOrNull = [](const json& v) { return v.is_boolean() || v.is_null(); };
  expect(report, "retries", [&](const json& v) {
    bool all = v.is_array();
    for (const json& retry : v) {
      all = all && retry.size() == 4 && retry["config"].is_string() &&
            retry["passed"].is_boolean() && retry["codes"].is_array() && number(retry["ms"]);
    }
    return all;
  });
  // A cause has exactly the members cause, text, fix and facts. The fix alone may be null, for a
  // cause with no remedy to name, while facts stays an object even when it is empty.
  expect(report, "diagnosis", [&](const json& v) {
    bool all = v.is_array();
    for (const json& cause : v) {
      all = all && cause.size() == 4 && cause["cause"].is_string() && cause["text"].is_string() &&
            textOrNull(cause["fix"]) && cause["facts"].is_object();
    }
    return all;
  });
  expect(report, "diagnosis_ms", numberOrNull);
  const json& connection = report["connection"];
  EXPECT_EQ(connection.size(), 11u) << connection.dump();
  expect(connection, "route",
         [](const json& v) { return v.is_null() || v == "embedded" || v == "remote"; });
  expect(connection, "host", textOrNull);
  expect(connection, "port", numberOrNull);
  expect(connection, "protocol", textOrNull);
  expect(connection, "encrypted", flagOrNull);
  expect(connection, "compressed", flagOrNull);
  expect(connection, "auth_method", textOrNull);
  expect(connection, "charset", textOrNull);
  expect(connection, "wire_crypt_plugin", textOrNull);
  expect(connection, "statement_timeout_ms", numberOrNull);
  expect(connection, "idle_timeout_s", numberOrNull);
  const json& settings = report["client_settings"];
  EXPECT_EQ(settings.size(), 8u) << settings.dump();
  for (const char* name :
       {"config_file", "AuthClient", "WireCrypt", "Providers", "WireCryptPlugin"}) {
    expect(settings, name, textOrNull);
  }
  expect(settings, "config_file_exists", flagOrNull);
  // The folder's object has to be there with its four members even when nothing is known about it;
  // the values are then null, not left out.
  expect(settings, "lock_folder", [&](const json& v) {
    return v.is_object() && v.size() == 4 && textOrNull(v["path"]) && textOrNull(v["owner"]) &&
           textOrNull(v["mode"]) && flagOrNull(v["writable"]);
  });
  expect(settings, "credentials", [&](const json& v) {
    return v.is_object() && v.size() == 3 && textOrNull(v["password"]) &&
           flagOrNull(v["ISC_USER"]) && flagOrNull(v["ISC_PASSWORD"]);
  });
}

// ---- Files that are no library of this system ----------------------------------------------

struct NotALibraryCase {
  // Names the case in failure messages, since the loop over the cases makes one test of them.
  const char* what;
  std::string file;
  // Compared for equality with the report's whole explanation, so a changed word in the checker's
  // sentence has to be changed here too.
  std::string sentence;
};

// A Windows DLL's headers as far as a loader reads them: "MZ", the PE signature at 0x40, an
// i386 file header and a 32-bit optional header.
std::string WindowsDllBytes() {
  // 64 bytes up to the PE signature, 24 for the signature and the file header, 2 for the optional
  // header's magic and 200 to spare: 290 zero bytes, of which the lines below set the few that
  // identify the file.
  std::string bytes(0x40 + 24 + 2 + 200, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  // The field at 0x3c holds the offset of the PE signature as a little-endian 32-bit number. The
  // three bytes after it stay zero, so it reads 0x00000040.
  bytes[0x3c] = 0x40;
  // The explicit length 4 keeps the two zero bytes. Without it the string would end at the first
  // one, and replacing four bytes by two would move the rest of the headers two places forward.
  bytes.replace(0x40, 4, std::string("PE\0\0", 4));
  // The machine type right after the signature, low byte first: 0x4c and 0x01 read as 0x014c, the
  // i386.
  bytes[0x44] = 0x4c;
  bytes[0x45] = 0x01;
  // The signature takes 4 bytes and the file header 20, so the optional header starts 24 after
  // 0x40, at byte 88. Its magic, low byte first, is 0x010b, the 32-bit form.
  bytes[0x40 + 24] = 0x0b;
  bytes[0x40 + 25] = 0x01;
  return bytes;
}

// Googletest makes a new fixture object for each test, so the tests do not share the folder.
class NotALibrary : public testing::Test {
 protected:
  TemporaryFolder folder_;
};

// Runs each file twice, once for the JSON and once for the text, and expects status 2 with the
// load step failed and the resolve step not run. The path must be null although the file exists,
// because it tells what was loaded and not what was asked for.
TEST_F(NotALibrary, EachFileGivesItsSentenceAndStatusTwo) {
  const std::string dll = folder_.Path() + "/windows/gds32.dll";
  const std::string text = folder_.Path() + "/text/gds32.dll";
  // Both files carry the client library's usual name, gds32.dll, so they need a folder each.
  std::filesystem::create_directories(folder_.Path() + "/windows");
  std::filesystem::create_directories(folder_.Path() + "/text");
  WriteFile(dll, WindowsDllBytes());
  WriteFile(text, "This is a text file with the client library's name.\n");
  // The two library cases are built beforehand and reach the test as macros.
  // MISSING_DEPENDENCY_NAME has to be a string literal, since it is joined to its neighbours at
  // compile time.
  const std::vector<NotALibraryCase> cases = {
      {"a 32-bit ELF library", ELF32_LIBRARY,
       "The file is a 32-bit library, but this program is 64-bit: it needs the 64-bit client "
       "library."},
      {"a Windows DLL", dll,
       "The file is a Windows DLL, which this system cannot load: it needs a client library "
       "built for this system."},
      {"a text file", text, "The file is not a library of this system at all."},
      {"a library whose dependency is gone", MISSING_DEPENDENCY_LIBRARY,
       "The library was found, but a library it needs is missing: " MISSING_DEPENDENCY_NAME "."},
  };
  for (const NotALibraryCase& c : cases) {
    const ProgramRun run = RunChecker({"--json", "--library", c.file});
    EXPECT_EQ(run.ExitCode, 2) << c.what << "\n" << run.Output;
    const json report = ParsedJson(run);
    EXPECT_EQ(report["library"]["explanation"], c.sentence) << c.what;
    EXPECT_TRUE(report["library"]["error"].is_string()) << c.what;
    EXPECT_TRUE(report["library"]["path"].is_null()) << c.what;
    EXPECT_EQ(report["steps"][0]["status"], "failed") << c.what;
    EXPECT_EQ(report["steps"][1]["status"], "not run") << c.what;

    const ProgramRun textRun = RunChecker({"--library", c.file});
    EXPECT_NE(textRun.Output.find("Result: the load step failed (exit status 2)."),
              std::string::npos)
        << textRun.Output;
  }
}

// The name has no slash, so it is looked for and not opened as a path. The order expected is the
// program's own folder, then the entries of LD_LIBRARY_PATH from left to right; /nowhere shows
// that a folder is listed even when it does not exist.
TEST_F(NotALibrary, NothingFoundListsTheFoldersSearchedInOrder) {
  const ProgramRun run = RunChecker({"--json", "--library", "no-such-client.dll"},
                                    {{"LD_LIBRARY_PATH", folder_.Path() + ":/nowhere"}});
  EXPECT_EQ(run.ExitCode, 2) << run.Output;
  const json report = ParsedJson(run);
  const json& searched = report["library"]["searched"];
  // At least one further folder must follow the three known ones. How many there are depends on
  // the system, so the sentence below is built from the list's own size instead of a fixed number.
  ASSERT_GE(searched.size(), 4u) << searched.dump();
  EXPECT_EQ(searched[0], std::filesystem::path(Checker).parent_path().string())
      << "the program's own folder comes first";
  EXPECT_EQ(searched[1], folder_.Path());
  EXPECT_EQ(searched[2], "/nowhere");
  EXPECT_EQ(report["library"]["explanation"], "No file named no-such-client.dll was found in the " +
                                                  std::to_string(searched.size()) +
                                                  " folders searched.");
}

// ---- Files that would hold the loader, or that this user may not read ------------------------

// Where the file of a fault case is named: on the command line, by the "client =" line of a
// bridge's gds32.conf, or as the gds32.dll beside a copy of the checker.
enum class NamedBy { Library, BridgeClient, BesideTheProgram };

struct UnusableCase {
  // One file can appear in several cases, so a failure message gives this text together with the
  // way the file was named.
  const char* what;
  std::string file;
  NamedBy by;
  int status;
  std::vector<std::string> sentences;  // each in the output
};

class UnusableLibrary : public testing::Test {
 protected:
  // Runs before each test. A process needs search permission on every folder of a path, so without
  // this a refusal could come from the folder and not from the file under test.
  void SetUp() override {
    // Readable by the ordinary user that the unreadable cases run as.
    std::filesystem::permissions(folder_.Path(), std::filesystem::perms(0755));
  }

  // A copy of the build's file `built` in a folder `name` of the test's own, which that user
  // may enter: the build tree may lie where it may not (a clone in a folder of mode 0700).
  std::string ReachableCopy(const std::string& built, const std::string& name) {
    // The file keeps its name inside the new folder, so the checker's copy is still called
    // ibapicheck. The mode is set explicitly because the process's umask limits what
    // create_directory gives: under umask 077 it would be 0700.
    const std::filesystem::path folder = std::filesystem::path(folder_.Path()) / name;
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    const std::filesystem::path copy = folder / std::filesystem::path(built).filename();
    std::filesystem::copy_file(built, copy);
    return copy.string();
  }

  // The command, run as "nobody" when the test runs as root, so that a file that only root
  // may read is unreadable to it.
  std::vector<std::string> AsOrdinaryUser(std::vector<std::string> command) const {
    // setpriv is put in front, so it drops root's user, group and supplementary groups and then
    // runs the rest as its command. Root passes permission checks on files, so without the change
    // of user the unreadable cases would be readable. An ordinary user's command is returned
    // unchanged.
    if (geteuid() == 0) {
      command.insert(command.begin(),
                     {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    }
    return command;
  }

  // A file that the user the checker runs as may not read: root's, mode 600, when the test
  // runs as root; its own, mode 000, otherwise.
  std::string UnreadableCopy(const std::string& name) {
    // The copy is made before its mode is changed. Mode 0600 is enough for root's file, because
    // the checker then runs as another user; an ordinary user owns the copy and would still read
    // it at 0600, so that one gets no permission bits.
    const std::string path = folder_.Path() + "/" + name;
    std::filesystem::copy_file(FIREBIRD_CLIENT_LIBRARY, path);
    std::filesystem::permissions(
        path, geteuid() == 0 ? std::filesystem::perms(0600) : std::filesystem::perms::none);
    return path;
  }

  TemporaryFolder folder_;
};

// Takes files that would block the loader, be refused by it or keep it from returning, and names
// them by --library, through a bridge's settings or by their place beside the program. The status
// tells where the failure surfaces: 2 when the load itself fails, 4 when the bridge loads but
// cannot load its client, 7 when time ran out.
TEST_F(UnusableLibrary, EachIsRefusedOrEndedWithItsStatusAndSentenceInTime) {
  // No process opens this pipe for writing, so an ordinary open for reading would wait without
  // end. The checker has to look at the file's type before anything opens it.
  const std::string fifo = folder_.Path() + "/pipe.so";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
  const std::string folder = folder_.Path() + "/a-folder";
  std::filesystem::create_directory(folder);
  const std::string unreadable = UnreadableCopy("unreadable.so");
  const std::string beside = folder_.Path() + "/beside";
  std::filesystem::create_directory(beside);
  // A run without --library looks beside the program, so this case needs its own copy of the
  // checker with the unreadable file next to it.
  std::filesystem::copy_file(Checker, beside + "/ibapicheck");
  const std::string besideUnreadable = beside + "/gds32.dll";
  // A rename keeps owner and mode, so the file is as unreadable in its new folder as where
  // UnreadableCopy made it.
  std::filesystem::rename(UnreadableCopy("gds32.dll"), besideUnreadable);
  const std::string bridge = folder_.Path() + "/bridge";
  std::filesystem::create_directory(bridge);
  // The bridge reads gds32.conf from its own folder, so the test works on a copy whose settings it
  // can rewrite for each case.
  std::filesystem::copy_file(std::filesystem::path(Checker).parent_path() / "gds32.dll",
                             bridge + "/gds32.dll");
  // The command may run as another user, so the program and the library that user must read are
  // copied out of the build tree first.
  const std::string checker = ReachableCopy(Checker, "checker");
  const std::string neverStarts = ReachableCopy(NEVER_STARTS_LIBRARY, "never-starts");

  // The timeout is written into these sentences. They belong to the --timeout 2 given below and
  // have to change with it.
  const std::string loadEnded = "ibapicheck: the load step ran past the timeout of 2 s; ending.";
  const std::string resolveEnded =
      "ibapicheck: the resolve step ran past the timeout of 2 s; ending.";
  const std::string bridgeSubject =
      "The bridge gds32.dll could not load the Firebird client library";
  const std::vector<UnusableCase> cases = {
      {"a named pipe",
       fifo,
       NamedBy::Library,
       2,
       {fifo + ": Is a named pipe (FIFO), not a regular file.",
        "A named pipe is not a library: the loader would wait on it for a writer without end, "
        "so it was not opened."}},
      {"a named pipe",
       fifo,
       NamedBy::BridgeClient,
       4,
       {bridgeSubject, "Is a named pipe (FIFO), not a regular file."}},
      {"a folder",
       folder,
       NamedBy::Library,
       2,
       {folder + ": Is a directory",
        "The path names a folder, not a library file: name the library file inside it, such as " +
            folder + "/libfbclient.so.2."}},
      {"a folder", folder, NamedBy::BridgeClient, 4, {bridgeSubject, "Is a directory"}},
      {"an unreadable file",
       unreadable,
       NamedBy::Library,
       2,
       {unreadable + ": cannot open shared object file: Permission denied",
        "The file " + unreadable +
            " exists, but this user may not read it (or a folder on its path): the loader "
            "needs read permission on it."}},
      {"an unreadable file",
       unreadable,
       NamedBy::BridgeClient,
       4,
       {bridgeSubject, unreadable + ": cannot open shared object file: Permission denied"}},
      {"an unreadable file",
       besideUnreadable,
       NamedBy::BesideTheProgram,
       2,
       {"The file " + besideUnreadable + " exists, but this user may not read it"}},
      {"a library whose start never returns",
       neverStarts,
       NamedBy::Library,
       7,
       {"The load step ran past the timeout of 2 s.",
        "When the time ran out, the loader had not returned from loading " + neverStarts +
            ": the library's start-up code, or the reading of its file, had not finished. "
            "Nothing can cancel a load.",
        loadEnded}},
      {"a library whose start never returns",
       neverStarts,
       NamedBy::BridgeClient,
       7,
       {"The resolve step ran past the timeout of 2 s.",
        "When the time ran out, isc_get_client_version, the library's first call, had not "
        "returned: a bridge starts its client library in that call, and that start had not "
        "finished. Nothing can cancel it.",
        resolveEnded}},
  };
  // The cases run one after the other because those through the bridge share one folder and one
  // gds32.conf.
  for (const UnusableCase& c : cases) {
    const char* by = c.by == NamedBy::Library        ? "as --library"
                     : c.by == NamedBy::BridgeClient ? "as the bridge's client ="
                                                     : "beside the program";
    std::vector<std::string> command = {checker, "--json", "--timeout", "2"};
    if (c.by == NamedBy::Library) {
      command.insert(command.end(), {"--library", c.file});
    } else if (c.by == NamedBy::BridgeClient) {
      // Written just before the run, so that the bridge finds this case's file as its client and
      // not the file of an earlier case.
      WriteFile(bridge + "/gds32.conf", "client = " + c.file + "\n");
      command.insert(command.end(), {"--library", bridge + "/gds32.dll"});
    } else {
      // No --library is given here: the copy's place next to the unreadable gds32.dll is what
      // names the file.
      command[0] = beside + "/ibapicheck";
    }
    // This database is not created by the test. The sentences expected are about the library, so a
    // report that blamed the missing database would fail.
    command.push_back(folder_.Path() + "/no.fdb");
    const auto start = std::chrono::steady_clock::now();
    // The 60 seconds end a run that hangs, which then counts as TimedOut. The real bound is the
    // much tighter one on the measured time below.
    const ProgramRun run = RunProgram(AsOrdinaryUser(command), {}, "", std::chrono::seconds(60));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(run.TimedOut) << c.what << " " << by << " still ran after 60 s";
    EXPECT_EQ(run.ExitCode, c.status) << c.what << " " << by << "\n" << run.Output;
    // Time for the timeout, the grace of a later call and a loaded machine.
    EXPECT_LT(seconds, 2 + check::OverrunGraceSeconds + 5) << c.what << " " << by;
    // The output is searched as raw text and not parsed, because two cases also expect the plain
    // line that the program writes when it ends itself. Sentences are escaped first, as they stand
    // inside JSON strings; that plain line holds nothing to escape and stays as it is.
    for (const std::string& sentence : c.sentences) {
      EXPECT_NE(run.Output.find(AsInJson(sentence)), std::string::npos)
          << c.what << " " << by << ": no \"" << sentence << "\" in\n"
          << run.Output;
    }
  }
}

// ---- The command line ---------------------------------------------------------------------

TEST(Usage, PasswordOptionIsRefusedSayingWhereAPasswordComesFrom) {
  // A password on the command line can be seen in the process list. The option is refused with
  // status 1, and the message has to point to DatabasePassword without repeating the value given.
  const ProgramRun run = RunChecker({"--password", "Sup3rSecretValue", "/nowhere.fdb"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Output.find("DatabasePassword"), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find("Sup3rSecretValue"), std::string::npos) << run.Output;
}

TEST(Usage, UnknownOptionsAndBadValuesGetCli11sMessageAndStatusOne) {
  const ProgramRun unknown = RunChecker({"--frobnicate"});
  EXPECT_EQ(unknown.ExitCode, 1);
  EXPECT_NE(unknown.Output.find("The following argument was not expected: --frobnicate"),
            std::string::npos)
      << unknown.Output;
  // The option is known but its value is no number. The message must name the option, so that the
  // user sees which value was wrong.
  const ProgramRun bad = RunChecker({"--timeout", "never"});
  EXPECT_EQ(bad.ExitCode, 1);
  EXPECT_NE(bad.Output.find("--timeout"), std::string::npos) << bad.Output;
  const ProgramRun version = RunChecker({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  // Compared as a whole, so an extra line or a missing line end fails.
  EXPECT_EQ(version.Output, "ibapicheck " IBAPICHECK_VERSION "\n");
}

// The exit statuses as a sentence lists them ("Exit status: 0 every step passed, 1 ..., 143
// SIGTERM ended the run."), found in `text`; the rows in the order written. A failure names
// the text when it holds no such sentence.
std::vector<std::pair<int, std::string>> SentenceRows(const std::string& text,
                                                      const std::string& where) {
  // Cuts the sentence out of a longer text and splits it into rows. The text may come from --help
  // or from a manual page with its escapes undone, and both must give the same rows. The sentence
  // has to stand on one line, since the dot in the pattern does not match a line end.
  const auto start = text.find("Exit status: ");
  // A failed first search passes its npos on, so the one test below covers a missing start and a
  // missing end.
  const auto end = start == std::string::npos ? start : text.find(".\n", start);
  if (end == std::string::npos) {
    ADD_FAILURE() << where << " has no \"Exit status:\" sentence:\n" << text;
    return {};
  }
  // The 13 is the length of "Exit status: ", taken off both the start and the length, which leaves
  // the rows without the closing full stop.
  const std::string sentence = text.substr(start + 13, end - start - 13);
  std::vector<std::pair<int, std::string>> rows;
  // A row starts at a number after the start or after ", "; its meaning runs to the next one.
  const std::regex row("(?:^|, )([0-9]+) ((?:(?!, [0-9]+ ).)+)");
  // The iterator refers to sentence and row without copying them, so both are named variables that
  // outlive the loop.
  for (auto match = std::sregex_iterator(sentence.begin(), sentence.end(), row);
       match != std::sregex_iterator(); ++match) {
    // A comma inside a meaning does not split it, as a new row needs a number after the comma. "0
    // a, b, 1 c" gives (0, "a, b") and (1, "c").
    rows.emplace_back(std::stoi((*match)[1]), (*match)[2]);
  }
  return rows;
}

// The rows of README.md's "| exit status | meaning |" table, in order.
std::vector<std::pair<int, std::string>> ReadmeRows(const std::string& readme) {
  // Reads forward to the heading, skips the line under it and takes rows up to the first line that
  // is not one. Without the heading the first loop uses up the text, the later reads fail and the
  // result is empty, which the caller's comparison then reports.
  std::vector<std::pair<int, std::string>> rows;
  std::istringstream lines(readme);
  std::string line;
  while (std::getline(lines, line) && line != "| exit status | meaning |") {
  }
  std::getline(lines, line);  // the line under the heading
  // The leading number has to be digits alone: "| 2 | the load failed |" gives (2, "the load
  // failed"). The blanks beside the bars are part of the pattern and not of the meaning.
  const std::regex row("\\| ([0-9]+) \\| (.+) \\|");
  std::smatch match;
  while (std::getline(lines, line) && std::regex_match(line, match, row)) {
    rows.emplace_back(std::stoi(match[1]), match[2]);
  }
  return rows;
}

// The manual page is made from --help by help2man at packaging, as here; its roff is read with
// its escapes of "-", "'" and "\" undone.
TEST(Usage, HelpManualPageAndReadmeListTheExitStatusesOfTheProgram) {
  // The program's own table is the reference. The help, the manual page and the README are each
  // compared with it in content and order, so a new status has to be added to all of them.
  std::vector<std::pair<int, std::string>> expected;
  for (const check::ExitStatusRow& row : check::ExitStatuses) {
    expected.emplace_back(row.Status, row.Meaning);
  }

  const ProgramRun help = RunChecker({"--help"});
  EXPECT_EQ(help.ExitCode, 0) << help.Output;
  EXPECT_EQ(SentenceRows(help.Output, "--help"), expected);

  const std::string manual = std::filesystem::path(testing::TempDir()) / "ibapicheck.1";
  // help2man runs the checker itself, for its help and its version text, and fails if it cannot
  // get them. The page is written to a file because its roff is read back below.
  const ProgramRun made = RunProgram(
      {HELP2MAN_PROGRAM, "--no-info", "--no-discard-stderr", "--output", manual, Checker}, {}, "",
      std::chrono::seconds(60));
  ASSERT_EQ(made.ExitCode, 0) << "help2man failed:\n" << made.Output;
  std::ifstream manualFile(manual);
  std::string roff((std::istreambuf_iterator<char>(manualFile)), std::istreambuf_iterator<char>());
  std::filesystem::remove(manual);
  // The order matters: the escape for a backslash is undone last. Were it first, an escaped
  // backslash followed by a hyphen would turn into a hyphen escape, and the next replacement would
  // lose the backslash.
  roff = std::regex_replace(roff, std::regex(R"(\\-)"), "-");
  roff = std::regex_replace(roff, std::regex(R"(\\\(aq)"), "'");
  roff = std::regex_replace(roff, std::regex(R"(\\e)"), "\\");
  EXPECT_EQ(SentenceRows(roff, "the manual page"), expected);

  std::ifstream readmeFile(README_PATH);
  // Without this check an unreadable README would be read as empty and be reported as a wrong
  // table.
  ASSERT_TRUE(readmeFile) << "cannot read " << README_PATH;
  const std::string readme((std::istreambuf_iterator<char>(readmeFile)),
                           std::istreambuf_iterator<char>());
  EXPECT_EQ(ReadmeRows(readme), expected) << "README.md's table of exit statuses";
}

// The causes as the help's sentence lists them ("Causes the diagnosis names (...): key:
// meaning; key: meaning."), found in `text`, as (key, meaning) rows in the order written.
std::vector<std::pair<std::string, std::string>> CauseSentenceRows(const std::string& text,
                                                                   const std::string& where) {
  // Three searches in a row, each passing npos on when the one before failed: the opening words,
  // the end of the bracket, and the full stop at a line end. The single test below then covers
  // them together.
  const auto start = text.find("Causes the diagnosis names");
  const auto colon = start == std::string::npos ? start : text.find("): ", start);
  const auto end = colon == std::string::npos ? colon : text.find(".\n", colon);
  if (end == std::string::npos) {
    ADD_FAILURE() << where << " has no \"Causes the diagnosis names\" sentence:\n" << text;
    return {};
  }
  std::vector<std::pair<std::string, std::string>> rows;
  // The 3 skips the bracket, the colon and the blank, so the first item starts at its key.
  std::istringstream items(text.substr(colon + 3, end - colon - 3));
  // Items end at a semicolon, so a meaning must not contain one. " key: meaning" loses its leading
  // blank and splits into ("key", "meaning").
  for (std::string item; std::getline(items, item, ';');) {
    item.erase(0, item.find_first_not_of(' '));
    const auto split = item.find(": ");
    // An item without ": " becomes a key with an empty meaning instead of being dropped, so the
    // comparison shows it. In that case split is npos and substr returns the whole item.
    rows.emplace_back(item.substr(0, split),
                      split == std::string::npos ? "" : item.substr(split + 2));
  }
  return rows;
}

// README.md's "| ID | meaning |" table, from its heading to its last row.
std::string ReadmeCauseTable(const std::string& readme) {
  // The search includes the line end, so the heading has to fill the rest of its line.
  const auto start = readme.find("| ID | meaning |\n");
  if (start == std::string::npos) {
    return {};
  }
  const auto end = readme.find("\n\n", start);
  // A blank line ends the table. The + 1 keeps the line end of the last row and leaves out the
  // blank line, as the tool's output ends after its last row. With no blank line the table runs to
  // the end of the text.
  return readme.substr(start, end == std::string::npos ? end : end + 1 - start);
}

// README.md's table is the catalogue's tool's output; the help, and the manual page made from
// it, list the same causes in the same order.
TEST(Usage, HelpManualPageAndReadmeListTheCausesOfTheCatalogue) {
  // The tool's output is used twice: as the exact text that README.md must hold, and as the source
  // of the rows that the help and the manual page must list.
  const ProgramRun tool =
      RunProgram({CAUSE_TABLE_PROGRAM, "markdown"}, {}, "", std::chrono::seconds(30));
  ASSERT_EQ(tool.ExitCode, 0) << tool.Output;
  std::ifstream readmeFile(README_PATH);
  ASSERT_TRUE(readmeFile) << "cannot read " << README_PATH;
  const std::string readme((std::istreambuf_iterator<char>(readmeFile)),
                           std::istreambuf_iterator<char>());
  EXPECT_EQ(ReadmeCauseTable(readme), tool.Output)
      << "README.md's cause table differs from `diagnosis_cause_table markdown`";

  // The tool's rows, as the help must list them.
  std::vector<std::pair<std::string, std::string>> expected;
  // The backquotes round the key tell a cause from the heading and from the line under it, which
  // do not match and are passed over.
  const std::regex row("\\| `([a-z_]+)` \\| (.+) \\|");
  std::istringstream lines(tool.Output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, row)) {
      expected.emplace_back(match[1], match[2]);
    }
  }
  // Guards the reading itself: if the table's form changed so that the pattern matched few lines
  // or none, this fails here with the tool's output, ahead of the comparisons.
  ASSERT_GE(expected.size(), 20u) << tool.Output;

  const ProgramRun help = RunChecker({"--help"});
  EXPECT_EQ(help.ExitCode, 0) << help.Output;
  EXPECT_EQ(CauseSentenceRows(help.Output, "--help"), expected);

  // A different file name from the exit status test's page, so the two tests cannot overwrite or
  // remove each other's file when they run side by side.
  const std::string manual = std::filesystem::path(testing::TempDir()) / "ibapicheck-causes.1";
  const ProgramRun made = RunProgram(
      {HELP2MAN_PROGRAM, "--no-info", "--no-discard-stderr", "--output", manual, Checker}, {}, "",
      std::chrono::seconds(60));
  ASSERT_EQ(made.ExitCode, 0) << "help2man failed:\n" << made.Output;
  std::ifstream manualFile(manual);
  std::string roff((std::istreambuf_iterator<char>(manualFile)), std::istreambuf_iterator<char>());
  std::filesystem::remove(manual);
  roff = std::regex_replace(roff, std::regex(R"(\\-)"), "-");
  roff = std::regex_replace(roff, std::regex(R"(\\\(aq)"), "'");
  roff = std::regex_replace(roff, std::regex(R"(\\e)"), "\\");
  EXPECT_EQ(CauseSentenceRows(roff, "the manual page"), expected);
}

// The window's own test shows that the original environment's text is overwritten too: the
// check takes the setting through the same function.
TEST(Usage, ThePasswordSettingIsTakenOutOfTheEnvironment) {
  // Works on this process's own environment, with no checker started. The first take returns the
  // value and removes the variable, and the second therefore finds nothing.
  setenv("DatabasePassword", "Take-Me-Out", 1);
  EXPECT_EQ(check::TakePasswordSetting("DatabasePassword"),
            std::optional<std::string>("Take-Me-Out"));
  EXPECT_EQ(std::getenv("DatabasePassword"), nullptr);
  EXPECT_EQ(check::TakePasswordSetting("DatabasePassword"), std::nullopt);
}

// ---- Names ----------------------------------------------------------------------------------

TEST(Names, ADatabaseNameOf300BytesReachesTheLibraryWhichAnswersForIt) {
  // The folder part has 16 bytes and ".fdb" has 4, so 280 letters fill the name up to 300. A
  // single-byte length would stop at 255, which this name passes.
  const std::string name = "/no-such-folder/" + std::string(300 - 16 - 4, 'n') + ".fdb";
  ASSERT_EQ(name.size(), 300u);
  const ProgramRun run =
      RunChecker({"--json", "--library", "libfbclient.so.2", "--user", "SYSDBA", name});
  EXPECT_EQ(run.ExitCode, 4) << run.Output;
  // Index 2 is the attach step. Its first message has to quote the whole name, which shows that
  // the name was not cut on its way to the library.
  const json attach = ParsedJson(run)["steps"][2];
  ASSERT_FALSE(attach["messages"].empty()) << attach.dump();
  EXPECT_EQ(attach["messages"][0], "I/O error during \"open\" operation for file \"" + name + "\"")
      << "not the library's own words";
  EXPECT_FALSE(attach["codes"].empty());
}

// ---- The real engine, embedded --------------------------------------------------------------

// What isql-fb says about the database with SHOW VERSION, SHOW DATABASE and SHOW SQL DIALECT.
struct IsqlFacts {
  std::string FirebirdVersion;  // the quoted version of its "Server version" line
  std::string PageSize;
  std::string Ods;
  std::string Created;  // as "YYYY-MM-DDTHH:MM:SS"
  std::string Dialect;
};

// Returns the first group of the first match, or an empty string. The pattern has to contain a
// group, since group 1 is what is read.
std::string Match(const std::string& text, const char* pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "";
}

IsqlFacts AskIsql(const std::string& database) {
  // The three SHOW commands go in through the standard input, and -z adds the version line. No
  // password is passed, since the database is opened by the embedded engine.
  const ProgramRun run =
      RunProgram({ISQL_PROGRAM, "-z", "-q", database, "-user", "SYSDBA"}, {},
                 "SHOW VERSION; SHOW DATABASE; SHOW SQL DIALECT;\n", std::chrono::seconds(60));
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  IsqlFacts facts;
  facts.FirebirdVersion = Match(run.Output, R"(\(access method\), version "([^"]+)\")");
  facts.PageSize = Match(run.Output, R"(PAGE_SIZE (\d+))");
  facts.Ods = Match(run.Output, R"(ODS = (\d+\.\d+))");
  facts.Dialect = Match(run.Output, R"(database SQL dialect is: (\d+))");
  // The date is parsed and written again so that it can be compared with the report's form: "Jan
  // 5, 2024 10:11:12" becomes "2024-01-05T10:11:12". If nothing was found or the parse fails,
  // Created stays empty.
  std::tm created{};
  std::istringstream in(Match(run.Output, R"(Creation date: ([^\n]+))"));
  in >> std::get_time(&created, "%b %d, %Y %H:%M:%S");
  if (!in.fail()) {
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &created);
    facts.Created = text;
  }
  // An empty field means that isql's wording did not match a pattern. It is reported here with the
  // full answer, because later it would look like a wrong fact from the checker.
  EXPECT_FALSE(facts.FirebirdVersion.empty() || facts.PageSize.empty() || facts.Ods.empty() ||
               facts.Dialect.empty() || facts.Created.empty())
      << "isql's answer was not understood:\n"
      << run.Output;
  return facts;
}

// The two ways the check reaches the engine: the bridge gds32.dll beside it, found by its bare
// name, and Firebird's own library named on the command line.
struct Route {
  // Ends up in the test's name through RouteName and is also compared in the tests to tell the two
  // ways apart, so renaming one means changing those comparisons.
  const char* name;
  std::vector<std::string> arguments;
};

// Googletest accepts letters and digits in such a name and needs it to be different for each
// parameter, or the suite does not start.
std::string RouteName(const testing::TestParamInfo<Route>& route) { return route.param.name; }

class Embedded : public testing::TestWithParam<Route> {
 protected:
  // Runs once, before the first test of the suite. The database has to exist before isql and
  // ReadFacts are asked about it. onFirebird lives to the end of this function and so covers the
  // ReadFacts call. A failed ASSERT here leaves the set-up early, with the facts after it unread.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TemporaryFolder>();
    database_ = folder_->Path() + "/check.fdb";
    const ProgramRun made =
        RunProgram({ISQL_PROGRAM, "-q"}, {}, "CREATE DATABASE '" + database_ + "' USER 'SYSDBA';\n",
                   std::chrono::seconds(60));
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    isql_ = AskIsql(database_);
    const DirectOnFirebird onFirebird;
    routines_ = ReadFacts(database_, "SYSDBA", "");
  }
  static void TearDownTestSuite() { folder_.reset(); }

  // Static, because each test gets a fixture object of its own while the database and the two sets
  // of facts are made once and shared.
  static inline std::unique_ptr<TemporaryFolder> folder_;
  static inline std::string database_;
  static inline IsqlFacts isql_;
  static inline DatabaseFacts routines_;
};

// Compares the report with two independent sources: isql_ for what SHOW prints and routines_ for
// what ReadFacts returned. The password setting carries a made-up value, which the embedded engine
// does not check, so the run must still pass.
TEST_P(Embedded, EveryFactEqualsWhatTheItemsAnswerWithoutTheChecker) {
  std::vector<std::string> arguments = GetParam().arguments;
  arguments.insert(arguments.end(), {"--json", "--user", "SYSDBA", database_});
  const ProgramRun run = RunChecker(arguments, {{"DatabasePassword", "ignored-by-the-engine"}});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  const json report = ParsedJson(run);
  ExpectDocumentedTypes(report);
  EXPECT_EQ(report["ok"], true);
  const json& db = report["database"];
  EXPECT_EQ(db["name"], database_);
  EXPECT_EQ(db["user"], "SYSDBA");
  ASSERT_FALSE(db["server_version"].empty()) << db.dump();
  EXPECT_EQ(db["server_version"][0], routines_.Version);
  EXPECT_EQ(db["site"], routines_.Site);
  EXPECT_EQ(db["file"], database_);
  EXPECT_EQ(db["hosts"], json::array()) << "an embedded attachment names no further hosts";
  ASSERT_FALSE(db["firebird_version"].empty()) << db.dump();
  EXPECT_EQ(db["firebird_version"][0], isql_.FirebirdVersion);
  // isql's answer is text and the report's is a number, so the number is written as text for the
  // comparison. get throws on a null, which then fails the test.
  EXPECT_EQ(std::to_string(db["page_size"].get<long long>()), isql_.PageSize);
  EXPECT_EQ(db["ods"], isql_.Ods);
  EXPECT_EQ(std::to_string(db["dialect"].get<long long>()), isql_.Dialect);
  // The first 19 characters are the date and time to the second, YYYY-MM-DDTHH:MM:SS, which is as
  // fine as isql prints it. What the report adds after that is left out.
  EXPECT_EQ(db["created"].get<std::string>().substr(0, 19), isql_.Created);
  EXPECT_EQ(db["implementation"].size(), 1u) << db.dump();
  for (const json& step : report["steps"]) {
    EXPECT_EQ(step["status"], "ok") << step.dump();
  }
  EXPECT_EQ(report["library"]["entry_points"]["found"], 26);
  // A passing SYSDBA login gets every health fact; the size is the file's on disk, and the gaps
  // are the differences of the numbers beside them.
  const json& health = report["health"];
  for (const auto& [name, value] : health.items()) {
    EXPECT_FALSE(value.is_null()) << name << " in " << health.dump();
  }
  // The file is measured after the checker has ended, when no attachment of its own can still
  // change the size.
  EXPECT_EQ(health["size"].get<long long>(),
            static_cast<long long>(std::filesystem::file_size(database_)))
      << health.dump();
  EXPECT_EQ(health["page_size"], db["page_size"]);
  EXPECT_EQ(health["next_gap"].get<long long>(),
            health["next_transaction"].get<long long>() - health["oldest_active"].get<long long>());
  EXPECT_EQ(health["oat_gap"].get<long long>(), health["oldest_active"].get<long long>() -
                                                    health["oldest_interesting"].get<long long>());
  EXPECT_EQ(health["attachments"], 1) << "only the checker's own attachment is open";
  EXPECT_EQ(health["forced_writes"], true) << "a new database writes through";
}

// Looks for two facts with their exact labels and padding, so a changed column width fails here as
// well, and then measures each line.
TEST_P(Embedded, TheTextSaysTheSameInEightyColumns) {
  std::vector<std::string> arguments = GetParam().arguments;
  arguments.insert(arguments.end(), {"--user", "SYSDBA", database_});
  const ProgramRun run = RunChecker(arguments, {{"DatabasePassword", "ignored-by-the-engine"}});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("  Server version  " + routines_.Version + "\n"), std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("  Page size       " + isql_.PageSize + "\n"), std::string::npos);
  EXPECT_NE(run.Output.find("Result: every step passed."), std::string::npos);
  std::istringstream lines(run.Output);
  std::string line;
  while (std::getline(lines, line)) {
    // A label and its padding take 18 characters, as in "  Page size       ". A longer line is
    // accepted when no blank follows from there on, since a value that is one word, such as a
    // path, cannot be broken.
    if (line.size() > check::TextWidth) {
      EXPECT_EQ(line.find(' ', 18), std::string::npos) << "a line of several words past 80:\n"
                                                       << line;
    }
  }
}

// On the bridge route the path is the gds32.dll beside the checker and "behind" is Firebird's
// library. On the direct route Firebird's library is the path itself and nothing is behind it.
TEST_P(Embedded, SaysWhichLibraryWasLoadedAndWhatIsBehindIt) {
  std::vector<std::string> arguments = GetParam().arguments;
  arguments.insert(arguments.end(), {"--json", database_});
  const json library = ParsedJson(RunChecker(arguments))["library"];
  // Resolves symbolic links, because the report names the real file while the build's macro may
  // name a link to it.
  const std::string firebird = std::filesystem::canonical(FIREBIRD_CLIENT_LIBRARY).string();
  if (std::string(GetParam().name) == "Bridge") {
    EXPECT_EQ(library["path"],
              std::filesystem::path(Checker).parent_path().string() + "/gds32.dll");
    EXPECT_EQ(library["behind"], firebird);
  } else {
    EXPECT_EQ(library["path"], firebird);
    EXPECT_TRUE(library["behind"].is_null()) << library.dump();
    EXPECT_EQ(library["client_version"], routines_.Version)
        << "Firebird 3's client version is its engine's version text";
    for (const auto& [name, present] : library["optional"].items()) {
      EXPECT_EQ(present, true) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, Embedded,
                         testing::Values(Route{"Bridge", {}},
                                         Route{"Direct", {"--library", "libfbclient.so.2"}}),
                         RouteName);

// ---- The bridge's own failures are not the file's ---------------------------------------------

// The bridge reports each failure of its own under isc_random, the code the engine gives a cut
// file too: through the real bridge, a settings typo and a name that leads through a loop of
// links fail the attach, and the diagnosis names no truncated database for a file that is whole.
TEST_P(Embedded, ABridgeFailureIsNeverDiagnosedAsATruncatedFile) {
  if (std::string(GetParam().name) != "Bridge") {
    GTEST_SKIP() << "only the bridge writes failures of its own";
  }
  // A copy in a folder of its own, because the cases write a gds32.conf beside it, which must not
  // affect the bridge that the other tests load.
  const std::string bridge = folder_->Path() + "/own-failure";
  std::filesystem::create_directories(bridge + "/loop");
  std::filesystem::copy_file(std::filesystem::path(Checker).parent_path() / "gds32.dll",
                             bridge + "/gds32.dll",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove(bridge + "/loop/here");
  // The link points to itself, so a path through it cannot be resolved: the system gives up with
  // an error however often it follows the link. It is removed first because creating a link fails
  // when the name is taken.
  std::filesystem::create_symlink(bridge + "/loop/here", bridge + "/loop/here");
  struct OwnFailure {
    const char* what;
    std::string settings;
    std::string database;
  };
  // The first case pairs a bad setting with a whole database, the second empty settings with a
  // name that cannot be resolved. Neither involves a damaged file, so a cause about truncation
  // would be wrong in both.
  const std::vector<OwnFailure> failures = {
      {"a settings typo", "timout = 10\n", database_},
      {"a name through a loop of links", "", bridge + "/loop/here/check.fdb"},
  };
  for (const OwnFailure& failure : failures) {
    SCOPED_TRACE(failure.what);
    WriteFile(bridge + "/gds32.conf", failure.settings);
    const ProgramRun run = RunChecker(
        {"--json", "--library", bridge + "/gds32.dll", "--user", "SYSDBA", failure.database});
    const json report = ParsedJson(run);
    // Shows that the case reached the failure it is meant for. Without this the loop over the
    // diagnosis could pass just because the run failed in some other way or listed no causes.
    bool failedOwn = false;
    for (const json& step : report["steps"]) {
      for (const json& code : step.value("codes", json::array())) {
        failedOwn = failedOwn || code == client_codes::isc_random;
      }
    }
    EXPECT_TRUE(failedOwn) << "the bridge's own code, isc_random, in no step:\n" << run.Output;
    EXPECT_NE(run.ExitCode, 0) << run.Output;
    for (const json& cause : report["diagnosis"]) {
      EXPECT_NE(cause["cause"], "truncated_database") << run.Output;
    }
  }
}

// ---- Names that would drive the terminal ----------------------------------------------------

// Fails, naming the first one, where `output` holds a byte below 0x20 other than line end and
// tab, or DEL.
testing::AssertionResult HoldsNoControlByte(const std::string& output) {
  for (std::size_t at = 0; at < output.size(); ++at) {
    // The cast matters: where char is signed, a byte of 0x80 or more would be negative, count as
    // less than 0x20, and make ordinary UTF-8 letters look like control bytes.
    const auto byte = static_cast<unsigned char>(output[at]);
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f) {
      return testing::AssertionFailure()
             << "byte " << static_cast<int>(byte) << " at " << at << " in:\n"
             << output;
    }
  }
  return testing::AssertionSuccess();
}

// A real database file whose name holds a title sequence, a colour sequence, runs of blanks and
// a line end, made by isql under a plain name and then renamed. (The client library refuses a
// name that is no valid UTF-8 before it looks for the file, "Cannot transliterate character
// between character sets", so such a name shows in the report's Name alone.)
class ShownNames : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TemporaryFolder>();
    const std::string plain = folder_->Path() + "/plain.fdb";
    const ProgramRun made =
        RunProgram({ISQL_PROGRAM, "-q"}, {}, "CREATE DATABASE '" + plain + "' USER 'SYSDBA';\n",
                   std::chrono::seconds(60));
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    // The rename gives the file its odd name without isql having to accept that name in a
    // statement.
    std::filesystem::rename(plain, folder_->Path() + "/" + Odd);
  }
  static void TearDownTestSuite() { folder_.reset(); }

  // A hex escape in a literal runs on over each hex digit that follows. Here a bracket, a
  // backslash or a dot ends it, so the bytes are as meant; a letter from a to f placed directly
  // after one would change it.
  static inline const std::string Odd = "x  y\x1b]0;owned\x07\x1b[41m\n.fdb";
  // The form expected in the text: a control byte becomes \x and two hex digits, so the line end
  // is \x0a. The two blanks stay two, as the name has to be readable exactly.
  static inline const std::string OddShown = "x  y\\x1b]0;owned\\x07\\x1b[41m\\x0a.fdb";
  // The byte 0xe9 opens a three-byte sequence in UTF-8, but a dot follows it, so the name is not
  // valid UTF-8.
  static inline const std::string Latin1 = "caf\xe9.fdb";
  static inline std::unique_ptr<TemporaryFolder> folder_;
};

TEST_F(ShownNames, TheTextShowsTheNamesEscapedExactlyAsTheyAre) {
  const std::string database = folder_->Path() + "/" + Odd;
  const std::string shown = folder_->Path() + "/" + OddShown;
  const ProgramRun run = RunChecker({"--user", "SYSDBA", database});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(HoldsNoControlByte(run.Output));
  // The search runs over several lines at once. A raw line end or a wrapped name would break it,
  // so it also proves that the name stayed on one line.
  EXPECT_NE(
      run.Output.find("\nDatabase\n  Name            " + shown + "\n  User            SYSDBA\n"),
      std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("\n  File            " + shown + "\n  Site            "),
            std::string::npos)
      << "the engine's own answer for the file, escaped the same way:\n"
      << run.Output;

  // A file that is not there, and a user whose name colours the terminal: the library's
  // message quotes the name, and the step shows it escaped on one line.
  const ProgramRun missing =
      RunChecker({"--user", "SYS\x1b[41mDBA", folder_->Path() + "/gone\x1b[41m  .fdb"});
  EXPECT_EQ(missing.ExitCode, 4) << missing.Output;
  EXPECT_TRUE(HoldsNoControlByte(missing.Output));
  EXPECT_NE(missing.Output.find("\n  User            SYS\\x1b[41mDBA\n"), std::string::npos)
      << missing.Output;
  EXPECT_NE(missing.Output.find("\n    I/O error during \"open\" operation for file \"" +
                                folder_->Path() + "/gone\\x1b[41m  .fdb\"\n"),
            std::string::npos)
      << missing.Output;

  // The library refuses this name, so the attach fails with 4, and the report's own Name line is
  // where the escaped byte has to appear.
  const ProgramRun latin1 = RunChecker({"--user", "SYSDBA", folder_->Path() + "/" + Latin1});
  EXPECT_EQ(latin1.ExitCode, 4) << latin1.Output;
  EXPECT_EQ(latin1.Output.find('\xe9'), std::string::npos) << "a byte that is no UTF-8 was shown";
  EXPECT_NE(latin1.Output.find("\n  Name            " + folder_->Path() + "/caf\\xe9.fdb\n"),
            std::string::npos)
      << latin1.Output;
}

TEST_F(ShownNames, TheJsonCarriesTheNamesWithControlsEscapedAndNoUtf8Replaced) {
  const ProgramRun run = RunChecker({"--json", "--user", "SYSDBA", folder_->Path() + "/" + Odd});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(HoldsNoControlByte(run.Output));
  EXPECT_NE(run.Output.find("/x  y\\u001b]0;owned\\u0007\\u001b[41m\\n.fdb\""), std::string::npos)
      << run.Output;
  const json report = ParsedJson(run);
  EXPECT_EQ(report["database"]["name"], folder_->Path() + "/" + Odd);
  EXPECT_EQ(report["database"]["file"], folder_->Path() + "/" + Odd);

  const json latin1 =
      ParsedJson(RunChecker({"--json", "--user", "SYSDBA", folder_->Path() + "/" + Latin1}));
  // The single bad byte turns into the three bytes ef bf bd, the UTF-8 form of U+FFFD. The
  // original byte cannot be got back from the JSON.
  EXPECT_EQ(latin1["database"]["name"], folder_->Path() + "/caf\xef\xbf\xbd.fdb")
      << "the byte that is no UTF-8 is U+FFFD";
}

// ---- A real server on 127.0.0.1 ---------------------------------------------------------------

class Server : public testing::TestWithParam<Route> {
 protected:
  // One server serves the tests of both routes. password_ and remote_ are copies, so a run can use
  // them without asking the server object again.
  static void SetUpTestSuite() {
    server_ = std::make_unique<SuiteServer>("/data/check.fdb");
    password_ = server_->Password();
    remote_ = server_->Address() + ":" + server_->Database();
  }
  static void TearDownTestSuite() { server_.reset(); }
  // A fatal failure in SetUp keeps the test's body from running, so a server that did not start is
  // reported as such in place of a row of failed attaches.
  void SetUp() override { ASSERT_TRUE(server_->Started()) << "the server did not start"; }

  // The password goes through the environment and not through the arguments. The route's arguments
  // come first and the database comes last, after its options.
  ProgramRun Check(const std::string& password, std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.insert(arguments.end(), {"--json", "--user", "SYSDBA", remote_});
    return RunChecker(arguments, {{"DatabasePassword", password}});
  }

  static inline std::string password_;
  static inline std::string remote_;
  static inline std::unique_ptr<SuiteServer> server_;
};

// The output is searched for the password before the report is parsed, so a leak in a part that is
// not JSON would be found too.
TEST_P(Server, TheRightPasswordPassesEveryStepAndIsInNoOutput) {
  const ProgramRun run = Check(password_);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output.find(password_), std::string::npos) << "the password was shown";
  const json report = ParsedJson(run);
  ExpectDocumentedTypes(report);
  EXPECT_EQ(report["database"]["site"], HostName());
  EXPECT_FALSE(report["database"]["hosts"].empty()) << "a remote attachment names more hosts";
}

TEST_P(Server, AWrongPasswordFailsTheAttachInTheServersWords) {
  // A newly made password is wrong for this server, and unlike a fixed word it cannot occur in the
  // output by chance, which makes the search for it meaningful.
  const std::string wrong = NewPassword();
  const ProgramRun run = Check(wrong);
  EXPECT_EQ(run.ExitCode, 4) << run.Output;
  EXPECT_EQ(run.Output.find(wrong), std::string::npos) << "the password was shown";
  const json attach = ParsedJson(run)["steps"][2];
  EXPECT_EQ(attach["status"], "failed");
  ASSERT_FALSE(attach["messages"].empty());
  // The whole message is compared, so the checker has to pass on the server's words and not put
  // its own in their place.
  EXPECT_EQ(attach["messages"][0],
            "Your user name and password are not defined. Ask your database administrator to set "
            "up a Firebird login.");
  EXPECT_FALSE(attach["codes"].empty());
  const ProgramRun text = RunChecker({"--user", "SYSDBA", remote_}, {{"DatabasePassword", wrong}});
  EXPECT_EQ(text.Output.find(wrong), std::string::npos) << "the password was shown";
}

// Stops the server (SIGSTOP) while it lives and lets it go on again after.
class StoppedServer {
 public:
  // A stopped process keeps its sockets, and the kernel still completes connections to a listening
  // port. The client therefore gets connected and then waits for an answer that does not come.
  explicit StoppedServer(pid_t pid) : pid_(pid) { kill(pid_, SIGSTOP); }
  // Runs also when an assertion leaves the test early. Without it the shared server would stay
  // stopped and the tests after it would time out.
  ~StoppedServer() { kill(pid_, SIGCONT); }
  StoppedServer(const StoppedServer&) = delete;
  StoppedServer& operator=(const StoppedServer&) = delete;

 private:
  pid_t pid_;
};

TEST_P(Server, AStoppedServerEndsTheCheckWithinAFewSecondsWithStatusSeven) {
  // Has to be declared before the run and live past it, since the server is stopped for as long as
  // this object exists.
  const StoppedServer stopped(server_->Pid());
  const auto start = std::chrono::steady_clock::now();
  // The argument list is built by a lambda called on the spot. The 30 seconds are the backstop,
  // while the program is expected to end by itself with status 7 soon after its own 2 seconds.
  const ProgramRun run = RunChecker(
      [&] {
        std::vector<std::string> arguments = GetParam().arguments;
        arguments.insert(arguments.end(), {"--timeout", "2", "--user", "SYSDBA", remote_});
        return arguments;
      }(),
      {{"DatabasePassword", password_}}, std::chrono::seconds(30));
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_FALSE(run.TimedOut) << "still running after 30 s";
  EXPECT_EQ(run.ExitCode, 7) << run.Output;
  // The cast drops the fraction, so a limit of 8 lets through anything under 9 seconds.
  EXPECT_LE(seconds, 8) << run.Output;
  EXPECT_NE(run.Output.find("The attach step ran past the timeout of 2 s."), std::string::npos)
      << run.Output;
}

TEST_P(Server, ALongUserNameIsRefusedBeforeAnyCallAndTheServerStillAnswers) {
  std::vector<std::string> arguments = GetParam().arguments;
  // 40 bytes against the limit of 31. Status 1 is the one for a wrong command line, which fits a
  // refusal before the library is called.
  arguments.insert(arguments.end(), {"--user", std::string(40, 'u'), remote_});
  const ProgramRun run = RunChecker(arguments, {{"DatabasePassword", password_}});
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_NE(run.Output.find("The user name is 40 bytes long, but at most 31 are sent: Firebird's "
                            "engine allows no longer name, and a Firebird 3 server aborts on one."),
            std::string::npos)
      << run.Output;
  // Signal 0 is not delivered; kill just reports whether the process exists. The run after it
  // shows that the server also still answers, as a process can be there and no longer serve.
  ASSERT_EQ(kill(server_->Pid(), 0), 0) << "the server process is gone";
  const ProgramRun after = Check(password_);
  EXPECT_EQ(after.ExitCode, 0) << "the server no longer answers:\n" << after.Output;
  EXPECT_EQ(kill(server_->Pid(), 0), 0) << "the server process is gone";
}

struct CredentialsCase {
  const char* what;
  // Handed to the run as it stands, so the third case, with an empty map, gives the checker no
  // password at all.
  std::map<std::string, std::string> environment;  // beside no password setting at all
  int status;
  const char* inJson;
  const char* inText;
};

// Each source is tried in both forms. The case without a password fails the attach with 4, and the
// report must still say that there was none: the source is known before the attach and does not
// depend on its success.
TEST_P(Server, SaysWhereThePasswordCameFromInTextAndJson) {
  // No terminal: the standard input is a pipe, so nothing is asked for.
  const std::vector<CredentialsCase> cases = {
      {"DatabasePassword",
       {{"DatabasePassword", password_}},
       0,
       "DatabasePassword",
       "user from --user, password from DatabasePassword"},
      {"ISC_PASSWORD with no terminal",
       {{"ISC_PASSWORD", password_}},
       0,
       "ISC_PASSWORD",
       "user from --user, password from ISC_PASSWORD"},
      {"none", {}, 4, "none", "user from --user, no password"},
  };
  for (const CredentialsCase& c : cases) {
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.insert(arguments.end(), {"--user", "SYSDBA", remote_});
    const ProgramRun text = RunChecker(arguments, c.environment);
    EXPECT_EQ(text.ExitCode, c.status) << c.what << "\n" << text.Output;
    EXPECT_NE(text.Output.find(std::string("  Credentials     ") + c.inText + "\n"),
              std::string::npos)
        << c.what << "\n"
        << text.Output;
    // Put in front, so that the database name stays last and the second run differs from the first
    // in its form alone.
    arguments.insert(arguments.begin(), "--json");
    const ProgramRun run = RunChecker(arguments, c.environment);
    EXPECT_EQ(run.ExitCode, c.status) << c.what << "\n" << run.Output;
    const json report = ParsedJson(run);
    ExpectDocumentedTypes(report);
    EXPECT_EQ(report["database"]["credentials"]["password"], c.inJson) << c.what;
    EXPECT_EQ(report["database"]["credentials"]["user"], "--user") << c.what;
    // Goes over pointers so that both outputs are searched without copying them.
    for (const ProgramRun* shown : {&text, &run}) {
      EXPECT_EQ(shown->Output.find(password_), std::string::npos) << "the password was shown";
    }
  }
}

// A loopback TCP proxy in front of a server: forwards both ways until told to stall, then
// forwards nothing more and answers nothing, its connections left open until it goes.
class StallingProxy {
 public:
  // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname reads back
  // into the same structure. The thread starts last, when listener_ and port_ are set. If a step
  // fails, no thread is started, and the destructor copes with that.
  explicit StallingProxy(int serverPort) : serverPort_(serverPort) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "the proxy could not listen: " << std::strerror(errno);
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // The thread is told to stop and joined before a socket is closed: sockets_ has no lock and
  // belongs to the thread while it runs. The wait is short, as poll returns after at most 50 ms.
  ~StallingProxy() {
    stopping_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    for (const int socket : sockets_) {
      close(socket);
    }
    if (listener_ >= 0) {
      close(listener_);
    }
  }
  StallingProxy(const StallingProxy&) = delete;
  StallingProxy& operator=(const StallingProxy&) = delete;

  int Port() const { return port_; }
  // Sets a flag that the serving thread reads. Connections stay open, so the client sees silence
  // and not an end of the connection.
  void Stall() { stalled_ = true; }
  // Closes every connection, which frees a call still waiting on one.
  void Cut() { cut_ = true; }

 private:
  // Returns -1 when no socket could be made as well as when the server refused, so the caller
  // tests for one value.
  int Connect() const {
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(serverPort_));
    if (server >= 0 &&
        connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(server);
      return -1;
    }
    return server;
  }

  // Sockets are kept in pairs: client, server.
  void Serve() {
    while (!stopping_) {
      // shutdown ends the connection for both sides but keeps the descriptor, so the numbers in
      // sockets_ stay valid until the destructor closes them. Doing it again on the next pass does
      // no harm.
      if (cut_) {
        for (const int socket : sockets_) {
          shutdown(socket, SHUT_RDWR);
        }
      }
      // The listener has place 0, so watched[i] belongs to sockets_[i - 1]. The list is built anew
      // on each pass, which brings in new connections and leaves the old ones out once stalled.
      std::vector<pollfd> watched = {{listener_, POLLIN, 0}};
      if (!stalled_) {
        for (const int socket : sockets_) {
          watched.push_back({socket, POLLIN, 0});
        }
      }
      // Covers the time limit and an error alike: back to the top, where the flags are read again.
      // The 50 ms bound how late a stop or a cut is noticed when nothing arrives.
      if (poll(watched.data(), watched.size(), 50) <= 0) {
        continue;
      }
      if ((watched[0].revents & POLLIN) != 0) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Each accepted client gets its own connection to the server. If that fails the client is
        // closed at once, so no half pair enters the list.
        const int server = client >= 0 ? Connect() : -1;
        if (server >= 0) {
          // Client and server are added together, which keeps clients at even places and servers
          // at odd ones. The new pair is not in watched yet and is served from the next pass on.
          sockets_.push_back(client);
          sockets_.push_back(server);
        } else if (client >= 0) {
          close(client);
        }
      }
      // stalled_ is read again before each socket, because Stall may be called while poll is
      // waiting. The request that ends that wait is then left unread.
      for (std::size_t i = 1; i < watched.size() && !stalled_; ++i) {
        if ((watched[i].revents & (POLLIN | POLLHUP)) == 0) {
          continue;
        }
        const std::size_t at = i - 1;
        // An even place pairs with the next one and an odd place with the one before: 0 with 1,
        // and 3 with 2.
        const int peer = sockets_[at % 2 == 0 ? at + 1 : at - 1];
        char buffer[65536];
        const ssize_t got = read(watched[i].fd, buffer, sizeof buffer);
        if (got > 0) {
          // write may take less than it was given, so the rest is sent in further rounds. If 1000
          // bytes were read and 600 taken, the next round sends 400 from offset 600.
          for (ssize_t sent = 0; sent < got;) {
            const ssize_t wrote = write(peer, buffer + sent, static_cast<std::size_t>(got - sent));
            if (wrote <= 0) {
              break;
            }
            sent += wrote;
          }
        } else {
          // The end of one direction is passed on by closing just the sending side of the peer, so
          // an answer still under way in the other direction can arrive.
          shutdown(peer, SHUT_WR);
        }
      }
    }
  }

  int serverPort_;
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> sockets_;
  // The three flags are atomic because the test's side sets them while the serving thread reads
  // them.
  std::atomic<bool> stalled_{false};
  std::atomic<bool> cut_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Stalls the proxy as `step` starts, so that its call waits on a connection that is open.
class StallAt : public check::Progress {
 public:
  // Keeps a reference, so the proxy has to be declared before this object and outlive it.
  StallAt(StallingProxy& proxy, check::Step step) : proxy_(proxy), step_(step) {}
  void StepStarted(check::Step step) override {
    // The steps before this one run through the proxy untouched, which leaves an open attachment
    // for the chosen step's call to hang on.
    if (step == step_) {
      proxy_.Stall();
    }
  }
  void StepEnded(const check::StepResult&) override {}

 private:
  StallingProxy& proxy_;
  check::Step step_;
};

// Runs the check inside this process, so that StallAt can act between two steps. The library must
// abort the waiting call by itself at the timeout, and the report must then show the library's
// real codes or say that there were none.
TEST_P(Server, ACallCutOffAtTheTimeoutSaysSoAndShowsOnlyTheLibrarysCodes) {
  // Keeps what follows the first colon, the database's path on the server, so that the proxy's
  // address can be put before it.
  const std::string database = remote_.substr(remote_.find(':') + 1);
  const std::vector<std::pair<check::Step, const char*>> stalls = {
      {check::Step::Transaction, "isc_start_multiple"},
      {check::Step::Detach, "isc_detach_database"}};
  for (const auto& [step, call] : stalls) {
    const char* name = check::StepName(step);
    StallingProxy proxy(server_->Port());
    check::Options options;
    options.Library = std::string(GetParam().name) == "Bridge"
                          ? std::filesystem::path(Checker).parent_path().string() + "/gds32.dll"
                          : "libfbclient.so.2";
    options.User = "SYSDBA";
    // Firebird's host/port:path form, with the proxy's port in place of the server's.
    options.Database = "127.0.0.1/" + std::to_string(proxy.Port()) + ":" + database;
    options.TimeoutSeconds = 3;
    StallAt progress(proxy, step);
    bool overran = false;
    const auto start = std::chrono::steady_clock::now();
    const check::Report report = check::RunCheck(
        options,
        [] {
          return check::GivenPassword{password_, check::PasswordFrom::Setting};
        },
        progress,
        [&](const check::Report&, check::Step) {
          // Called when the call is still blocked after the timeout and the grace. It is expected
          // not to run; if it does, Cut frees the call, so that the test ends with a failure and
          // does not hang.
          overran = true;
          proxy.Cut();  // the program would end here; the test frees the call
        });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const check::StepResult& result = report.At(step);
    const std::string text = check::FormatText(report);
    EXPECT_FALSE(overran) << name << ": the abort did not free the call";
    EXPECT_EQ(check::ExitStatus(report), 7) << text;
    EXPECT_EQ(result.Status, check::StepStatus::Timeout) << text;
    EXPECT_LT(seconds, 3 + check::OverrunGraceSeconds + 3) << name;
    // Looks for a message equal to the sentence and not for a part of one, so added or missing
    // words fail.
    const auto said = [&](const std::string& sentence) {
      return std::find(result.Messages.begin(), result.Messages.end(), sentence) !=
             result.Messages.end();
    };
    EXPECT_TRUE(said(std::string("The ") + name + " step ran past the timeout of 3 s.")) << text;
    EXPECT_TRUE(said(std::string("When the time ran out, ") + call +
                     " had not returned, and its attachment's connection was aborted with "
                     "fb_cancel_operation."))
        << text;
    // A status of 0 means success in Firebird's interface, so listing it as a code would show an
    // error that did not happen. The same holds for the SQLSTATE 00000 below.
    EXPECT_EQ(std::find(result.Codes.begin(), result.Codes.end(), 0), result.Codes.end())
        << name << ": a code 0 is no error\n"
        << text;
    EXPECT_NE(result.SqlState, std::optional<std::string>("00000")) << text;
    EXPECT_EQ(text.find("unknown ISC error"), std::string::npos) << text;
    // The freed call may report an error or success, depending on the library. With codes they
    // stand for themselves; without them the report must say so in words and leave the SQLSTATE
    // out.
    if (result.Codes.empty()) {
      EXPECT_TRUE(said(std::string(call) +
                       " then returned with no error from the library, so there are no codes "
                       "to show."))
          << text;
      EXPECT_FALSE(result.SqlState.has_value()) << text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, Server,
                         testing::Values(Route{"Bridge", {}},
                                         Route{"Direct", {"--library", "libfbclient.so.2"}}),
                         RouteName);

// Stops the server as the information step starts, so that its call blocks on an open
// attachment.
class StopAtInfo : public check::Progress {
 public:
  explicit StopAtInfo(pid_t pid) : pid_(pid) {}
  // Lets the server go on even if the test ends by an exception or an early return.
  ~StopAtInfo() override { Resume(); }
  void StepStarted(check::Step step) override {
    if (step == check::Step::Info) {
      // The attach is over by now, so the connection exists and the step's first request to the
      // server gets no answer.
      kill(pid_, SIGSTOP);
      stopped_ = true;
    }
  }
  void StepEnded(const check::StepResult&) override {}
  void Resume() {
    // The flag makes a repeated call harmless: the overrun callback, the test and the destructor
    // may each call this, and the signal is sent once for a stop.
    if (stopped_) {
      kill(pid_, SIGCONT);
      stopped_ = false;
    }
  }

 private:
  pid_t pid_;
  bool stopped_ = false;
};

// Which outcome is right depends on the loaded library. With fb_cancel_operation the waiting call
// is aborted at the timeout and RunCheck returns; without it the callback must run, where the
// program would end itself.
TEST_P(Server, ABlockedCallOnAnOpenAttachmentIsCancelledOrEndsTheProgram) {
  check::Options options;
  options.Library = std::string(GetParam().name) == "Bridge"
                        ? std::filesystem::path(Checker).parent_path().string() + "/gds32.dll"
                        : "libfbclient.so.2";
  options.User = "SYSDBA";
  options.Database = remote_;
  options.TimeoutSeconds = 2;
  StopAtInfo progress(server_->Pid());
  bool overran = false;
  // Starts as a step that the callback should not report, so an unset value cannot pass for Info.
  check::Step overranAt = check::Step::Load;
  const auto start = std::chrono::steady_clock::now();
  const check::Report report = check::RunCheck(
      options,
      [] {
        return check::GivenPassword{password_, check::PasswordFrom::Setting};
      },
      progress,
      [&](const check::Report& partial, check::Step step) {
        // The report handed over is unfinished, but it must already show the timeout and lead to
        // status 7, since the program would print it and end at this point.
        overran = true;
        overranAt = step;
        EXPECT_EQ(partial.At(step).Status, check::StepStatus::Timeout);
        EXPECT_EQ(check::ExitStatus(partial), 7);
        progress.Resume();  // the program would end here; the test lets the call return
      });
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  // Needed when the callback did not run: the server is still stopped then, and the later tests
  // use the same one.
  progress.Resume();
  // Read from the report's own list of optional calls, so the test follows the library that was
  // really loaded and not the name of the route.
  bool cancellable = false;
  for (const auto& [name, present] : report.Library.Optional) {
    cancellable = cancellable || (name == "fb_cancel_operation" && present);
  }
  if (cancellable) {
    // The watchdog aborts the connection: the call returns at the timeout.
    EXPECT_FALSE(overran);
    EXPECT_EQ(report.At(check::Step::Info).Status, check::StepStatus::Timeout);
    EXPECT_EQ(check::ExitStatus(report), 7);
    // Whole seconds with the fraction dropped: the run must take less than 5 seconds for a timeout
    // of 2.
    EXPECT_LE(seconds, 4);
  } else {
    // Nothing can free the call: the program is ended a little after the timeout.
    EXPECT_TRUE(overran);
    EXPECT_EQ(overranAt, check::Step::Info);
    // The lower bound shows that the grace was waited for before the program gave up. One second
    // is taken off for the fraction lost in the cast.
    EXPECT_GE(seconds, 2 + check::OverrunGraceSeconds - 1);
  }
}

}  // namespace
