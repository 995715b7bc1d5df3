#include "PortNaming.h"
#include "Startup.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <cstdlib>
#include <exception>

#include "Journal.h"
#include "RsCom.h"
#include "StartupMarks.h"
#include "StopSignals.h"
#include "UnitMain.h"
#include "net/PortsFile.h"

namespace trelk {

namespace {

void UseDeviceDirFromEnvironment() {
  const char* dir = std::getenv(kDeviceDirVar);
  if (dir && *dir) SetSerialDeviceDir(dir);
  if (const char* rules = std::getenv(kUdevRulesDirsVar)) SetUdevRulesDirs(rules);
}

// COM n of the ports file is its network address; a refused line is told on
// standard error (the session's journal) and its file is not applied.
void UsePortsFiles() { net::ApplyPortsFiles("trelk-check"); }

// The application's default title (the executable's name), an error icon,
// the message and an OK button; returns when the operator closes it.
void ShowStartupError(const QString& message) {
  QMessageBox::critical(nullptr, QCoreApplication::applicationName(), message);
}

// The window's first paint ends start-up's marks (StartupMarks.h).
class FirstPaint : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      WriteStartupMarks("first paint");
      watched->removeEventFilter(this);
    }
    return false;
  }
};

}  // namespace

int RunApplication(int& argc, char** argv, const FormFactory& makeForm) {
  UseDeviceDirFromEnvironment();
  UsePortsFiles();
  MarkStartup("ports files");
  QApplication app(argc, argv);
  MarkStartup("application");
  FirstPaint firstPaint;
  std::unique_ptr<TFormMain> form;
  // A stop signal closes the window as the operator would; the loop then
  // ends because its last window closed. Taken before the window is built,
  // so a signal during the build is not fatal: it is acted on once the loop
  // runs. Without a window (an error box is up) it ends the loops.
  StopSignals stopSignals([&form] {
    if (form) {
      form->close();
    } else {
      QCoreApplication::quit();
    }
  });
  try {
    form = makeForm();
    FormMain = form.get();
    if (StartupMarksWanted()) form->installEventFilter(&firstPaint);
    form->show();
    MarkStartup("shown");
    QApplication::exec();
    // The window goes first; its link stops without sending anything.
    FormMain = nullptr;
    form.reset();
    // The last lines of the journal, unless standard error is not read.
    FlushJournal(kJournalExitFlushMs);
  } catch (const std::exception& e) {
    FormMain = nullptr;
    ShowStartupError(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    FormMain = nullptr;
    ShowStartupError(QString());
  }
  return 0;
}

}  // namespace trelk
