// trelk-io: the I/O unit from the command line, on the window's link code.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Commands.h"
#include "DeviceDirVar.h"
#include "Options.h"
#include "PortNaming.h"
#include "RsCom.h"
#include "Version.h"
#include "net/PortsFile.h"
#include "Waker.h"

namespace {
int RunCommand(const trelk::cli::CliOptions& options, trelk::cli::Waker& waker);
}  // namespace

int main(int argc, char** argv) {
  using namespace trelk::cli;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParseResult parsed = ParseArgs(args);
  switch (parsed.Outcome) {
    case ParseOutcome::Help:
      Emit(UsageText());
      return OutputExit(kExitDone);
    case ParseOutcome::Version:
      Emit(std::string("trelk-io ") + trelk::kVersion + "\n");
      return OutputExit(kExitDone);
    case ParseOutcome::Usage:
      std::fprintf(stderr, "trelk-io: %s\nTry 'trelk-io --help'.\n", parsed.Message.c_str());
      return kExitUsage;
    case ParseOutcome::Run:
      break;
  }
  const CliOptions& options = parsed.Options;
  if (const char* dir = std::getenv(trelk::kDeviceDirVar); dir != nullptr && dir[0] != '\0') {
    trelk::SetSerialDeviceDir(dir);
  }
  if (const char* rules = std::getenv(trelk::kUdevRulesDirsVar)) trelk::SetUdevRulesDirs(rules);
  // Before any port is named: a COM N of the ports file is its address.
  const std::vector<std::string> portsFileProblems = trelk::net::ApplyPortsFiles("trelk-io");
  if (options.Cmd == Command::Ports) return OutputExit(RunPorts(options, portsFileProblems));

  Waker waker;
  if (!waker.Install()) {
    std::perror("trelk-io: cannot set up the signal handling");
    return kExitPortFailed;
  }
  // Standard output that failed (not a closed pipe) makes any command's
  // code kExitOutputFailed: what it printed did not all arrive.
  return OutputExit(RunCommand(options, waker));
}

namespace {

int RunCommand(const trelk::cli::CliOptions& options, trelk::cli::Waker& waker) {
  using namespace trelk::cli;
  switch (options.Cmd) {
    case Command::Get:
      return RunGet(options, waker);
    case Command::Watch:
      return RunWatch(options, waker);
    case Command::Set:
      return RunSet(options, waker);
    case Command::Selftest:
      return RunSelftest(options, waker);
    case Command::Record:
      return RunRecord(options, waker);
    case Command::Pulse:
    case Command::Blink:
    case Command::Pattern:
      return RunPattern(options, waker);
    case Command::Serve:
#ifdef TRELK_WITH_LINE
      return RunServe(options, waker);
#else
      break;
#endif
    case Command::Ports:
    case Command::None:
      break;
  }
  return kExitUsage;
}

}  // namespace
