#include "VmBench.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace trelk::bench {

namespace {

// A shell word in single quotes.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

VmRun MeasureVm(const std::string& script, const std::string& buildDir,
                const std::string& scenarios) {
  VmRun run;
  char tmpl[] = "/tmp/trelk-vm-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    run.Error = "no scratch directory";
    return run;
  }
  const std::string out = tmpl;
  const std::string command = "TRELK_VM_ONLY=" + Quoted(scenarios) + " " + Quoted(script) + " " +
                              Quoted(buildDir) + " " + Quoted(out) + " 1>&2";
  const int status = std::system(command.c_str());
  if (status != 0) {
    run.Error = "the guest failed (scripts/vm-bench.sh exit " +
                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
  } else {
    std::ifstream in(out + "/share/measures.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string name;
      double value = 0;
      if (fields >> name >> value) run.Figures[name] = value;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(out, ec);
  return run;
}

}  // namespace trelk::bench
