#pragma once
// A worker thread with a stop flag. The most-derived class starts it as the
// last step of its constructor, so the body never sees a half-built object.

#include <stop_token>
#include <thread>

namespace trelk {

class TThread {
 public:
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the body unless it already runs.
  void Start();
  // Asks the body to finish; it looks at StopRequested() between steps.
  void Terminate();
  // Waits until the body has returned (no-op when it never started).
  void WaitFor();

 protected:
  explicit TThread(bool createSuspended);
  // Called by the most-derived constructor once everything is built.
  void AfterConstruction();
  bool StopRequested() const;

  // The thread's body.
  virtual void LinkLoop() = 0;

 private:
  bool CreateSuspended;
  // Our own source, so the body reads the flag without touching Worker,
  // which the starting thread is still assigning.
  std::stop_source Stop;
  std::jthread Worker;
};

}  // namespace trelk
