// The program's window end to end, through the window layer and the stand-in client library
// found by its bare name. Each suite runs in a process of its own with one library set-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/Unit1.h"
#include "dbroutines/ConnectionState.h"
#include "dbroutines/DbRoutines.h"
#include "ibprocs/ibprocs.h"
#include "interface/ClientCodes.h"
#include "sysutils/Exception.h"
#include "tests/app/WindowDriver.h"
#include "tests/support/ApplicationEnvironment.h"
#include "tests/support/EnvironmentSetting.h"
#include "tests/support/ModuleProbe.h"
#include "tests/support/StandinAccess.h"

namespace {

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

const std::string PasswordSetting = "setting-password";

std::string NotLoadedText() {
  return "The client library is not loaded. \"Attach Database From Api\" loads it.";
}

std::string Texts(const PressOutcome& outcome) {
  std::string texts;
  for (const ErrorBoxSeen& box : outcome.errorBoxes) {
    texts += "[" + box.text + "]";
  }
  return texts;
}

// A fresh window and connection state for every test.
class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    dbroutines::DatabaseHandle = 0;
    dbroutines::TransactionHandle = 0;
    dbroutines::TransactionBlock = {};
    SetEnvironmentSetting(connection::DatabasePasswordSetting, PasswordSetting.c_str());
    Unit1::TakePasswordSetting();
    form_ = std::make_unique<Unit1::TForm1>();
    form_->Show();
  }
  void TearDown() override { form_.reset(); }

  Unit1::TForm1& form() { return *form_; }

  // Presses `button` and expects exactly one error box; returns its text.
  std::string PressExpectingError(Vcl::TButton& button) {
    const PressOutcome outcome = Press(button);
    EXPECT_EQ(outcome.errorBoxes.size(), 1u) << "boxes: " << Texts(outcome);
    return outcome.errorBoxes.empty() ? std::string() : outcome.errorBoxes.front().text;
  }

  void PressExpectingNoError(Vcl::TButton& button) {
    const PressOutcome outcome = Press(button);
    EXPECT_TRUE(outcome.errorBoxes.empty()) << "unexpected boxes: " << Texts(outcome);
  }

 private:
  std::unique_ptr<Unit1::TForm1> form_;
};

// ---- With the complete stand-in -----------------------------------------------------------

class Commands : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    module_ = LoadLibraryA("gds32.dll");
    ASSERT_NE(module_, nullptr);
    standin_ = std::make_unique<StandinAccess>(module_);
    standin().reset();
  }
  void TearDown() override {
    WindowTest::TearDown();
    FreeLibrary(module_);
  }

  const StandinAccess& standin() const { return *standin_; }

  void ScriptInfo(unsigned char item, const std::string& answer) const {
    standin().scriptInfo(item, answer.data(), static_cast<int>(answer.size()));
  }

  // Scripts the version and the site text as the library answers them.
  void ScriptVersionAndSite(const std::string& version, const std::string& site) const {
    ScriptInfo(isc_info_version, StandinInfoAnswer(isc_info_version, {version}));
    ScriptInfo(isc_info_db_id, StandinInfoAnswer(isc_info_db_id, {"/db/employee.gdb", site}));
  }

  std::string SentPassword(int attach) const {
    const StandinAttachRecord& call = *standin().attachRecord(attach);
    const std::size_t userLength = call.Parameters[2];
    const std::size_t passwordLength = call.Parameters[4 + userLength];
    return std::string(reinterpret_cast<const char*>(call.Parameters) + 5 + userLength,
                       passwordLength);
  }

 private:
  HMODULE module_ = nullptr;
  std::unique_ptr<StandinAccess> standin_;
};

TEST_F(Commands, AttachSendsTheFixedPathUserAndThePasswordSetting) {
  PressExpectingNoError(*form().bAttachDb);
  ASSERT_EQ(standin().attachCount(), 1);
  const StandinAttachRecord& call = *standin().attachRecord(0);
  EXPECT_STREQ(call.Name, "d:\\InterBase Corp\\InterBase\\examples\\database\\employee.gdb");
  EXPECT_EQ(call.NameLength, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(call.Parameters) + 3, 6), "sysdba");
  EXPECT_EQ(SentPassword(0), PasswordSetting);
  EXPECT_NE(dbroutines::DatabaseHandle, 0u) << "the new handle is stored";
}

TEST_F(Commands, BothStartButtonsStartATransactionOnTheStoredHandle) {
  PressExpectingNoError(*form().bAttachDb);
  isc_tr_handle previous = 0;
  int starts = 0;
  for (Vcl::TButton* button : {form().bStartTransaction, form().Button2}) {
    SCOPED_TRACE(button->Caption());
    PressExpectingNoError(*button);
    ASSERT_EQ(standin().startCount(), ++starts);
    const StandinStartRecord& call = *standin().startRecord(starts - 1);
    EXPECT_EQ(call.Count, 1);
    EXPECT_EQ(call.BlockDatabaseHandleAddress, &dbroutines::DatabaseHandle);
    EXPECT_EQ(call.BlockDatabaseHandle, dbroutines::DatabaseHandle);
    EXPECT_EQ(call.BlockParameterLength, 0);
    EXPECT_EQ(call.BlockParameters, nullptr);
    EXPECT_NE(dbroutines::TransactionHandle, 0u);
    EXPECT_NE(dbroutines::TransactionHandle, previous) << "each start stores its new handle";
    previous = dbroutines::TransactionHandle;
  }
  EXPECT_EQ(standin().attachCount(), 1) << "\"eXecute query\" runs no statement";
}

TEST_F(Commands, GetDatabaseInfoShowsExactlyTheLastRunsTwoLines) {
  EXPECT_EQ(form().Memo1->Text(), "\r\n") << "one empty line at start";
  PressExpectingNoError(*form().bAttachDb);
  ScriptVersionAndSite("LI-V6.3.11 Firebird 3.0", "dbhost");
  PressExpectingNoError(*form().Button1);
  EXPECT_EQ(form().Memo1->Text(), "Version:LI-V6.3.11 Firebird 3.0\r\nSite:dbhost\r\n");

  ScriptVersionAndSite("V2", "host2");
  PressExpectingNoError(*form().Button1);
  EXPECT_EQ(form().Memo1->Text(), "Version:V2\r\nSite:host2\r\n");
  EXPECT_EQ(form().Memo1->Lines().Count(), 2);
}

TEST_F(Commands, FailedQueriesKeepWhatWasShownBefore) {
  PressExpectingNoError(*form().bAttachDb);
  ScriptVersionAndSite("V1", "host1");
  standin().scriptInfoResult(isc_info_db_id, client_codes::isc_io_error);
  standin().Message("site unknown");
  EXPECT_EQ(PressExpectingError(*form().Button1), "site unknown.");
  EXPECT_EQ(form().Memo1->Text(), "Version:V1\r\n") << "the version line stays";

  standin().scriptInfoResult(isc_info_version, client_codes::isc_io_error);
  standin().Message("version unknown");
  EXPECT_EQ(PressExpectingError(*form().Button1), "version unknown.");
  EXPECT_EQ(form().Memo1->Text(), "") << "the text box was cleared before the failure";
}

TEST_F(Commands, ErrorBoxShowsTheLibrarysTextAndTheWindowGoesOn) {
  standin().scriptResult(StandinAttach, client_codes::isc_io_error);
  standin().Message("I/O error during \"open\" operation for file \"employee.gdb\"");
  standin().Message("No such file or directory");
  dbroutines::DatabaseHandle = 0;

  const PressOutcome outcome = Press(*form().bAttachDb);
  ASSERT_EQ(outcome.errorBoxes.size(), 1u) << Texts(outcome);
  const ErrorBoxSeen& box = outcome.errorBoxes.front();
  EXPECT_EQ(box.text,
            "I/O error during \"open\" operation for file \"employee.gdb\"\r\n"
            "No such file or directory.");
  EXPECT_EQ(box.title, "window_test") << "the title comes from the program's file name";
  EXPECT_TRUE(box.errorIcon);
  EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
  EXPECT_TRUE(box.applicationModal) << "no window of the program may take input under it";
  EXPECT_EQ(dbroutines::DatabaseHandle, 0u);

  EXPECT_TRUE(IsUsable(form())) << "the window stays open and takes input";
  standin().scriptResult(StandinAttach, 0);
  PressExpectingNoError(*form().bAttachDb);
  EXPECT_NE(dbroutines::DatabaseHandle, 0u);
}

TEST_F(Commands, StartBeforeAnyAttachShowsTheLibrarysText) {
  standin().scriptResult(StandinAttach, client_codes::isc_io_error);
  standin().Message("attach refused");
  EXPECT_EQ(PressExpectingError(*form().bAttachDb), "attach refused.");
  dbroutines::TransactionHandle = 0x42;
  EXPECT_EQ(PressExpectingError(*form().bStartTransaction),
            "invalid database handle (no active connection)")
      << "the library is loaded, so the library itself refuses handle 0";
  EXPECT_EQ(dbroutines::TransactionHandle, 0x42u);
}

TEST_F(Commands, PasswordIsAskedForWhenTheSettingIsAbsent) {
  RemoveEnvironmentSetting(connection::DatabasePasswordSetting);
  Unit1::TakePasswordSetting();
  const PressOutcome answered = Press(*form().bAttachDb, std::string("typed password"));
  EXPECT_EQ(answered.passwordPrompts, 1);
  EXPECT_TRUE(answered.promptMasked);
  EXPECT_TRUE(answered.errorBoxes.empty()) << Texts(answered);
  ASSERT_EQ(standin().attachCount(), 1);
  EXPECT_EQ(SentPassword(0), "typed password");
  const isc_db_handle attached = dbroutines::DatabaseHandle;
  EXPECT_NE(attached, 0u);

  const PressOutcome cancelled = Press(*form().bAttachDb);
  EXPECT_EQ(cancelled.passwordPrompts, 1);
  EXPECT_TRUE(cancelled.errorBoxes.empty()) << "Cancel is no error: " << Texts(cancelled);
  EXPECT_EQ(standin().attachCount(), 1) << "Cancel attaches nothing";
  EXPECT_EQ(dbroutines::DatabaseHandle, attached);
}

TEST_F(Commands, AFormatterThatNeverEndsStillGivesTheBoxABoundedText) {
  standin().scriptResult(StandinAttach, client_codes::isc_io_error);
  standin().Message("the same message again and again");
  standin().scriptInterpreteEndless(1);
  EXPECT_EQ(PressExpectingError(*form().bAttachDb),
            std::string("the same message again and again\r\n") + dbroutines::StatusTextLeftOutLine)
      << "the left-out line ends in \")\", so no \".\" is added";
  EXPECT_TRUE(IsUsable(form()));
}

// The "." rule of the error box, through a handler that raises the case's text.
struct DotCase {
  const char* name;
  std::string message;
  std::string shown;
};

void PrintTo(const DotCase& c, std::ostream* os) { *os << c.name; }

class ErrorBoxDot : public WindowTest, public testing::WithParamInterface<DotCase> {};

TEST_P(ErrorBoxDot, AppendsADotOnlyAfterCharactersAboveIt) {
  Vcl::TButton& button = *form().Button1;
  const std::string message = GetParam().message;
  button.OnClick = [message](Vcl::TObject*) { throw Exception(message); };
  EXPECT_EQ(PressExpectingError(button), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorBoxDot,
    testing::Values(DotCase{"Letter", "Failed to lookup isc_free", "Failed to lookup isc_free."},
                    DotCase{"Digit", "error 42", "error 42."}, DotCase{"Colon", "at:", "at:."},
                    DotCase{"Slash", "a/", "a/."}, DotCase{"Question", "why?", "why?."},
                    DotCase{"Dot", "done.", "done."}, DotCase{"Parenthesis", "(x)", "(x)"},
                    DotCase{"Bang", "stop!", "stop!"}, DotCase{"Blank", "a ", "a "},
                    DotCase{"LineEnd", "A\r\nB\r\n", "A\r\nB\r\n"}, DotCase{"Comma", "a,", "a,"},
                    DotCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<DotCase>& p) { return p.param.name; });

// ---- No library at first, then one where the loader looks -------------------------------

class MissingLibrary : public WindowTest {
 protected:
  void TearDown() override {
    WindowTest::TearDown();
    // Windows cannot remove a library that is loaded; the test's one successful load goes.
    if (IsModuleLoaded("gds32.dll")) {
      ibprocs::FreeClientLibrary();
    }
    std::filesystem::remove(Appearing());
  }
  static std::filesystem::path Appearing() {
    return std::filesystem::path(APPEARING_LIBRARY_DIR) / "gds32.dll";
  }
};

TEST_F(MissingLibrary, CommandsBeforeAnyLoadSayTheLibraryIsNotLoaded) {
  form().Memo1->SetText("kept\r\n");
  EXPECT_EQ(PressExpectingError(*form().bStartTransaction), NotLoadedText());
  EXPECT_EQ(PressExpectingError(*form().Button2), NotLoadedText());
  EXPECT_EQ(PressExpectingError(*form().Button1), NotLoadedText());
  EXPECT_EQ(form().Memo1->Text(), "kept\r\n");
}

TEST_F(MissingLibrary, AttachReportsTheLoadAndTriesAgainNextTime) {
  EXPECT_EQ(PressExpectingError(*form().bAttachDb), "Unable to load gds32.dll.");
  EXPECT_EQ(PressExpectingError(*form().Button1), NotLoadedText());
  EXPECT_TRUE(IsUsable(form()));

  std::filesystem::copy_file(std::filesystem::path(STANDIN_DIR) / "complete" / "gds32.dll",
                             Appearing(), std::filesystem::copy_options::overwrite_existing);
  PressExpectingNoError(*form().bAttachDb);
  EXPECT_NE(dbroutines::DatabaseHandle, 0u) << "the second attach loaded the library that appeared";
}

// ---- A library that lacks isc_free --------------------------------------------------------

class MissingName : public WindowTest {};

TEST_F(MissingName, IsReportedAndLeavesTheCommandsUnloaded) {
  EXPECT_EQ(PressExpectingError(*form().bAttachDb), "Failed to lookup isc_free.");
  EXPECT_EQ(PressExpectingError(*form().bStartTransaction), NotLoadedText());
  EXPECT_EQ(PressExpectingError(*form().Button1), NotLoadedText());
}

// ---- A library that lacks only isc_close_blob, row 25 of the lookup ------------------------

class LateMissingName : public WindowTest {};

TEST_F(LateMissingName, LeavesTheEarlierRowsResolvedAndTheCommandsCallTheLibrary) {
  EXPECT_EQ(PressExpectingError(*form().bAttachDb), "Failed to lookup isc_close_blob.");
  EXPECT_EQ(dbroutines::DatabaseHandle, 0u) << "the failed load attached nothing";
  // The library stays loaded with rows 1 to 24 resolved: the library itself answers.
  EXPECT_EQ(PressExpectingError(*form().bStartTransaction),
            "invalid database handle (no active connection)");
  EXPECT_EQ(PressExpectingError(*form().Button1), "invalid database handle (no active connection)");
  EXPECT_EQ(form().Memo1->Text(), "") << "the text box was cleared before the query failed";
}

// ---- The program's lifetime: the message loop, two loads, one release ----------------------

class Lifetime : public testing::Test {
 protected:
  void SetUp() override {
    SetEnvironmentSetting(connection::DatabasePasswordSetting, PasswordSetting.c_str());
    Unit1::TakePasswordSetting();
  }
};

TEST_F(Lifetime, AttachTwiceThenCloseReleasesOneLoadAndEndsTheLoop) {
  Vcl::Application->CreateForm(Unit1::Form1);
  ASSERT_EQ(Vcl::Application->MainForm(), Unit1::Form1);
  int boxes = -1;
  RunApplicationWith([&] {
    boxes = static_cast<int>(Press(*Unit1::Form1->bAttachDb).errorBoxes.size() +
                             Press(*Unit1::Form1->bAttachDb).errorBoxes.size());
    CloseByUser(*Unit1::Form1);
  });
  EXPECT_EQ(boxes, 0);
  EXPECT_FALSE(Unit1::Form1->Visible());
  ASSERT_NE(ibprocs::ClientLibraryHandle, nullptr);
  EXPECT_TRUE(IsModuleLoaded("gds32.dll")) << "closing released one of the two loads only";
  FreeLibrary(ibprocs::ClientLibraryHandle);
  EXPECT_FALSE(IsModuleLoaded("gds32.dll")) << "closing released exactly one load";
}

// Controls whose construction throws once the layer's part of them is made, as a failed
// allocation in a control's own constructor would.
class ButtonThatFails : public Vcl::TButton {
 public:
  explicit ButtonThatFails(Vcl::TForm& owner) : TButton(owner) {
    throw std::runtime_error("button construction failed");
  }
};
class MemoThatFails : public Vcl::TMemo {
 public:
  explicit MemoThatFails(Vcl::TForm& owner) : TMemo(owner) {
    throw std::runtime_error("memo construction failed");
  }
};

TEST_F(Lifetime, AControlWhoseConstructionThrowsIsNotLeftInItsForm) {
  Vcl::TForm form;
  auto* kept = new Vcl::TButton(form);  // owned by the form
  EXPECT_THROW(new ButtonThatFails(form), std::runtime_error);
  EXPECT_THROW(new MemoThatFails(form), std::runtime_error);
  ASSERT_EQ(form.ControlCount(), 1) << "the form still holds a control that was never made";
  EXPECT_EQ(&form.Controls(0), kept);
  // Laying out the Tab order reads every control the form holds.
  kept->SetTabOrder(0);
  EXPECT_EQ(kept->TabOrder(), 0);
}  // the form destroys the one control it holds, once

class NeverLoaded : public Lifetime {};

TEST_F(NeverLoaded, CloseReleasesNothingAndReportsNothing) {
  Unit1::TForm1 form;
  form.Show();
  CloseByUser(form);
  EXPECT_FALSE(form.Visible());
  EXPECT_EQ(ibprocs::ClientLibraryHandle, nullptr);
  EXPECT_FALSE(IsModuleLoaded("gds32.dll"));
}

}  // namespace
