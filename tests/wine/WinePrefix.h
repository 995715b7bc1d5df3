#pragma once
// The cross build's Wine prefix as the tests use it: its wrapper, its device
// directory, and COM ports pointed at simulated units.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"

namespace trelk::test {

inline const std::string kWinBuild = TRELK_WINDOWS_BUILD_DIR;
inline const std::string kWineRun = kWinBuild + "/wine-run.sh";
inline const std::string kDosDevices = kWinBuild + "/wineprefix/dosdevices";

struct ShellResult {
  int Exit = -1;
  std::string Output;
};

// Runs a command line through the shell with its output kept.
inline ShellResult RunShell(const std::string& command, const TempDir& scratch) {
  const std::string log = scratch.path() + "/shell.txt";
  const int status = std::system((command + " >" + log + " 2>&1").c_str());
  ShellResult r;
  if (status != -1 && WIFEXITED(status)) r.Exit = WEXITSTATUS(status);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  r.Output = text.str();
  return r;
}

// Sets up the prefix's COM ports, each either
// - registered: named in the registry's Wine port table as <dosdevices>/COM<n>,
//   where a simulated unit publishes itself. Wine's mount manager remakes the
//   com<n> links for the machine's own serial ports whenever the prefix
//   starts (com1 becomes /dev/ttyS0); a registered port keeps its name. Only
//   for a unit that stays plugged in: Wine opens a registered port whose
//   target is gone and fails later, where Windows finds no device;
// - linked: com<n> -> COM<n> made here, out of the port table: the open fails
//   while the unit is unplugged, as on Windows. Made after the restart, so
//   the mount manager does not take the name back while the prefix runs;
// - absent: neither a link nor a table entry.
inline bool SetUpPorts(const std::vector<int>& registered, const std::vector<int>& linked,
                       const std::vector<int>& absent, const TempDir& scratch) {
  const std::string table = "'HKLM\\Software\\Wine\\Ports'";
  for (int n : registered) {
    const std::string com = "COM" + std::to_string(n);
    const std::string add = kWineRun + " reg add " + table + " /v " + com + " /d '" +
                            kDosDevices + "/" + com + "' /f";
    if (RunShell(add, scratch).Exit != 0) return false;
  }
  std::vector<int> unlisted = linked;
  unlisted.insert(unlisted.end(), absent.begin(), absent.end());
  for (int n : unlisted) {
    // Fails when there is no such entry: fine.
    RunShell(kWineRun + " reg delete " + table + " /v COM" + std::to_string(n) + " /f", scratch);
  }
  if (RunShell(kWineRun + " --stop", scratch).Exit != 0) return false;
  if (RunShell(kWineRun + " wineboot", scratch).Exit != 0) return false;
  std::error_code ec;
  for (int n : unlisted) {
    const std::filesystem::path lower =
        std::filesystem::path(kDosDevices) / ("com" + std::to_string(n));
    std::filesystem::remove(lower, ec);
  }
  for (int n : linked) {
    const std::filesystem::path lower =
        std::filesystem::path(kDosDevices) / ("com" + std::to_string(n));
    std::filesystem::create_symlink("COM" + std::to_string(n), lower, ec);
    if (ec) return false;
  }
  return true;
}

}  // namespace trelk::test
