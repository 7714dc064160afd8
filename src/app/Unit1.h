// The main window: four buttons that run the database commands and a text box for what the
// database reports.
#pragma once

#include "interface/ConnectionValues.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace Unit1 {

class TForm1 : public Vcl::TForm {
 public:
  TForm1();

  Vcl::TButton* bAttachDb;
  Vcl::TButton* bStartTransaction;
  Vcl::TButton* Button1;
  Vcl::TMemo* Memo1;
  Vcl::TButton* Button2;

  // Loads the client library, then attaches to the database and stores its handle.
  void bAttachDbClick(Vcl::TObject* Sender);
  // Releases the client library once.
  void FormClose(Vcl::TObject* Sender, Vcl::TCloseAction& Action);
  // Starts a transaction on the stored attachment and stores its handle.
  void bStartTransactionClick(Vcl::TObject* Sender);
  // Shows the server's version and the database's site in the text box.
  void Button1Click(Vcl::TObject* Sender);
};

extern TForm1* Form1;

// Reads connection::DatabasePasswordSetting for every later attach command and takes it out of the
// process's environment (TakeStartupSetting), so that no program started later (Qt may start
// a message bus) inherits it and no listing of the process shows it. Called once at start-up,
// before the window layer starts anything; each call replaces what the previous one read.
void TakePasswordSetting();

}  // namespace Unit1
