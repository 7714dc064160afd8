// The Qt 6 Widgets backend of the window layer.
#include <QApplication>
#include <QCloseEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "vcl/Forms.h"
#include "vcl/Peers.h"
#include "vcl/StdCtrls.h"
#include "vcl/qt/QtAccess.h"
#include "vcl/qt/QtStartup.h"

namespace Vcl {
namespace {

QString FromLocal(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToLocal(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Every Qt peer shows itself in one widget.
struct QtPeer {
  virtual ~QtPeer() = default;
  virtual QWidget* Widget() const = 0;
};

QWidget* ParentWidget(TForm& owner) { return WidgetOf(owner); }

void PlaceAfter(QWidget* widget, ControlPeer* previous) {
  if (auto* before = dynamic_cast<QtPeer*>(previous)) {
    QWidget::setTabOrder(before->Widget(), widget);
  }
}

// ---- Form --------------------------------------------------------------------------------

class FormWidget : public QWidget {
 public:
  explicit FormWidget(TForm& form) : form_(form) {}

  // The stored size is the outer size; Qt sizes the client area, so the frame that a window
  // manager draws, known once the window is shown, is taken off.
  void ApplyOuterGeometry() {
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    const int frameWidth = frame.width() - client.width();
    const int frameHeight = frame.height() - client.height();
    resize(std::max(outer_.width() - frameWidth, 0), std::max(outer_.height() - frameHeight, 0));
  }

  void SetOuter(const QRect& outer) {
    outer_ = outer;
    move(outer.topLeft());
    ApplyOuterGeometry();
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (form_.DoClose() == TCloseAction::caNone) {
      event->ignore();
    } else {
      event->accept();
    }
  }

  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    ApplyOuterGeometry();
  }

  // A window manager adds its frame some time after the window is shown; the first time the
  // frame is seen, the client area is made smaller by it once.
  bool event(QEvent* event) override {
    const bool handled = QWidget::event(event);
    if (!frameSeen_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        frameGeometry().size() != size()) {
      frameSeen_ = true;
      ApplyOuterGeometry();
    }
    return handled;
  }

 private:
  TForm& form_;
  QRect outer_;
  bool frameSeen_ = false;
};

class QtFormPeer : public FormPeer, public QtPeer {
 public:
  explicit QtFormPeer(TForm& form) : widget_(new FormWidget(form)) {}
  ~QtFormPeer() override { delete widget_; }

  QWidget* Widget() const override { return widget_; }

  void SetBounds(int left, int top, int width, int height) override {
    widget_->SetOuter(QRect(left, top, width, height));
  }
  void PlaceInTabOrderAfter(ControlPeer*) override {}
  void SetCaption(const std::string& caption) override {
    widget_->setWindowTitle(FromLocal(caption));
  }
  void SetColor(TColor color) override {
    QPalette palette = widget_->palette();
    const QPalette::ColorRole role = color == TColor::clBtnFace  ? QPalette::Button
                                     : color == TColor::clWindow ? QPalette::Base
                                                                 : QPalette::WindowText;
    palette.setColor(QPalette::Window, palette.color(role));
    widget_->setPalette(palette);
    widget_->setAutoFillBackground(true);
  }
  void SetFont(const TFont& font) override {
    // Qt's font matching picks the font system's substitute when the face is missing.
    QFont qfont(FromLocal(font.Name));
    qfont.setPixelSize(std::max(font.Height < 0 ? -font.Height : font.Height, 1));
    widget_->setFont(qfont);
  }
  void Show() override {
    widget_->show();
    widget_->ApplyOuterGeometry();
  }
  bool Visible() const override { return widget_->isVisible(); }
  void Close() override { widget_->close(); }

 private:
  FormWidget* widget_;
};

// ---- Button ------------------------------------------------------------------------------

class QtButtonPeer : public ButtonPeer, public QtPeer {
 public:
  QtButtonPeer(TButton& button, TForm& owner) : widget_(new QPushButton(ParentWidget(owner))) {
    widget_->setAutoDefault(false);
    QObject::connect(widget_, &QPushButton::clicked, [&button] { button.DoClick(); });
  }
  ~QtButtonPeer() override { delete widget_; }

  QWidget* Widget() const override { return widget_; }
  void SetBounds(int left, int top, int width, int height) override {
    widget_->setGeometry(left, top, width, height);
  }
  void PlaceInTabOrderAfter(ControlPeer* previous) override { PlaceAfter(widget_, previous); }
  void SetCaption(const std::string& caption) override { widget_->setText(FromLocal(caption)); }
  void Click() override { widget_->click(); }

 private:
  QPointer<QPushButton> widget_;
};

// ---- Memo --------------------------------------------------------------------------------

class QtMemoPeer : public MemoPeer, public QtPeer {
 public:
  QtMemoPeer(TMemo&, TForm& owner) : widget_(new QPlainTextEdit(ParentWidget(owner))) {
    widget_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    widget_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    widget_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves to the next control, as in the other text boxes of the desktop.
    widget_->setTabChangesFocus(true);
  }
  ~QtMemoPeer() override { delete widget_; }

  QWidget* Widget() const override { return widget_; }
  void SetBounds(int left, int top, int width, int height) override {
    widget_->setGeometry(left, top, width, height);
  }
  void PlaceInTabOrderAfter(ControlPeer* previous) override { PlaceAfter(widget_, previous); }
  std::string Text() const override { return ToLocal(widget_->toPlainText()); }
  void SetText(const std::string& text) override { widget_->setPlainText(FromLocal(text)); }

 private:
  QPointer<QPlainTextEdit> widget_;
};

// ---- Application -------------------------------------------------------------------------

class QtApplicationPeer : public ApplicationPeer {
 public:
  void Initialize() override {
    if (QApplication::instance() != nullptr) {
      return;
    }
    RequireDisplay();
    // SIGINT and SIGTERM end the session as a desktop's logout does: the message loop ends
    // without closing the main form, and the library is released with the process, whose
    // normal exit lets the client library shut its engine down. Taken before Qt or the client
    // library start a thread, so that no handler of theirs (the embedded engine installs its
    // own at the first attach) ever sees them.
    TakeEndOfSessionSignals([] {
      // Ends every running loop, a modal box's too; a loop started afterwards returns at once.
      QCoreApplication::exit(0);
    });
    // The program reads no command line: Qt gets the program's name and nothing else.
    static char name[] = "ibapitest";
    static char* argv[] = {name, nullptr};
    static int argc = 1;
    application_ = std::make_unique<QApplication>(argc, argv);
    // The main form's close ends the loop through Terminate, not Qt's last-window rule.
    QApplication::setQuitOnLastWindowClosed(false);
  }

  std::string ExecutablePath() const override {
    return ToLocal(QCoreApplication::applicationFilePath());
  }

  // Qt has no application window; the error boxes take the title from the layer.
  void SetTitle(const std::string&) override {}

  ~QtApplicationPeer() override {
    if (application_ != nullptr) {
      StopEndOfSessionDelivery();
    }
  }

  void Run() override { QApplication::exec(); }
  void Quit() override { QCoreApplication::quit(); }

  void ShowErrorBox(const std::string& text, const std::string& title) override {
    const QPointer<QWidget> previouslyActive = QApplication::activeWindow();
    QMessageBox box(QMessageBox::Critical, FromLocal(title), FromLocal(text), QMessageBox::Ok,
                    previouslyActive);
    // The library's words are shown as plain text, never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    Reactivate(previouslyActive);
  }

  bool QueryPassword(const std::string& caption, const std::string& prompt,
                     std::string& value) override {
    const QPointer<QWidget> previouslyActive = QApplication::activeWindow();
    QInputDialog dialog(previouslyActive);
    dialog.setWindowTitle(FromLocal(caption));
    dialog.setLabelText(FromLocal(prompt));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setWindowModality(Qt::ApplicationModal);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (accepted) {
      value = ToLocal(dialog.textValue());
    }
    Reactivate(previouslyActive);
    return accepted;
  }

 private:
  // Not every platform gives activation back to the window a modal box came from.
  static void Reactivate(const QPointer<QWidget>& window) {
    if (window != nullptr && window->isVisible()) {
      window->activateWindow();
    }
  }

  std::unique_ptr<QApplication> application_;
};

}  // namespace

QWidget* WidgetOf(const TControl& control) {
  const auto* peer = dynamic_cast<const QtPeer*>(&control.Peer());
  return peer != nullptr ? peer->Widget() : nullptr;
}

std::unique_ptr<ApplicationPeer> CreateApplicationPeer() {
  return std::make_unique<QtApplicationPeer>();
}
std::unique_ptr<FormPeer> CreateFormPeer(TForm& form) { return std::make_unique<QtFormPeer>(form); }
std::unique_ptr<ButtonPeer> CreateButtonPeer(TButton& button, TForm& owner) {
  return std::make_unique<QtButtonPeer>(button, owner);
}
std::unique_ptr<MemoPeer> CreateMemoPeer(TMemo& memo, TForm& owner) {
  return std::make_unique<QtMemoPeer>(memo, owner);
}

}  // namespace Vcl
