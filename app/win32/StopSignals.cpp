// The stop signals on Windows: Ctrl+C, Ctrl+Break and the closing of the
// console the program was started from (the window itself has none when
// started from the desktop; logging off reaches it as a close of the window).
// The console's handler runs on a thread of the system's: it only queues the
// action to the window's thread.

#include <windows.h>

#include <QMetaObject>
#include <atomic>

#include "StopSignals.h"

namespace trelk {

namespace {

// The one active StopSignals and how to queue its Drain; null while none
// lives.
using QueueFn = void (*)(StopSignals*);
std::atomic<StopSignals*> gActive{nullptr};
std::atomic<QueueFn> gQueue{nullptr};
std::atomic<bool> gStopPending{false};

BOOL WINAPI OnConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (StopSignals* active = gActive.load()) {
        const QueueFn queue = gQueue.load();
        if (queue != nullptr && !gStopPending.exchange(true)) queue(active);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

StopSignals::StopSignals(std::function<void()> onStop, QObject* parent)
    : QObject(parent), OnStop(std::move(onStop)) {
  StopSignals* none = nullptr;
  if (!gActive.compare_exchange_strong(none, this)) return;  // another one is active
  // Defined here, so it may reach the private Drain.
  gQueue.store([](StopSignals* s) {
    QMetaObject::invokeMethod(s, [s] { s->Drain(); }, Qt::QueuedConnection);
  });
  if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
    gActive.store(nullptr);
    return;
  }
  Active = true;
}

StopSignals::~StopSignals() {
  if (!Active) return;
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  gActive.store(nullptr);
}

void StopSignals::Drain() {
  if (gStopPending.exchange(false) && OnStop) OnStop();
}

}  // namespace trelk
