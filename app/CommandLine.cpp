/*
 * Turns the program's own options into an action and prints the two texts they ask for. The parse
 * comes first in main(): Help and Version print to standard output and return before the guard or
 * the application object exists, while Run goes on to both. Parsing leaves argv as it was, so the
 * toolkit still gets its options.
 */
#include "CommandLine.h"

#include <cstring>

#include "Startup.h"
#include "Version.h"

namespace trelk {

CommandLineAction ParseCommandLine(int argc, const char* const* argv) {
  // Starts past argv[0], the program's name. An unknown argument is skipped, not refused:
  // "-platform offscreen --version" gives Version.
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      return CommandLineAction::Help;
    }
    if (std::strcmp(arg, "--version") == 0) return CommandLineAction::Version;
  }
  return CommandLineAction::Run;
}

void PrintVersion(std::FILE* to) { std::fprintf(to, "trelk-check %s\n", kVersion); }

void PrintHelp(std::FILE* to) {
  // The arguments fill the two %s in order, so they must follow the order of the Environment
  // lines.
  std::fprintf(to,
               "Usage: trelk-check [--help | --version]\n"
               "\n"
               "Opens the window in which an operator checks a digital I/O unit on a\n"
               "serial line: pick the port (COM1 to COM20) and the unit's model there.\n"
               "COM n is /dev/COM<n> when that exists. A COM<n> that a udev rule makes\n"
               "names that rule's adapter only (unplugged: no device); otherwise COM n\n"
               "is /dev/ttyS<n-1> when a UART answers there.\n"
               "Only one copy runs per executable file name and user; starting it again\n"
               "does nothing. SIGTERM and SIGINT close the window as the operator would.\n"
               "Each change of the line state is written as a line to standard error.\n"
               "\n"
               "Environment:\n"
               "  %s   directory searched instead of /dev for the ports\n"
               "  %s   udev rules directories (colon-separated) read for COM<n>\n"
               "\n"
               "Qt's own options (e.g. -platform offscreen) are accepted.\n",
               kDeviceDirVar, kUdevRulesDirsVar);
}

}  // namespace trelk
