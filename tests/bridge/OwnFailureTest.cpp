// The bridge's own failures, as the program shows them: a client library that cannot be
// loaded, is not Firebird's or is no regular file, a settings file with an error or that
// cannot be read (a folder, a named pipe, a device, too large), a drive-letter name it
// refuses, and negative lengths; and settings put right after a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dbroutines/ConnectionState.h"
#include "dbroutines/DbRoutines.h"
#include "ibprocs/ibprocs.h"
#include "tests/support/EngineSupport.h"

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
    dbroutines::DatabaseHandle = 0;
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
                 "\"q\" is not a setting: write a drive letter such as \"d:\", \"client\", "
                 "\"timeout\" or \"statement_timeout\"."}},
    FailureCase{
        "a named pipe as the client library",
        "client = libs/pipe.so\n",
        {NotLoaded + "\"{folder}/libs/pipe.so\":", "Is a named pipe (FIFO), not a regular file.",
         "The library is named by the \"client =\" line of \"{folder}/gds32.conf\"."}},
    FailureCase{"a device as the client library",
                "client = libs/zero.so\n",
                {NotLoaded + "\"{folder}/libs/zero.so\":", "Is a device, not a regular file.",
                 "The library is named by the \"client =\" line of \"{folder}/gds32.conf\"."}},
    FailureCase{"a folder as the client library",
                "client = {folder}/libs\n",
                {NotLoaded + "\"{folder}/libs\":", "Is a directory",
                 "The library is named by the \"client =\" line of \"{folder}/gds32.conf\"."}},
    FailureCase{"settings that start with a byte-order mark",
                "\xEF\xBB\xBF"
                "client = libno-such-firebird-client.so.2\n",
                {NotLoaded + "\"libno-such-firebird-client.so.2\":",
                 "libno-such-firebird-client.so.2: cannot open shared object file: No such "
                 "file or directory",
                 "The library is named by the \"client =\" line of \"{folder}/gds32.conf\"."}},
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
  // A named pipe that the loader would wait on, and a device it would read without end.
  std::filesystem::remove(folder_ + "/libs/pipe.so");
  ASSERT_EQ(mkfifo((folder_ + "/libs/pipe.so").c_str(), 0600), 0);
  std::filesystem::remove(folder_ + "/libs/zero.so");
  std::filesystem::create_symlink("/dev/zero", folder_ + "/libs/zero.so");
  for (const FailureCase& c : FailureCases) {
    SCOPED_TRACE(c.name);
    WriteFile(settings_, InFolder(c.settings, folder_));
    std::vector<std::string> lines;
    for (const std::string& line : c.lines) {
      lines.push_back(InFolder(line, folder_));
    }
    const std::string expected = Lines(lines);

    EXPECT_EQ(RaisedMessage([] { dbroutines::AttachDatabase(FixedPath, "SYSDBA", "secret"); }),
              expected);
    // Every call that needs the client library fails alike, not the attach alone.
    dbroutines::TransactionBlock = {&dbroutines::DatabaseHandle, 0, nullptr};
    EXPECT_EQ(RaisedMessage([] { dbroutines::StartTransaction(&dbroutines::TransactionBlock); }),
              expected);
    EXPECT_EQ(RaisedMessage([] { dbroutines::GetDatabaseVersion(); }), expected);
  }
}

TEST_F(OwnFailures, ASettingsFileThatCannotBeReadIsNamed) {
  std::filesystem::create_directory(settings_);
  EXPECT_EQ(RaisedMessage([] { dbroutines::AttachDatabase(FixedPath, "SYSDBA", "secret"); }),
            Lines({Bridge + " could not read its settings file \"" + settings_ + "\":",
                   "Is a directory"}));
}

// Only a regular file is read as settings; a named pipe is not waited on.
TEST_F(OwnFailures, SettingsThatAreNoRegularFileOrTooLargeAreRefused) {
  struct FileCase {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string reason;
  };
  const FileCase cases[] = {
      {"a named pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       "Is a named pipe (FIFO), not a regular file."},
      {"a link to a device",
       [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
       "Is a device, not a regular file."},
      {"a link to a folder",
       [](const std::string& path) { std::filesystem::create_directory_symlink("/", path); },
       "Is a directory"},
      {"a link to itself",
       [](const std::string& path) { std::filesystem::create_symlink(path, path); },
       "open(\"" + settings_ + "\") failed: Too many levels of symbolic links"},
      {"more than 1 MiB",
       [](const std::string& path) {
         WriteFile(path, "# " + std::string(1024 * 1024 - 3, '-') + "\nd: = /srv\n");
       },
       "Holds 1048586 bytes, more than the 1048576 a settings file may hold."},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveSettings();
    c.make(settings_);
    EXPECT_EQ(
        RaisedMessage([] { dbroutines::AttachDatabase(FixedPath, "SYSDBA", "secret"); }),
        Lines({Bridge + " could not read its settings file \"" + settings_ + "\":", c.reason}));
  }
}

// A negative length would overflow the engine's stack: the bridge refuses it itself.
TEST_F(OwnFailures, NegativeLengthsAreRefusedBeforeTheLibrary) {
  struct LengthCase {
    const char* name;
    std::function<ISC_STATUS(ISC_STATUS*)> call;
    std::string refusal;
  };
  static const char items[] = {static_cast<char>(isc_info_version)};
  static char buffer[64];
  const auto negative = [](const std::string& call, const std::string& what, int value) {
    return call + " was given a negative " + what + " (" + std::to_string(value) +
           "), which the client library cannot take.";
  };
  const LengthCase cases[] = {
      {"attach, name",
       [](ISC_STATUS* s) {
         isc_db_handle h = 0;
         return ibprocs::isc_attach_database(s, -1, "/x.gdb", &h, 0, nullptr);
       },
       negative("isc_attach_database", "name length", -1)},
      {"attach, parameters",
       [](ISC_STATUS* s) {
         isc_db_handle h = 0;
         const char parameters[] = {1};
         return ibprocs::isc_attach_database(s, 0, "/x.gdb", &h, -300, parameters);
       },
       negative("isc_attach_database", "parameter-buffer length", -300)},
      {"database information, items",
       [](ISC_STATUS* s) {
         isc_db_handle h = 0;
         return ibprocs::isc_database_info(s, &h, -1, items, sizeof buffer, buffer);
       },
       negative("isc_database_info", "item-list length", -1)},
      {"database information, buffer",
       [](ISC_STATUS* s) {
         isc_db_handle h = 0;
         return ibprocs::isc_database_info(s, &h, 1, items, -32768, buffer);
       },
       negative("isc_database_info", "buffer length", -32768)},
      {"statement information, items",
       [](ISC_STATUS* s) {
         isc_stmt_handle h = 0;
         return ibprocs::isc_dsql_sql_info(s, &h, -2, items, sizeof buffer, buffer);
       },
       negative("isc_dsql_sql_info", "item-list length", -2)},
      {"blob information, buffer",
       [](ISC_STATUS* s) {
         isc_blob_handle h = 0;
         return ibprocs::isc_blob_info(s, &h, 1, items, -5, buffer);
       },
       negative("isc_blob_info", "buffer length", -5)},
      {"start multiple, transaction parameters",
       [](ISC_STATUS* s) {
         isc_db_handle database = 0;
         isc_tr_handle h = 0;
         TTransactionBlock block = {&database, -1, "x"};
         return ibprocs::isc_start_multiple(s, &h, 1, &block);
       },
       negative("isc_start_multiple", "transaction parameter length", -1)},
      {"start transaction, transaction parameters",
       [](ISC_STATUS* s) {
         isc_db_handle database = 0;
         isc_tr_handle h = 0;
         return ibprocs::isc_start_transaction(s, &h, 1, &database, -7, "x");
       },
       negative("isc_start_multiple", "transaction parameter length", -7)},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    StatusVector status;
    ASSERT_NE(c.call(status), 0);
    EXPECT_EQ(RaisedMessage([&status] { dbroutines::RaiseStatusError(status); }),
              Lines({Bridge + " refused a call:", c.refusal}));
  }
}

TEST_F(OwnFailures, ALongTextIsCutTo255BytesALine) {
  const std::string library = "lib" + std::string(300, 'n') + ".so";
  WriteFile(settings_, "client = " + library + "\n");
  const std::string text =
      RaisedMessage([] { dbroutines::AttachDatabase(FixedPath, "SYSDBA", "secret"); });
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
      RaisedMessage([] { dbroutines::AttachDatabase(FixedPath, "SYSDBA", "secret"); }),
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
      << RaisedMessage([&status] { dbroutines::RaiseStatusError(status); });
  Detach(created);

  ASSERT_NO_THROW(dbroutines::DatabaseHandle =
                      dbroutines::AttachDatabase(FixedPath, "SYSDBA", "secret"));
  EXPECT_EQ(AttachedFileName(dbroutines::DatabaseHandle), file);
  Detach(dbroutines::DatabaseHandle);

  WriteFile(settings_, "d: =\n");
  ASSERT_NO_THROW(dbroutines::DatabaseHandle =
                      dbroutines::AttachDatabase(FixedPath, "SYSDBA", "secret"))
      << "settings changed after the client library was loaded were read again";
  EXPECT_EQ(AttachedFileName(dbroutines::DatabaseHandle), file);
  Detach(dbroutines::DatabaseHandle);

  EXPECT_EQ(RaisedMessage([] { dbroutines::AttachDatabase("d:\\a:b.gdb", "SYSDBA", "secret"); }),
            Lines({Bridge + " could not map a drive-letter database name:",
                   "The database name \"d:\\a:b.gdb\" holds a \":\" after its drive letter, "
                   "which no file name can hold."}));
}

}  // namespace
