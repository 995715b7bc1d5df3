// trelk-check: checks a digital I/O unit on a serial line.

#include <cstdio>
#include <memory>

#include "CommandLine.h"
#include "SingleInstance.h"
#include "Startup.h"
#include "StartupMarks.h"
#include "UnitMain.h"

int main(int argc, char** argv) {
  trelk::MarkStartup("main");
  switch (trelk::ParseCommandLine(argc, argv)) {
    case trelk::CommandLineAction::Help:
      trelk::PrintHelp(stdout);
      return 0;
    case trelk::CommandLineAction::Version:
      trelk::PrintVersion(stdout);
      return 0;
    case trelk::CommandLineAction::Run:
      break;
  }
  // A copy already running under this file name: end at once, silently.
  if (trelk::GuardSingleInstance() == trelk::GuardResult::AlreadyRunning) return 0;
  return trelk::RunApplication(argc, argv, [] { return std::make_unique<trelk::TFormMain>(); });
}
