// Drives the program's window as a user would, on whichever window backend the build uses:
// presses buttons, answers the modal boxes they open, closes the window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

// What an error box showed.
struct ErrorBoxSeen {
  std::string text;
  std::string title;
  bool errorIcon = false;
  std::vector<std::string> buttons;
  bool applicationModal = false;
};

// What happened while a pressed button's handler ran.
struct PressOutcome {
  std::vector<ErrorBoxSeen> errorBoxes;  // each was dismissed with OK
  int passwordPrompts = 0;
  bool promptMasked = true;  // every prompt hid what was typed
};

// Presses `button`. Each error box that opens is read and dismissed with OK; each password
// prompt is answered with `password`, or cancelled when none is given.
PressOutcome Press(Vcl::TButton& button, const std::optional<std::string>& password = {});

// Runs the application's message loop (Application->Run()) with `script` run from inside it
// once the main form is shown; returns when the loop has ended.
void RunApplicationWith(const std::function<void()>& script);

// Closes `form` as its close button does.
void CloseByUser(Vcl::TForm& form);

// True when the form is shown and takes input.
bool IsUsable(const Vcl::TForm& form);
