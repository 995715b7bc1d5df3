#include "TestApp.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace trelk::test {

QApplication& TestApp() {
  static QApplication* app = [] {
    // Same pixels on every machine, with or without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "trelk-window-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

bool ShowAndWait(QWidget& window) {
  window.show();
  return QTest::qWaitForWindowExposed(&window);
}

}  // namespace trelk::test
