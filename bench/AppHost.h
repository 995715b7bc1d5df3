#pragma once
// The one QApplication of the benchmark process, on the offscreen platform
// (same figures with or without a display), plus waiting on its event loop.

#include <functional>

class QWidget;

namespace trelk::bench {

void EnsureApplication();
// Runs the event loop for ms milliseconds.
void Pump(int ms);
// Runs the event loop until done() or the bound passes; done() at the end.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);
// Shows a top-level widget and waits until the platform has exposed it.
bool ShowExposed(QWidget& window);

}  // namespace trelk::bench
