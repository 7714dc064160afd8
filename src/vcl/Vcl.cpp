// The portable part of the window layer: properties, ownership, event dispatch and the
// error box's rules. Every platform call goes through a peer made by the window backend.
#include <algorithm>
#include <stdexcept>

#include "sysutils/Exception.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/Peers.h"
#include "vcl/StdCtrls.h"

namespace Vcl {

// Gives controls, forms and the application object their behaviour on top of the peers. A setter
// keeps its value here and passes it on to the peer, while memo text is held by the peer alone.
// User actions come back from the backend through DoClick and DoClose, which run the program's
// handlers inside Application->Dispatch, so that an exception ends in an error box. The
// application object therefore has to exist before events arrive and must outlive its forms.
TApplication* Application = nullptr;

// ---- Controls --------------------------------------------------------------------------

TControl::TControl(std::unique_ptr<ControlPeer> peer, TForm* owner)
    : peer_(std::move(peer)), owner_(owner) {
  if (owner_ != nullptr) {
    owner_->Adopt(this);
  }
}

// Taking itself off the owner's list lets a control be deleted directly, without the form deleting
// it again later.
TControl::~TControl() {
  if (owner_ != nullptr) {
    owner_->Release(this);
  }
}

void TControl::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  peer_->SetBounds(left, top, width, height);
}

// One changed number can move a control past several others, so the form links its whole order
// anew.
void TControl::SetTabOrder(int tabOrder) {
  tabOrder_ = tabOrder;
  if (owner_ != nullptr) {
    owner_->UpdateTabOrder();
  }
}

// The peer is made before the base class is constructed, so the factory may keep the reference but
// must not call the button yet.
TButton::TButton(TForm& owner) : TControl(CreateButtonPeer(*this, owner), &owner) {}

ButtonPeer& TButton::peer() const { return static_cast<ButtonPeer&>(Peer()); }

void TButton::SetCaption(const std::string& caption) {
  caption_ = caption;
  peer().SetCaption(caption);
}

// Goes through the backend, so a press from code takes the same path to DoClick as one by the
// user.
void TButton::Click() { peer().Click(); }

void TButton::DoClick() {
  if (OnClick) {
    Application->Dispatch(this, [this] { OnClick(this); });
  }
}

// The memo's lines, kept in the control itself so that what the user types is included.
class TMemo::MemoLines : public TStrings {
 public:
  explicit MemoLines(TMemo& memo) : memo_(memo) {}

  void Clear() override { memo_.peer().SetText({}); }
  void Add(const std::string& line) override {
    // The line end is added after the line, so on an empty memo adding "a" and then "b" gives
    // "a\nb\n", two lines.
    memo_.peer().SetText(memo_.peer().Text() + line + "\n");
  }
  int Count() const override { return static_cast<int>(Split().size()); }
  std::string Strings(int index) const override {
    const std::vector<std::string> lines = Split();
    if (index < 0 || index >= static_cast<int>(lines.size())) {
      throw std::out_of_range("line index out of range");
    }
    return lines[static_cast<std::size_t>(index)];
  }
  // Every line gets CR LF, the last included: "a\nb" is returned as "a\r\nb\r\n", where
  // TMemo::Text gives "a\r\nb".
  std::string Text() const override {
    std::string text;
    for (const std::string& line : Split()) {
      text += line + "\r\n";
    }
    return text;
  }

 private:
  // A final line end ends the last line; it does not start another.
  std::vector<std::string> Split() const {
    const std::string text = memo_.peer().Text();
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Empty text yields no lines. "a\n\nb" yields "a", "" and "b"; for "a\n" start reaches the
    // size after the first line and the loop ends.
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      if (end == std::string::npos) {
        lines.push_back(text.substr(start));
        break;
      }
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  TMemo& memo_;
};

TMemo::TMemo(TForm& owner)
    : TControl(CreateMemoPeer(*this, owner), &owner), lines_(std::make_unique<MemoLines>(*this)) {}

TMemo::~TMemo() = default;

MemoPeer& TMemo::peer() const { return static_cast<MemoPeer&>(Peer()); }

std::string TMemo::Text() const {
  std::string text;
  for (const char c : peer().Text()) {
    if (c == '\n') {
      text += "\r\n";
    } else {
      text += c;
    }
  }
  return text;
}

void TMemo::SetText(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before LF is dropped; a lone CR stays in the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    }
    plain += text[i];
  }
  peer().SetText(plain);
}

// ---- Forms -----------------------------------------------------------------------------

TForm::TForm() : TControl(CreateFormPeer(*this), nullptr) {}

// Controls go before the form's own window, which holds theirs. Each is taken out of the list
// before it is destroyed, so that its own Release finds nothing left to do.
TForm::~TForm() {
  while (!controls_.empty()) {
    // Working from the back destroys the controls in the reverse order of their adoption.
    std::unique_ptr<TControl> last = std::move(controls_.back());
    controls_.pop_back();
  }
}

FormPeer& TForm::Peer() const { return static_cast<FormPeer&>(TControl::Peer()); }

void TForm::SetCaption(const std::string& caption) {
  caption_ = caption;
  Peer().SetCaption(caption);
}

void TForm::SetColor(TColor color) {
  color_ = color;
  Peer().SetColor(color);
}

void TForm::SetFont(const TFont& font) {
  font_ = font;
  Peer().SetFont(font);
}

void TForm::Show() { Peer().Show(); }
bool TForm::Visible() const { return Peer().Visible(); }
void TForm::Close() { Peer().Close(); }

void TForm::Adopt(TControl* control) { controls_.emplace_back(control); }

void TForm::Release(TControl* control) {
  const auto found = std::find_if(controls_.begin(), controls_.end(),
                                  [control](const auto& owned) { return owned.get() == control; });
  if (found != controls_.end()) {
    // The control is already being destroyed, so the pointer is given up first; erasing the entry
    // alone would delete it a second time.
    static_cast<void>(found->release());
    controls_.erase(found);
  }
}

// Controls with a negative number are left out, and equal numbers keep the order of adoption. With
// A=2, B=0, C=-1 and D=0 the peers are linked as B, D, A.
void TForm::UpdateTabOrder() {
  std::vector<TControl*> ordered;
  for (const auto& control : controls_) {
    if (control->TabOrder() >= 0) {
      ordered.push_back(control.get());
    }
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
  ControlPeer* previous = nullptr;
  for (TControl* control : ordered) {
    control->Peer().PlaceInTabOrderAfter(previous);
    previous = &control->Peer();
  }
}

TCloseAction TForm::DoClose() {
  // The main form's close ends the program; any other form is only hidden.
  TCloseAction action = TCloseAction::caHide;
  // Dispatch swallows exceptions, so this flag is how a failed OnClose shows: it stays false and
  // the form stays open.
  bool completed = false;
  Application->Dispatch(this, [&] {
    if (OnClose) {
      OnClose(this, action);
    }
    completed = true;
  });
  if (!completed) {
    return TCloseAction::caNone;
  }
  if (action != TCloseAction::caNone && Application->MainForm() == this) {
    Application->Terminate();
  }
  return action;
}

// ---- The application object -------------------------------------------------------------

TApplication::TApplication() : peer_(CreateApplicationPeer()) { Application = this; }

TApplication::~TApplication() {
  // Forms go while the peer still exists, because their own peers may need the platform's
  // application object until they are gone.
  forms_.clear();
  peer_.reset();
  Application = nullptr;
}

void TApplication::Initialize() {
  peer_->Initialize();
  // The path is asked for only after the peer is initialised; the title is kept for later error
  // boxes.
  title_ = ApplicationTitleFromPath(peer_->ExecutablePath());
  peer_->SetTitle(title_);
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form) {
  if (mainForm_ == nullptr) {
    // The first form adopted becomes the main form. Its address is taken before the move below
    // empties `form`.
    mainForm_ = form.get();
  }
  forms_.push_back(std::move(form));
}

void TApplication::Run() {
  if (mainForm_ == nullptr) {
    return;
  }
  mainForm_->Show();
  peer_->Run();
}

void TApplication::Terminate() { peer_->Quit(); }

void TApplication::Dispatch(TObject* sender, const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    HandleException(sender);
  }
}

void TApplication::HandleException(TObject*) {
  try {
    // Rethrows the exception being handled to sort it by type, so this must be called from within
    // a catch block; elsewhere it would end the program.
    throw;
  } catch (const Exception& error) {
    ShowException(error.Message());
  } catch (const std::exception& error) {
    ShowException(error.what());
  } catch (...) {
    ShowException("An unknown error occurred");
  }
}

void TApplication::ShowException(const std::string& message) {
  peer_->ShowErrorBox(ErrorBoxText(message), title_);
}

std::string ErrorBoxText(const std::string& message) {
  // Adds a full stop when the last byte is above '.', as letters and digits are: "Failed" becomes
  // "Failed.", while "Failed." and "Failed!" stay as they are. The cast makes bytes from 0x80 up
  // count as above it even where char is signed.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
    return message + ".";
  }
  return message;
}

std::string ApplicationTitleFromPath(const std::string& executablePath) {
  const std::size_t slash = executablePath.find_last_of("/\\");
  std::string name = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
  // Cuts at the first dot, not the last: "/opt/DEMO.v2.exe" gives "DEMO", which the loop below
  // turns into "Demo". The first character keeps its case, and only ASCII letters change.
  name = name.substr(0, name.find('.'));
  for (std::size_t i = 1; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') {
      name[i] = static_cast<char>(c - 'A' + 'a');
    }
  }
  return name;
}

// ---- Dialogs -----------------------------------------------------------------------------

bool PasswordQuery(const std::string& caption, const std::string& prompt, std::string& value) {
  return Application->Peer().QueryPassword(caption, prompt, value);
}

}  // namespace Vcl
