// The window driver on the Qt backend: real mouse clicks, and modal boxes found and answered
// from inside their own event loops.
#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "tests/app/WindowDriver.h"
#include "vcl/qt/QtAccess.h"

namespace {

std::string Local(const QString& text) { return text.toLocal8Bit().toStdString(); }

}  // namespace

PressOutcome Press(Vcl::TButton& button, const std::optional<std::string>& password) {
  PressOutcome outcome;
  QTimer answerer;
  answerer.setInterval(0);
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      ErrorBoxSeen seen;
      seen.text = Local(box->text());
      seen.title = Local(box->windowTitle());
      seen.errorIcon = box->icon() == QMessageBox::Critical;
      for (QAbstractButton* choice : box->buttons()) {
        seen.buttons.push_back(Local(choice->text().remove('&')));
      }
      seen.applicationModal = box->windowModality() == Qt::ApplicationModal;
      outcome.errorBoxes.push_back(seen);
      if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        QTest::mouseClick(ok, Qt::LeftButton);
      } else {
        box->reject();
      }
    } else if (auto* prompt = qobject_cast<QInputDialog*>(modal)) {
      ++outcome.passwordPrompts;
      outcome.promptMasked = outcome.promptMasked && prompt->textEchoMode() == QLineEdit::Password;
      if (password.has_value()) {
        prompt->setTextValue(QString::fromLocal8Bit(password->c_str()));
        prompt->accept();
      } else {
        prompt->reject();
      }
    }
  });
  answerer.start();
  QTest::mouseClick(Vcl::WidgetOf(button), Qt::LeftButton);
  answerer.stop();
  return outcome;
}

void RunApplicationWith(const std::function<void()>& script) {
  QTimer::singleShot(0, script);
  Vcl::Application->Run();
}

void CloseByUser(Vcl::TForm& form) { Vcl::WidgetOf(form)->close(); }

bool IsUsable(const Vcl::TForm& form) {
  QWidget* widget = Vcl::WidgetOf(form);
  return widget->isVisible() && widget->isEnabled() && QApplication::activeModalWidget() == nullptr;
}
