// Start-up after the guard: the application object, the window and the event
// loop, with a window factory that fails at construction, and a normal run
// that the operator ends by closing the window. Each case builds and ends its
// own application object, as the program does.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

#include "PortNaming.h"
#include "RsCom.h"
#include "SimUnit.h"
#include "Startup.h"
#include "TempDir.h"
#include "ThreadCom.h"
#include "UnitMain.h"
#include "Wait.h"

namespace trelk {
namespace {

using test::kGenerousMs;

// What the watcher saw of the error box.
struct SeenBox {
  bool Shown = false;
  QString Text;
  QString Title;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  bool Modal = false;
  QMessageBox::StandardButtons Buttons;
  int VisibleWindows = 0;
  bool FormMainNull = false;
};

// Waits on the event loop for the modal error box, notes what it shows and
// presses its OK button as the operator would. Gives up after a generous
// bound by closing every window, so a missing box fails the test instead of
// hanging it.
void WatchForErrorBox(SeenBox& seen) {
  auto* timer = new QTimer(QCoreApplication::instance());
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, &seen, end] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box && box->isVisible()) {
      timer->stop();
      seen.Shown = true;
      seen.Text = box->text();
      seen.Title = box->windowTitle();
      seen.Icon = box->icon();
      seen.Modal = box->isModal();
      seen.Buttons = box->standardButtons();
      for (QWidget* w : QApplication::topLevelWidgets()) seen.VisibleWindows += w->isVisible();
      seen.FormMainNull = FormMain == nullptr;
      box->button(QMessageBox::Ok)->click();
    } else if (std::chrono::steady_clock::now() > end) {
      timer->stop();
      QApplication::closeAllWindows();
    }
  });
  timer->start(10);
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    SetSerialDeviceDir(nullptr);
    // The program reads the device directory from the environment.
    setenv(kDeviceDirVar, Devices.path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv(kDeviceDirVar);
    SetSerialDeviceDir(nullptr);
  }

  int Run(const FormFactory& makeForm) {
    char name[] = "startup_test";
    char* argv[] = {name, nullptr};
    int argc = 1;
    return RunApplication(argc, argv, makeForm);
  }

  test::TempDir Devices;
};

TEST_F(StartupTest, FailureWhileBuildingTheWindowShowsTheErrorBoxAndReturnsZero) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    QString text;
  };
  const Case cases[] = {
      {"exception with a message",
       [] { throw std::runtime_error("リンクのスレッドを作れません"); },
       QStringLiteral("リンクのスレッドを作れません")},
      {"exception with an empty message", [] { throw std::runtime_error(""); }, QString()},
      {"something that is no exception", [] { throw 42; }, QString()},
      {"exception after the layout was built",
       [] {
         auto half = std::make_unique<TFormMain>();
         half->show();
         throw std::logic_error("after the layout");
       },
       QStringLiteral("after the layout")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SeenBox seen;
    bool built = false;
    const int result = Run([&]() -> std::unique_ptr<TFormMain> {
      WatchForErrorBox(seen);
      c.fault();
      built = true;
      return nullptr;
    });
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(built);
    ASSERT_TRUE(seen.Shown);
    EXPECT_EQ(seen.Text, c.text);
    EXPECT_EQ(seen.Icon, QMessageBox::Critical);
    EXPECT_TRUE(seen.Modal);
    EXPECT_EQ(seen.Buttons, QMessageBox::Ok);
    EXPECT_EQ(seen.Title, QStringLiteral("startup_test"));
    // The operator sees the box alone: no half-built window.
    EXPECT_EQ(seen.VisibleWindows, 1);
    EXPECT_TRUE(seen.FormMainNull);
    EXPECT_EQ(FormMain, nullptr);
  }
}

TEST_F(StartupTest, ClosingTheWindowEndsTheRunWithZeroAndSendsNothing) {
  sim::SimUnit unit;
  unit.SetMode(sim::SimUnit::Mode::Flood);
  ASSERT_TRUE(unit.Start(Devices.path(), 1));

  TFormMain* made = nullptr;
  bool wasFormMain = false;
  bool wasVisible = false;
  const int result = Run([&] {
    auto form = std::make_unique<TFormMain>();
    made = form.get();
    // Once the window is up and its link has opened COM1 (the unit got the
    // all-off line), the operator closes it.
    auto* timer = new QTimer(form.get());
    QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
      if (!made->isVisible() || unit.ReceivedLines().empty()) return;
      timer->stop();
      wasFormMain = FormMain == made;
      wasVisible = true;
      unit.ClearReceived();
      made->close();
    });
    timer->start(10);
    return form;
  });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(wasVisible);
  EXPECT_TRUE(wasFormMain);
  EXPECT_EQ(FormMain, nullptr);

  // The port is free again and nothing came from the closing window.
  TCom next(false, 1);
  EXPECT_TRUE(test::WaitUntil([&] { return next.IsPortOpen(); }));
  ASSERT_TRUE(unit.WaitForLines(1, kGenerousMs));
  EXPECT_EQ(unit.Received(), "00000000\r\n");
}

}  // namespace
}  // namespace trelk
