#pragma once
// SIGTERM and SIGINT (the desktop session ending, an administrator's kill,
// Ctrl+C in a terminal) end the program the way closing its window does: the
// event loop quits, the link stops and closes its port, the exit code is 0.
// The handler only writes a byte to a pipe; the event loop reads it and runs
// the given action on the window's thread.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace trelk {

class StopSignals : public QObject {
 public:
  // One at a time per process. Needs the application object.
  explicit StopSignals(std::function<void()> onStop, QObject* parent = nullptr);
  // Gives SIGTERM and SIGINT back their previous handlers.
  ~StopSignals() override;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // False when the pipe or a handler could not be had: the signals then
  // keep their previous effect.
  bool Installed() const { return Active; }

 private:
  void Drain();

  std::function<void()> OnStop;
  QSocketNotifier* Notifier = nullptr;
  bool Active = false;
};

}  // namespace trelk
