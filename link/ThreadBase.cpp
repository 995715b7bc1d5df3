#include "ThreadBase.h"

namespace trelk {

TThread::TThread(bool createSuspended) : CreateSuspended(createSuspended) {}

TThread::~TThread() {
  // Derived classes stop and join before their own members go; this is the
  // safety net for a body that was never stopped.
  Terminate();
  WaitFor();
}

void TThread::AfterConstruction() {
  if (!CreateSuspended) Start();
}

void TThread::Start() {
  if (Worker.joinable()) return;
  Worker = std::jthread([this](std::stop_token) { LinkLoop(); });
}

void TThread::Terminate() { Stop.request_stop(); }

void TThread::WaitFor() {
  if (Worker.joinable() && Worker.get_id() != std::this_thread::get_id()) Worker.join();
}

bool TThread::StopRequested() const { return Stop.stop_requested(); }

}  // namespace trelk
