#include "TestApp.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace trelk::test {

QApplication& TestApp() {
  static QApplication* app = [] {
    // Same pixels on every machine, with or without a display, on a screen
    // as wide as a bench PC's (the platform's own is 800 px, narrow enough
    // to hide a tooltip wider than the window).
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" TRELK_TEST_SCREEN_CONFIG);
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
