// Checks that only the Qt backend can make: the real widgets behind the main window, their
// geometry, font, behaviour and accessibility, and the real message box.
#include <QAccessible>
#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/Unit1.h"
#include "sysutils/Exception.h"
#include "vcl/Dialogs.h"
#include "vcl/qt/QtAccess.h"

class QtBackendTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Unit1::TForm1> form_;

  QWidget* Control(const QString& name) const {
    Vcl::TControl* controls[] = {form_->bAttachDb, form_->bStartTransaction, form_->Button1,
                                 form_->Memo1, form_->Button2};
    const char* names[] = {"bAttachDb", "bStartTransaction", "Button1", "Memo1", "Button2"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
      if (name == names[i]) {
        return Vcl::WidgetOf(*controls[i]);
      }
    }
    return nullptr;
  }

 private slots:
  void init() {
    form_ = std::make_unique<Unit1::TForm1>();
    form_->Show();
    QVERIFY(QTest::qWaitForWindowExposed(Vcl::WidgetOf(*form_)));
  }
  void cleanup() { form_.reset(); }

  void formHasItsDesignedPlaceSizeCaptionAndColour() {
    QWidget* window = Vcl::WidgetOf(*form_);
    QCOMPARE(window->windowTitle(), QString("Form1"));
    QCOMPARE(window->frameGeometry(), QRect(112, 129, 459, 281));
    QCOMPARE(window->palette().color(QPalette::Window), window->palette().color(QPalette::Button));
    QVERIFY(window->autoFillBackground());
  }

  void fontIsAskedForByNameAndPixelHeight() {
    const QFont font = Vcl::WidgetOf(*form_)->font();
    QCOMPARE(font.family(), QString("MS Sans Serif"));
    QCOMPARE(font.pixelSize(), 11);
    QCOMPARE(Control("bAttachDb")->font().pixelSize(), 11);
    QCOMPARE(Control("Memo1")->font().pixelSize(), 11);
  }

  void controlsHaveTheirDesign_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::newRow("bAttachDb") << "bAttachDb" << QRect(32, 8, 185, 25)
                               << "Attach Database From Api";
    QTest::newRow("bStartTransaction")
        << "bStartTransaction" << QRect(32, 40, 185, 25) << "Start Transaction ";
    QTest::newRow("Button1") << "Button1" << QRect(232, 8, 185, 25) << "Get Database Info";
    QTest::newRow("Memo1") << "Memo1" << QRect(232, 40, 185, 89) << QString();
    QTest::newRow("Button2") << "Button2" << QRect(32, 80, 185, 25) << "eXecute query";
  }

  void controlsHaveTheirDesign() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QWidget* widget = Control(name);
    QVERIFY2(widget != nullptr, qPrintable(name));
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(widget->parentWidget(), Vcl::WidgetOf(*form_));
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      QCOMPARE(button->text(), caption);
      // Screen readers announce a button by its caption.
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
      QVERIFY(accessible != nullptr);
      QCOMPARE(accessible->text(QAccessible::Name), caption);
      QCOMPARE(accessible->role(), QAccessible::Button);
    } else {
      QVERIFY2(qobject_cast<QPlainTextEdit*>(widget) != nullptr, "Memo1 is a text box");
    }
  }

  // The next widget that Tab reaches from `widget`: the focus chain past `widget`'s own parts
  // and past widgets that Tab does not stop at.
  static QWidget* NextTabStop(QWidget* widget) {
    QWidget* next = widget->nextInFocusChain();
    while (next != widget &&
           (widget->isAncestorOf(next) || !(next->focusPolicy() & Qt::TabFocus))) {
      next = next->nextInFocusChain();
    }
    return next;
  }

  void tabMovesThroughTheControlsInTabOrder() {
    const QStringList order = {"bAttachDb", "bStartTransaction", "Button1", "Memo1", "Button2"};
    for (int i = 0; i + 1 < order.size(); ++i) {
      QWidget* next = NextTabStop(Control(order[i]));
      QVERIFY2(next == Control(order[i + 1]),
               qPrintable(order[i] + " is followed by " + next->metaObject()->className()));
    }
  }

  void memoWrapsHasNoScrollBarsAndTakesTyping() {
    auto* memo = qobject_cast<QPlainTextEdit*>(Control("Memo1"));
    QVERIFY(memo != nullptr);
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!memo->isReadOnly());
    memo->setFocus();
    memo->clear();
    QTest::keyClicks(memo, "typed");
    QCOMPARE(form_->Memo1->Text(), std::string("typed"));
  }

  void errorBoxIsAStandardApplicationModalAlert() {
    Vcl::WidgetOf(*form_)->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), Vcl::WidgetOf(*form_));
    form_->Button1->OnClick = [](Vcl::TObject*) { throw Exception("<b>not markup</b>"); };
    bool checked = false;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box != nullptr);
      QCOMPARE(box->text(), QString("<b>not markup</b>."));
      QCOMPARE(box->textFormat(), Qt::PlainText);
      QCOMPARE(box->windowTitle(), QString("qtbackend_test"));
      QCOMPARE(box->icon(), QMessageBox::Critical);
      QCOMPARE(box->buttons().size(), 1);
      QCOMPARE(box->windowModality(), Qt::ApplicationModal);
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
      QVERIFY(accessible != nullptr);
      QCOMPARE(accessible->role(), QAccessible::AlertMessage);
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
      checked = true;
    });
    QTest::mouseClick(Control("Button1"), Qt::LeftButton);
    QVERIFY(checked);
    QTRY_COMPARE(QApplication::activeWindow(), Vcl::WidgetOf(*form_));
  }

  void passwordPromptHidesWhatIsTyped() {
    qunsetenv(connection::DatabasePasswordSetting);
    // With no library the attach command stops at the load, before the prompt, so the prompt
    // is reached through the layer's dialog directly.
    bool checked = false;
    QTimer::singleShot(0, [&] {
      auto* prompt = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      QVERIFY(prompt != nullptr);
      QCOMPARE(prompt->textEchoMode(), QLineEdit::Password);
      QCOMPARE(prompt->windowModality(), Qt::ApplicationModal);
      prompt->setTextValue("x");
      prompt->accept();
      checked = true;
    });
    std::string value;
    QVERIFY(Vcl::PasswordQuery("caption", "prompt", value));
    QVERIFY(checked);
    QCOMPARE(value, std::string("x"));
  }
};

int main(int argc, char** argv) {
  Vcl::TApplication application;
  Vcl::Application->Initialize();
  QtBackendTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "QtBackendTest.moc"
