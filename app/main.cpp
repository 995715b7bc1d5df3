// trelk-check: checks a digital I/O unit on a serial line.

#include <memory>

#include "SingleInstance.h"
#include "Startup.h"
#include "UnitMain.h"

int main(int argc, char** argv) {
  // A copy already running under this file name: end at once, silently.
  if (trelk::GuardSingleInstance() == trelk::GuardResult::AlreadyRunning) return 0;
  return trelk::RunApplication(argc, argv, [] { return std::make_unique<trelk::TFormMain>(); });
}
