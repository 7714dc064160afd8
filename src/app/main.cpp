// Program entry: the application object, the main window and the message loop.
#include "app/Unit1.h"
#include "vcl/Forms.h"

int main() {
  Unit1::TakePasswordSetting();
  Vcl::TApplication application;
  Vcl::Application->Initialize();
  Vcl::Application->CreateForm(Unit1::Form1);
  Vcl::Application->Run();
  return 0;
}
