#pragma once
// The one QApplication of a window test process, on the offscreen platform,
// and waiting on the event loop.

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <thread>

#include "Wait.h"

class QApplication;
class QWidget;

namespace trelk::test {

// Creates the application on first use; it lives until the process ends.
QApplication& TestApp();

// Shows a top-level widget and waits until it is exposed.
bool ShowAndWait(QWidget& window);

// Runs the event loop until pred() holds or the generous bound passes.
template <typename Pred>
bool PumpUntil(Pred pred, int timeoutMs = kGenerousMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace trelk::test
