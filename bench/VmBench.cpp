/*
 * Runs a script that exercises a guest machine and turns the figures it leaves behind into
 * benchmark rows. VmRows calls MeasureVm once per run; MeasureVm runs the script through the
 * shell, reads name and value pairs from a file in a scratch directory, and returns them as a map.
 * VmRows then looks up each figure it knows by key, so one guest run supplies a sample for every
 * row.
 */
#include "VmBench.h"
#include "Targets.h"

#include <cstdio>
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
      // Nothing can be escaped inside single quotes, so the word is closed, an escaped quote
      // added, and the word reopened: it's becomes 'it'\''s'.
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
  // A writable array, because mkdtemp replaces the X characters in place with the name it created.
  char tmpl[] = "/tmp/trelk-vm-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    run.Error = "no scratch directory";
    return run;
  }
  const std::string out = tmpl;
  // Each value is quoted because the shell splits this line. The script's standard output goes to
  // stderr, which keeps it out of the benchmark's own output.
  const std::string command = "TRELK_VM_ONLY=" + Quoted(scenarios) + " " + Quoted(script) + " " +
                              Quoted(buildDir) + " " + Quoted(out) + " 1>&2";
  const int status = std::system(command.c_str());
  if (status != 0) {
    // An exit code exists only if the shell ended normally; -1 stands for every other ending, such
    // as a signal.
    run.Error = "the guest failed (scripts/vm-bench.sh exit " +
                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
  } else {
    std::ifstream in(out + "/share/measures.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string name;
      double value = 0;
      // A line without both a name and a number is skipped, and a repeated name keeps its last
      // value. If the file cannot be opened, the map stays empty with no Error set.
      if (fields >> name >> value) run.Figures[name] = value;
    }
  }
  std::error_code ec;
  // Reached after a failed guest too. The error code overload keeps a failed removal from throwing
  // and losing the figures.
  std::filesystem::remove_all(out, ec);
  return run;
}

namespace {

// The guest's scenarios that time something, and what they measure.
constexpr char kVmScenarios[] =
    "unplug_replug,startup_adapter_unplugged,prober_lets_go,cpu_while_refused,"
    "operator_vs_plain_holder_of_other_user";

}  // namespace

Rows VmRows(const Plan& plan) {
  Rows rows;
  struct Figure {
    const char* Key;
    const char* Name;
    const char* Unit;
    double Target;
    const char* Missing;  // the note when the scenario gave no figure
  };
  const Figure figures[] = {
      {"ftdi_sio_plug_to_normal_ms",
       "Real ftdi_sio + udev (QEMU guest): plug → normal again, after an unplug of the open port",
       "ms", kReconnectMs, "the link did not come back"},
      {"ftdi_sio_plug_to_normal_at_start_ms",
       "Real ftdi_sio + udev (QEMU guest): plug → normal, link started with the adapter unplugged",
       "ms", kReconnectMs, "the link did not open the adapter"},
      {"ftdi_sio_holder_gone_to_normal_ms",
       "Real ftdi_sio + udev (QEMU guest): a prober on the replugged adapter lets go → normal",
       "ms", kReconnectMs, "the link did not open by itself after the prober let go"},
      {"operator_lock_holder_gone_to_open_ms",
       "Real 8250 (QEMU guest): another user's terminal program (its lock file) ends → the "
       "operator's link opens",
       "ms", kReconnectMs, "the link did not open by itself after the holder ended"},
      {"cpu_while_refused_percent",
       "Real 8250 (QEMU guest): CPU of the link thread while refused as in use (its CPU time, "
       "5 s)",
       "%",
       kCpuPercent, "not measured"},
  };
  // Built in the order of `figures`, so made[i] and figures[i] describe the same measurement in
  // the loop below.
  std::vector<Row> made;
  for (const Figure& f : figures) {
    Row row(f.Name, f.Unit);
    row.Target = f.Target;
    made.push_back(row);
  }
  for (int r = 0; r < plan.Runs; ++r) {
    const VmRun run = MeasureVm(TRELK_VM_BENCH_SCRIPT, TRELK_BUILD_DIR, kVmScenarios);
    if (!run.Error.empty()) std::fprintf(stderr, "  run %d: %s\n", r + 1, run.Error.c_str());
    std::string each;
    for (size_t i = 0; i < made.size(); ++i) {
      const auto found = run.Figures.find(figures[i].Key);
      if (found == run.Figures.end()) {
        // A guest that ran but gave no such figure gets the row's own explanation; a guest that
        // failed gives its error to all rows.
        made[i].Note = run.Error.empty() ? figures[i].Missing : run.Error;
        continue;
      }
      made[i].Runs.push_back(found->second);
      each += " " + std::string(figures[i].Key) + "=" + std::to_string(found->second);
    }
    std::fprintf(stderr, "  run %d:%s\n", r + 1, each.c_str());
  }
  for (Row& row : made) {
    // A row is invalid only when no run gave a figure: with three runs and one miss it keeps two
    // samples, stays valid and carries the note.
    if (row.Runs.empty()) row.Valid = false;
    rows.push_back(row);
  }
  return rows;
}

}  // namespace trelk::bench
