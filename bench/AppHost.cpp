#include "AppHost.h"

#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "Proc.h"
#include "TempDir.h"

namespace trelk::bench {

namespace {
constexpr int kCheckEveryMs = 2;
}  // namespace

void EnsureApplication() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt wants a private runtime directory; one of our own when there is none.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
      static test::TempDir runtime("trelk-bench-run");
      qputenv("XDG_RUNTIME_DIR", runtime.path().c_str());
    }
    static int argc = 1;
    static char name[] = "trelk-bench";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  (void)app;
}

// A nested loop that sleeps between events, so the wait itself costs no CPU
// that the link's thread might want.
void Pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  if (done()) return true;
  QEventLoop loop;
  QTimer check;
  check.setInterval(kCheckEveryMs);
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  check.start();
  loop.exec();
  return done();
}

bool ShowExposed(QWidget& window) {
  window.show();
  return QTest::qWaitForWindowExposed(&window);
}

}  // namespace trelk::bench
