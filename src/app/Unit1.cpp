// The main window's design and its event handlers.
#include "app/Unit1.h"

#include <optional>
#include <string>

#include "dbroutines/ConnectionState.h"
#include "dbroutines/DbRoutines.h"
#include "ibprocs/ibprocs.h"
#include "platform/StartupSetting.h"
#include "sysutils/Exception.h"
#include "vcl/Dialogs.h"

namespace Unit1 {

TForm1* Form1 = nullptr;

namespace {

// The password setting as read at start-up; no value when it was not set.
std::optional<std::string> PasswordSetting;

Vcl::TButton* MakeButton(TForm1& form, int left, int top, const char* caption, int tabOrder,
                         void (TForm1::*handler)(Vcl::TObject*)) {
  auto* button = new Vcl::TButton(form);  // owned by the form from here on
  button->SetBounds(left, top, 185, 25);
  button->SetCaption(caption);
  button->SetTabOrder(tabOrder);
  button->OnClick = [&form, handler](Vcl::TObject* sender) { (form.*handler)(sender); };
  return button;
}

// Commands other than attach call entry points that a load may have left null: all of them
// before the first load that found a library; after a load that stopped at a missing name,
// that row, and the later rows that no earlier load filled. A load that found no library
// touches none of them: each keeps what an earlier load left, null or an address. Any of them
// null: the command reports that the library is not loaded instead of calling a null address.
// A load that stopped at a later row leaves these rows resolved and the library loaded, so the
// command then calls into it.
template <typename... Fn>
void RequireLoaded(Fn... entryPoints) {
  if (((entryPoints == nullptr) || ...)) {
    throw Exception("The client library is not loaded. \"Attach Database From Api\" loads it.");
  }
}

// The password from the setting read at start-up, or else from the user. Returns false when
// the user cancels.
bool ReadPassword(std::string& password) {
  if (PasswordSetting.has_value()) {
    password = *PasswordSetting;
    return true;
  }
  return Vcl::PasswordQuery("Attach Database",
                            std::string("Password for ") + connection::UserName + ":", password);
}

}  // namespace

void TakePasswordSetting() {
  PasswordSetting = platform::TakeStartupSetting(connection::DatabasePasswordSetting);
}

TForm1::TForm1() {
  SetCaption("Form1");
  SetBounds(112, 129, 459, 281);
  SetColor(Vcl::TColor::clBtnFace);
  SetFont({"MS Sans Serif", -11, Vcl::TFontCharset::DEFAULT_CHARSET, Vcl::TColor::clWindowText});
  OnClose = [this](Vcl::TObject* sender, Vcl::TCloseAction& action) { FormClose(sender, action); };

  bAttachDb = MakeButton(*this, 32, 8, "Attach Database From Api", 0, &TForm1::bAttachDbClick);
  bStartTransaction =
      MakeButton(*this, 32, 40, "Start Transaction ", 1, &TForm1::bStartTransactionClick);
  Button1 = MakeButton(*this, 232, 8, "Get Database Info", 2, &TForm1::Button1Click);
  Memo1 = new Vcl::TMemo(*this);
  Memo1->SetBounds(232, 40, 185, 89);
  Memo1->SetTabOrder(3);
  Memo1->SetText("\r\n");
  Button2 = MakeButton(*this, 32, 80, "eXecute query", 4, &TForm1::bStartTransactionClick);
}

void TForm1::bAttachDbClick(Vcl::TObject*) {
  ibprocs::LoadClientLibrary();
  std::string password;
  if (!ReadPassword(password)) {
    return;
  }
  dbroutines::DatabaseHandle =
      dbroutines::AttachDatabase(connection::DatabasePath, connection::UserName, password);
}

void TForm1::FormClose(Vcl::TObject*, Vcl::TCloseAction&) { ibprocs::FreeClientLibrary(); }

void TForm1::bStartTransactionClick(Vcl::TObject*) {
  RequireLoaded(ibprocs::isc_start_multiple, ibprocs::isc_interprete);
  dbroutines::TransactionBlock = {&dbroutines::DatabaseHandle, 0, nullptr};
  dbroutines::TransactionHandle = dbroutines::StartTransaction(&dbroutines::TransactionBlock);
}

void TForm1::Button1Click(Vcl::TObject*) {
  RequireLoaded(ibprocs::isc_database_info, ibprocs::isc_interprete);
  Memo1->Lines().Clear();
  Memo1->Lines().Add("Version:" + dbroutines::GetDatabaseVersion());
  Memo1->Lines().Add("Site:" + dbroutines::GetDatabaseSite());
}

}  // namespace Unit1
