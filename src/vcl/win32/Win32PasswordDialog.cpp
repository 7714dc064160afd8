// The Win32 backend's password prompt, built from an in-memory dialog template: a label, a
// masked field, OK and Cancel.
#include "vcl/win32/Win32PasswordDialog.h"

#include <vector>

// The layer's own names first: GDI's macros (DEFAULT_CHARSET) would otherwise take them.
#include "vcl/Graphics.h"

#include <windows.h>

#include "vcl/win32/Win32ModalScope.h"
#include "vcl/win32/Win32Session.h"
#include "vcl/win32/Win32WindowClasses.h"

namespace Vcl::Win32 {
namespace {

// An in-memory dialog template (DLGTEMPLATE followed by its items), laid out word by word.
class DialogTemplate {
 public:
  // Writes the header in the fixed order the dialog manager reads. `items` must equal the number
  // of Item calls that follow, and the font's size and name are present because DS_SETFONT is set.
  DialogTemplate(const std::string& caption, short width, short height, WORD items) {
    AlignToDword();
    Dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER);
    Dword(0);
    Word(items);
    Word(0);  // x
    Word(0);  // y
    Word(static_cast<WORD>(width));
    Word(static_cast<WORD>(height));
    Word(0);  // no menu
    Word(0);  // the standard dialog class
    Text(caption);
    Word(8);  // point size of the font
    Text("MS Sans Serif");
  }

  void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD atom,
            const std::string& text) {
    // Each item must start on a DWORD boundary, and the texts before it can leave an odd number of
    // words.
    AlignToDword();
    Dword(WS_CHILD | WS_VISIBLE | style);
    Dword(0);
    Word(static_cast<WORD>(x));
    Word(static_cast<WORD>(y));
    Word(static_cast<WORD>(cx));
    Word(static_cast<WORD>(cy));
    Word(id);
    // Marks the next word as a predefined class's atom instead of the start of a class name.
    Word(0xFFFF);
    Word(atom);
    Text(text);
    Word(0);  // no creation data
  }

  // The pointer holds only until the next Item call, which may move the buffer.
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void Word(WORD value) { words_.push_back(value); }
  void Dword(DWORD value) {
    // Low word first, as a DWORD lies in memory on Windows.
    Word(LOWORD(value));
    Word(HIWORD(value));
  }
  void AlignToDword() {
    // Five words, 10 bytes, are padded to six, 12 bytes.
    if (words_.size() % 2 != 0) {
      Word(0);
    }
  }
  // The first conversion only measures. The explicit size leaves out the terminator, so it is
  // added at the end: "OK" takes three words, and an empty text just the zero.
  void Text(const std::string& text) {
    const int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    for (const wchar_t c : wide) {
      Word(static_cast<WORD>(c));
    }
    Word(0);
  }

  std::vector<WORD> words_;
};

constexpr WORD ButtonAtom = 0x0080;
constexpr WORD EditAtom = 0x0081;
constexpr WORD StaticAtom = 0x0082;
// Differs from IDOK and IDCANCEL, which PasswordProc tells apart by the same kind of id.
constexpr WORD PasswordFieldId = 100;

struct PasswordAnswer {
  std::string value;
};

INT_PTR CALLBACK PasswordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      // lParam is the address of RunPasswordDialog's answer, kept for when OK is pressed.
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      SetFocus(GetDlgItem(dialog, PasswordFieldId));
      // FALSE keeps the focus just set; TRUE would let the system choose the control.
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        auto* answer = reinterpret_cast<PasswordAnswer*>(GetWindowLongPtrA(dialog, DWLP_USER));
        answer->value = WindowText(GetDlgItem(dialog, PasswordFieldId));
        // The field's copy of the secret goes before the dialog does.
        SetDlgItemTextA(dialog, PasswordFieldId, "");
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      // Esc and the title bar's close button arrive as IDCANCEL too.
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

bool RunPasswordDialog(const std::string& caption, const std::string& prompt, std::string& value) {
  DialogTemplate dialog(caption, 200, 70, 4);
  dialog.Item(SS_LEFT, 8, 8, 184, 10, static_cast<WORD>(-1), StaticAtom, prompt);
  dialog.Item(WS_BORDER | WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, 8, 22, 184, 12,
              PasswordFieldId, EditAtom, "");
  dialog.Item(WS_TABSTOP | BS_DEFPUSHBUTTON, 86, 46, 50, 14, IDOK, ButtonAtom, "OK");
  dialog.Item(WS_TABSTOP | BS_PUSHBUTTON, 142, 46, 50, 14, IDCANCEL, ButtonAtom, "Cancel");
  PasswordAnswer answer;
  INT_PTR result = 0;
  {
    // Made before the dialog exists, so the dialog is not among the windows it disables; the
    // block's end enables them again.
    ModalScope modal;
    result = DialogBoxIndirectParamA(Instance(), dialog.Get(), modal.Owner(), PasswordProc,
                                     reinterpret_cast<LPARAM>(&answer));
  }
  // A dialog that could not be made gives a result other than IDOK, so it counts as cancelled.
  const bool accepted = result == IDOK;
  if (accepted) {
    value = answer.value;
  }
  // SecureZeroMemory is used because the compiler may not drop it, as it could a plain clear of
  // memory about to be freed.
  SecureZeroMemory(answer.value.data(), answer.value.size());
  return accepted;
}

}  // namespace Vcl::Win32
