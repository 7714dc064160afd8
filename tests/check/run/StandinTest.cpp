// The check's steps in this process against the scriptable stand-in: all missing names
// listed, every message and code of a failed call, each step's exit status, the information
// call retried when cut short, and unanswered items left unset.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "check/run/CheckRun.h"
#include "interface/ClientCodes.h"
#include "platform/DynamicLoading.h"
#include "tests/support/EnvironmentSetting.h"
#include "tests/support/StandinAccess.h"

namespace {

using namespace check;

// Records the steps as they start and end.
class Recorder : public Progress {
 public:
  void StepStarted(Step step) override { started.push_back(step); }
  void StepEnded(const StepResult& result) override { ended.push_back(result.Name); }
  std::vector<Step> started;
  std::vector<Step> ended;
};

Report RunOn(const std::string& library, Recorder& recorder, bool noRetry = false) {
  Options options;
  options.Library = library;
  options.NoRetry = noRetry;
  options.Database = "/stand-in/database.gdb";
  options.TimeoutSeconds = 5;
  return RunCheck(
      options,
      [] {
        return GivenPassword{"stand-in password", PasswordFrom::Setting};
      },
      recorder, [](const Report&, Step step) { ADD_FAILURE() << "overran at " << StepName(step); });
}

TEST(MissingThree, ListsAllThreeInTableOrder) {
  Recorder recorder;
  const Report report = RunOn(STANDIN_DIR "/no_three/gds32.dll", recorder);
  EXPECT_EQ(report.Library.Missing,
            (std::vector<std::string>{"isc_free", "isc_dsql_prepare", "isc_blob_info"}));
  EXPECT_EQ(report.Library.Found, 23);
  const StepResult& resolve = report.At(Step::Resolve);
  EXPECT_EQ(resolve.Status, StepStatus::Failed);
  EXPECT_EQ(resolve.Messages, (std::vector<std::string>{"Failed to lookup isc_free",
                                                        "Failed to lookup isc_dsql_prepare",
                                                        "Failed to lookup isc_blob_info"}));
  EXPECT_EQ(report.At(Step::Attach).Status, StepStatus::NotRun);
  EXPECT_EQ(ExitStatus(report), 3);
  EXPECT_EQ(recorder.started, (std::vector<Step>{Step::Load, Step::Resolve}));
}

// The complete stand-in, loaded by its path as the check loads it, with its controls from
// the same loaded library and every script forgotten before each test.
class StandinRun : public testing::Test {
 protected:
  static constexpr const char* Library = STANDIN_DIR "/complete/gds32.dll";

  void SetUp() override {
    module_ = LoadLibraryA(Library);
    ASSERT_NE(module_, nullptr) << Library;
    standin_ = std::make_unique<StandinAccess>(module_);
    const FARPROC record = GetProcAddress(module_, "standin_info_record");
    ASSERT_NE(record, nullptr);
    std::memcpy(&infoRecord_, &record, sizeof record);
    standin_->reset();
  }
  void TearDown() override { FreeLibrary(module_); }

  Report Run() { return RunOn(Library, recorder_); }

  HMODULE module_ = nullptr;
  std::unique_ptr<StandinAccess> standin_;
  decltype(&standin_info_record) infoRecord_ = nullptr;
  Recorder recorder_;
};

TEST_F(StandinRun, AFailedAttachGivesEveryMessageAndItsCode) {
  standin_->scriptResult(StandinAttach, client_codes::isc_io_error);
  standin_->Message("I/O error during \"open\" operation for file \"/stand-in/database.gdb\"");
  standin_->Message("Error while trying to open file");
  standin_->Message("No such file or directory");
  const Report report = Run();
  const StepResult& attach = report.At(Step::Attach);
  EXPECT_EQ(attach.Status, StepStatus::Failed);
  EXPECT_EQ(attach.Messages,
            (std::vector<std::string>{
                "I/O error during \"open\" operation for file \"/stand-in/database.gdb\"",
                "Error while trying to open file", "No such file or directory"}));
  EXPECT_EQ(attach.Codes, std::vector<std::int64_t>{client_codes::isc_io_error});
  EXPECT_FALSE(attach.SqlState.has_value()) << "the stand-in has no fb_sqlstate";
  EXPECT_EQ(report.At(Step::Info).Status, StepStatus::NotRun);
  EXPECT_EQ(ExitStatus(report), 4);
}

TEST_F(StandinRun, AttachesWithTheWindowsBufferAndTheTimeout) {
  Run();
  ASSERT_EQ(standin_->attachCount(), 1);
  const StandinAttachRecord* record = standin_->attachRecord(0);
  EXPECT_EQ(std::string(record->Name), "/stand-in/database.gdb");
  EXPECT_EQ(record->NameLength, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->Parameters),
                        static_cast<std::size_t>(record->ParameterLength)),
            AttachParameters("sysdba", std::string("stand-in password"),
                             5 + ConnectTimeoutMarginSeconds));
}

TEST_F(StandinRun, ValuesPastTheirLimitsAreRefusedBeforeTheAttachAndOthersAreSent) {
  struct Case {
    const char* what;
    std::string user;
    std::string database;
    std::string password;
    std::string refusal;  // empty: sent
  };
  const std::vector<Case> cases = {
      {"a user name of 31 bytes", std::string(31, 'u'), "/db", "pw", ""},
      {"a user name of 32 bytes", std::string(32, 'u'), "/db", "pw",
       "The user name is 32 bytes long, but at most 31 are sent: Firebird's engine allows no "
       "longer name, and a Firebird 3 server aborts on one."},
      {"a database name of 32767 bytes", "sysdba", "/" + std::string(32766, 'd'), "pw", ""},
      {"a database name of 32768 bytes", "sysdba", "/" + std::string(32767, 'd'), "pw",
       "The database name is 32768 bytes long: the attach carries its length in 16 bits, so it "
       "may be at most 32767 bytes."},
      {"a password of 255 bytes", "sysdba", "/db", std::string(255, 'p'), ""},
      {"a password of 256 bytes", "sysdba", "/db", std::string(256, 'p'),
       "The password is too long: its item in the parameter buffer has a one-byte length, so it "
       "may be at most 255 bytes."},
  };
  for (const Case& c : cases) {
    standin_->reset();
    Options options;
    options.Library = Library;
    options.User = c.user;
    options.Database = c.database;
    const std::string password = c.password;
    const Report report = RunCheck(
        options,
        [&] {
          return GivenPassword{password, PasswordFrom::Setting};
        },
        recorder_,
        [](const Report&, Step step) { ADD_FAILURE() << "overran at " << StepName(step); });
    const StepResult& attach = report.At(Step::Attach);
    if (c.refusal.empty()) {
      EXPECT_EQ(standin_->attachCount(), 1) << c.what;
      continue;
    }
    EXPECT_EQ(standin_->attachCount(), 0) << c.what << " reached the library";
    EXPECT_EQ(attach.Status, StepStatus::Failed) << c.what;
    EXPECT_EQ(attach.Messages, std::vector<std::string>{c.refusal}) << c.what;
    EXPECT_EQ(ExitStatus(report), 4) << c.what;
  }
}

TEST_F(StandinRun, EachFailedStepEndsTheRunWithItsStatus) {
  struct Case {
    const char* what;
    std::function<void(const StandinAccess&)> script;
    Step failed;
    int status;
  };
  const std::vector<Case> cases = {
      {"attach",
       [](const StandinAccess& s) { s.scriptResult(StandinAttach, client_codes::isc_login); },
       Step::Attach, 4},
      {"info",
       [](const StandinAccess& s) {
         s.scriptResult(StandinDatabaseInfo, client_codes::isc_bad_db_handle);
       },
       Step::Info, 5},
      {"start",
       [](const StandinAccess& s) {
         s.scriptResult(StandinStartMultiple, client_codes::isc_bad_db_handle);
       },
       Step::Transaction, 6},
      // The stand-in refuses every rollback: the transaction step fails after its start.
      {"rollback", [](const StandinAccess&) {}, Step::Transaction, 6},
  };
  for (const Case& c : cases) {
    standin_->reset();
    c.script(*standin_);
    const Report report = Run();
    EXPECT_EQ(ExitStatus(report), c.status) << c.what;
    EXPECT_EQ(report.At(c.failed).Status, StepStatus::Failed) << c.what;
    bool after = false;
    for (const StepResult& step : report.Steps) {
      if (after) {
        EXPECT_EQ(step.Status, StepStatus::NotRun) << c.what << ": " << StepName(step.Name);
      }
      after = after || step.Name == c.failed;
    }
  }
}

TEST_F(StandinRun, AsksAgainWithALargerBufferWhenTheAnswerIsCutShort) {
  // The stand-in answers the first item asked for with the scripted bytes, whatever the room.
  const std::string cutShort = std::string(
                                   "\x0c\x05\x00\x01\x03"
                                   "abc",
                                   8) +
                               "\x02";
  standin_->scriptInfo(12, cutShort.data(), static_cast<int>(cutShort.size()));
  const Report report = Run();
  EXPECT_EQ(report.At(Step::Info).Status, StepStatus::Ok);
  std::vector<short> lengths;
  for (int i = 0; i < standin_->infoCount(); ++i) {
    lengths.push_back(infoRecord_(i)->BufferLength);
  }
  EXPECT_EQ(lengths, (std::vector<short>{1024, 4096, 16384, 32767}));
  EXPECT_EQ(report.Database.ServerVersion, std::vector<std::string>{"abc"});
}

TEST_F(StandinRun, ReportsItemsThatAreNotAnsweredAsUnset) {
  const Report report = Run();
  ASSERT_EQ(standin_->infoCount(), 1);
  const StandinInfoRecord* record = infoRecord_(0);
  // The description's items, then the health's, then Firebird 4.0's, in the one call.
  ASSERT_EQ(record->ItemLength, 37);
  EXPECT_EQ(
      std::vector<unsigned char>(record->Items, record->Items + record->ItemLength),
      (std::vector<unsigned char>{12,  103, 4,   11,  32, 33,  14,  62,  111, 132, 101, 104, 105,
                                  106, 107, 124, 125, 52, 31,  63,  15,  61,  17,  18,  5,   6,
                                  7,   8,   102, 134, 53, 137, 140, 146, 131, 135, 136}));
  EXPECT_EQ(report.At(Step::Info).Status, StepStatus::Ok);
  EXPECT_EQ(report.Database.ServerVersion, std::vector<std::string>{"SI-V1.0 Stand-in"});
  EXPECT_FALSE(report.Database.FirebirdVersion.has_value());
  EXPECT_FALSE(report.Database.PageSize.has_value());
  EXPECT_FALSE(report.Database.Created.has_value());
}

TEST_F(StandinRun, ReportsTheOptionalCallsAsAbsent) {
  const Report report = Run();
  ASSERT_EQ(report.Library.Optional.size(), OptionalCallNames.size());
  for (const auto& [name, present] : report.Library.Optional) {
    EXPECT_FALSE(present) << name;
  }
  EXPECT_FALSE(report.Library.ClientVersion.has_value());
  EXPECT_FALSE(report.Library.Behind.has_value());
  ASSERT_TRUE(report.Library.Path.has_value());
  EXPECT_TRUE(std::filesystem::equivalent(*report.Library.Path, Library))
      << *report.Library.Path << " is not " << Library;
}

// The retries after a failed attach, counted by the stand-in: a client root whose settings
// leave room for each change the planner knows, and a first attach that fails with the codes
// of each case.
class StandinRetries : public StandinRun {
 protected:
  void SetUp() override {
    StandinRun::SetUp();
    root_ = std::filesystem::path(testing::TempDir()) / "standin-retries-root";
    std::filesystem::create_directories(root_);
    std::ofstream(root_ / "firebird.conf") << "AuthClient = Legacy_Auth\nWireCrypt = Disabled\n";
    SetEnvironmentSetting("FIREBIRD", root_.string().c_str());
  }
  void TearDown() override {
    RemoveEnvironmentSetting("FIREBIRD");
    std::filesystem::remove_all(root_);
    StandinRun::TearDown();
  }
  void Queue(const std::vector<std::int64_t>& codes) const {
    standin_->queueAttachCodes(codes.data(), static_cast<int>(codes.size()));
  }
  // The text of the configuration item (87) of attach `index`, empty when it has none.
  std::string ConfigOf(int index) const {
    const StandinAttachRecord* record = standin_->attachRecord(index);
    for (int at = 1; at + 1 < record->ParameterLength;) {
      const int length = record->Parameters[at + 1];
      if (record->Parameters[at] == isc_dpb_config) {
        return std::string(reinterpret_cast<const char*>(record->Parameters) + at + 2,
                           static_cast<std::size_t>(length));
      }
      at += 2 + length;
    }
    return {};
  }
  std::filesystem::path root_;
};

TEST_F(StandinRetries, AtMostThreeMoreAttachesEachWithOneSettingAndTheSameCredentials) {
  const std::vector<std::int64_t> codes = {client_codes::isc_miss_wirecrypt,
                                           client_codes::isc_connect_reject};
  for (int i = 0; i < 5; ++i) {
    Queue(codes);
  }
  const Report report = Run();
  ASSERT_EQ(standin_->attachCount(), 4) << "one attach and three retries";
  const StandinAttachRecord* first = standin_->attachRecord(0);
  EXPECT_EQ(ConfigOf(0), "");
  // The user and password items, before the connect timeout's 6 bytes.
  const std::string credentials(reinterpret_cast<const char*>(first->Parameters),
                                static_cast<std::size_t>(first->ParameterLength - 6));
  ASSERT_EQ(report.Retries.size(), 3u);
  for (int i = 1; i < 4; ++i) {
    const StandinAttachRecord* again = standin_->attachRecord(i);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(again->Parameters), credentials.size()),
              credentials)
        << "retry " << i << " sent other credentials";
    EXPECT_EQ(ConfigOf(i), report.Retries[i - 1].Config);
    EXPECT_FALSE(report.Retries[i - 1].Passed);
    EXPECT_EQ(report.Retries[i - 1].Codes, codes);
  }
  EXPECT_EQ(report.Retries[0].Config, "WireCrypt=Enabled");
  // The step's own messages and codes stay as the library gave them.
  EXPECT_EQ(report.At(Step::Attach).Codes, codes);
  EXPECT_EQ(ExitStatus(report), 4);
  ASSERT_TRUE(report.DiagnosisMilliseconds);
  std::int64_t retried = 0;
  for (const RetryResult& retry : report.Retries) {
    retried += retry.Milliseconds;
  }
  EXPECT_LE(retried, *report.DiagnosisMilliseconds);
  EXPECT_LE(*report.DiagnosisMilliseconds, 5 * 1000) << "beyond --timeout";
}

TEST_F(StandinRetries, NoneAfterARefusedPasswordAndNoneWithNoRetry) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> codes;
    bool noRetry;
  };
  const std::vector<Case> cases = {
      {"a refused password", {client_codes::isc_login}, false},
      {"a refused password among other codes",
       {client_codes::isc_connect_reject, client_codes::isc_login},
       false},
      {"--no-retry", {client_codes::isc_connect_reject}, true},
  };
  for (const Case& c : cases) {
    standin_->reset();
    Queue(c.codes);
    const Report report = RunOn(Library, recorder_, c.noRetry);
    EXPECT_EQ(standin_->attachCount(), 1) << c.what;
    EXPECT_TRUE(report.Retries.empty()) << c.what;
    EXPECT_EQ(ExitStatus(report), 4) << c.what;
  }
}

TEST_F(StandinRetries, ARetryThatPassesIsDetachedAtOnceAndEndsTheRetries) {
  Queue({client_codes::isc_connect_reject});
  Queue({});  // the first retry passes
  const Report report = Run();
  EXPECT_EQ(standin_->attachCount(), 2);
  EXPECT_EQ(standin_->detachCount(), 1) << "the retry's attachment was left open";
  ASSERT_EQ(report.Retries.size(), 1u);
  EXPECT_TRUE(report.Retries[0].Passed);
  EXPECT_EQ(report.Retries[0].Config, "WireCrypt=Enabled");
  ASSERT_FALSE(report.Diagnosis.empty());
  EXPECT_EQ(report.Diagnosis[0].Cause, "wire_crypt_mismatch");
  EXPECT_EQ(report.At(Step::Attach).Status, StepStatus::Failed) << "the step's result changed";
  EXPECT_EQ(ExitStatus(report), 4);
}

}  // namespace
