// The bridge's own failures, as the program shows them: a client library that cannot be
// loaded or is not Firebird's, a settings file with an error or that cannot be read, and a
// drive-letter name it refuses; and settings put right after a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ConnectionState.h"
#include "DbRoutines.h"
#include "EngineSupport.h"
#include "ibprocs.h"

namespace {

using namespace enginetest;

const std::string Bridge = "The bridge gds32.dll";

// `text` with every "{folder}" replaced by `folder`.
std::string InFolder(std::string text, const std::string& folder) {
  const std::string mark = "{folder}";
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.replace(at, mark.size(), folder);
  }
  return text;
}

// The bridge loaded by its bare name from a folder of its own, whose settings file each test
// writes; the settings file is gone again after each test.
class OwnFailures : public testing::Test {
 protected:
  static void SetUpTestSuite() { ibprocs::LoadClientLibrary(); }

  void SetUp() override {
    ASSERT_TRUE(BridgeIsLoaded(folder_));
    settings_ = folder_ + "/gds32.conf";
    RemoveSettings();
    Unit1::DatabaseHandle = 0;
  }

  void TearDown() override { RemoveSettings(); }

  void RemoveSettings() const {
    std::error_code ignored;
    std::filesystem::remove_all(settings_, ignored);
  }

  std::string folder_;
  std::string settings_;
};

struct FailureCase {
  const char* name;
  std::string settings;  // the settings file's text, with {folder} for the bridge's folder
  std::vector<std::string> lines;  // the raised text's lines, with {folder} likewise
};

const std::string NotLoaded = Bridge + " could not load the Firebird client library ";

const FailureCase FailureCases[] = {
    FailureCase{"no client library",
                "client = libno-such-firebird-client.so.2\n",
                {NotLoaded + "\"libno-such-firebird-client.so.2\":",
                 "libno-such-firebird-client.so.2: cannot open shared object file: No such "
                 "file or directory",
                 "The library is named by the \"client =\" line of \"{folder}/gds32.conf\"."}},
    FailureCase{"a client library that is no library",
                "client = libs/not-a-library.so\n",
                {NotLoaded + "\"{folder}/libs/not-a-library.so\":",
                 "{folder}/libs/not-a-library.so: invalid ELF header",
                 "The library is named by the \"client =\" line of \"{folder}/gds32.conf\"."}},
    FailureCase{"a library that is not Firebird's",
                "client = " STANDIN_LIBRARY "\n",
                {Bridge + " loaded \"" STANDIN_LIBRARY
                          "\", but it is not a Firebird client library: it lacks the entry "
                          "point fb_interpret."}},
    FailureCase{"a line that is no setting",
                "# drives\nd: = /srv/data\nq = /x\n",
                {Bridge + " found an error in its settings file \"{folder}/gds32.conf\", on "
                          "line 3:",
                 "\"q\" is not a setting: write a drive letter such as \"d:\", or "
                 "\"client\"."}},
    FailureCase{"a server with a bad port",
                "d: = 127.0.0.1/70000:/srv\n",
                {Bridge + " found an error in its settings file \"{folder}/gds32.conf\", on "
                          "line 1:",
                 "The port \"70000\" of the server \"127.0.0.1/70000:/srv\" is not a number "
                 "from 1 to 65535."}},
};

// Each case in turn, in the one process: a failure leaves nothing behind, so the next call
// reads the settings anew.
TEST_F(OwnFailures, FailEveryCallWithAClearText) {
  // A text file where a library is expected, for the case that names one.
  std::filesystem::create_directories(folder_ + "/libs");
  WriteFile(folder_ + "/libs/not-a-library.so",
            "This text file has a library's name. " + std::string(200, '.') + "\n");
  for (const FailureCase& c : FailureCases) {
    SCOPED_TRACE(c.name);
    WriteFile(settings_, InFolder(c.settings, folder_));
    std::vector<std::string> lines;
    for (const std::string& line : c.lines) {
      lines.push_back(InFolder(line, folder_));
    }
    const std::string expected = Lines(lines);

    EXPECT_EQ(RaisedMessage([] { Unit1::AttachDatabase(FixedPath, "SYSDBA", "secret"); }),
              expected);
    // Every call that needs the client library fails alike, not the attach alone.
    Unit1::TransactionBlock = {&Unit1::DatabaseHandle, 0, nullptr};
    EXPECT_EQ(RaisedMessage([] { Unit1::StartTransaction(&Unit1::TransactionBlock); }), expected);
    EXPECT_EQ(RaisedMessage([] { Unit1::GetDatabaseVersion(); }), expected);
  }
}

TEST_F(OwnFailures, ASettingsFileThatCannotBeReadIsNamed) {
  std::filesystem::create_directory(settings_);
  EXPECT_EQ(RaisedMessage([] { Unit1::AttachDatabase(FixedPath, "SYSDBA", "secret"); }),
            Lines({Bridge + " could not read its settings file \"" + settings_ + "\":",
                   "Is a directory"}));
}

TEST_F(OwnFailures, ALongTextIsCutTo255BytesALine) {
  const std::string library = "lib" + std::string(300, 'n') + ".so";
  WriteFile(settings_, "client = " + library + "\n");
  const std::string text =
      RaisedMessage([] { Unit1::AttachDatabase(FixedPath, "SYSDBA", "secret"); });
  const std::string first = text.substr(0, text.find("\r\n"));
  EXPECT_EQ(first, (NotLoaded + "\"" + library + "\":").substr(0, 252) + "...");
  for (std::size_t start = 0; start <= text.size();) {
    const auto end = std::min(text.find("\r\n", start), text.size());
    EXPECT_LE(end - start, 255u) << "line at byte " << start << " of: " << text;
    start = end + 2;
  }
}

// Settings put right after a failure take effect at the next call, and once the client
// library is loaded they stay as they were read.
class SettingsFixedLater : public OwnFailures {};

TEST_F(SettingsFixedLater, TakeEffectAtTheNextCallAndThenStay) {
  WriteFile(settings_, "d: =\n");
  EXPECT_EQ(
      RaisedMessage([] { Unit1::AttachDatabase(FixedPath, "SYSDBA", "secret"); }),
      Lines({Bridge + " found an error in its settings file \"" + settings_ + "\", on line 1:",
             "Drive d: has no folder or server after the \"=\"."}));

  // Drive d: in a folder of the test's own, holding a database that the test creates through
  // the bridge with a name that is not a drive letter's, which the bridge passes on unchanged.
  const TemporaryFolder drive;
  WriteFile(settings_, "# the test's own drive d:\nd: = " + drive.Path() + "/\n");
  const std::string file = drive.Path() + FixedPathInDrive;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  const std::string create = "CREATE DATABASE '" + file + "' USER 'SYSDBA'";
  isc_db_handle created = 0;
  isc_tr_handle none = 0;
  StatusVector status;
  ASSERT_EQ(
      ibprocs::isc_dsql_execute_immediate(status, &created, &none, 0, create.c_str(), 3, nullptr),
      0)
      << RaisedMessage([&status] { Unit1::RaiseStatusError(status); });
  Detach(created);

  ASSERT_NO_THROW(Unit1::DatabaseHandle = Unit1::AttachDatabase(FixedPath, "SYSDBA", "secret"));
  EXPECT_EQ(AttachedFileName(Unit1::DatabaseHandle), file);
  Detach(Unit1::DatabaseHandle);

  WriteFile(settings_, "d: =\n");
  ASSERT_NO_THROW(Unit1::DatabaseHandle = Unit1::AttachDatabase(FixedPath, "SYSDBA", "secret"))
      << "settings changed after the client library was loaded were read again";
  EXPECT_EQ(AttachedFileName(Unit1::DatabaseHandle), file);
  Detach(Unit1::DatabaseHandle);

  EXPECT_EQ(RaisedMessage([] { Unit1::AttachDatabase("d:\\a:b.gdb", "SYSDBA", "secret"); }),
            Lines({Bridge + " could not map a drive-letter database name:",
                   "The database name \"d:\\a:b.gdb\" holds a \":\" after its drive letter, "
                   "which no file name can hold."}));
}

}  // namespace
