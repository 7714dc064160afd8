// A plain Qt program with the main window's five widgets at the same places and settings: the
// reference that the benchmark measures ibapitest's start-up and memory against.
#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle("Form1");
  window.setGeometry(112, 129, 459, 281);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  window.setPalette(palette);
  window.setAutoFillBackground(true);
  QFont font("MS Sans Serif");
  font.setPixelSize(11);
  window.setFont(font);

  const auto button = [&window](int left, int top, const char* caption) {
    auto* widget = new QPushButton(caption, &window);  // owned by the window
    widget->setGeometry(left, top, 185, 25);
    widget->setAutoDefault(false);
  };
  button(32, 8, "Attach Database From Api");
  button(32, 40, "Start Transaction ");
  button(232, 8, "Get Database Info");
  auto* memo = new QPlainTextEdit(&window);
  memo->setGeometry(232, 40, 185, 89);
  memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setTabChangesFocus(true);
  memo->setPlainText("\n");
  button(32, 80, "eXecute query");

  window.show();
  return QApplication::exec();
}
