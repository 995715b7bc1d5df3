#pragma once
// Figures taken on real kernel drivers: the bench in a box
// (scripts/vm-bench.sh) boots its QEMU guest, runs the scenarios that time
// something, and hands their figures back in measures.txt.

#include <map>
#include <string>

#include "Rows.h"

namespace trelk::bench {

struct VmRun {
  std::map<std::string, double> Figures;  // name in measures.txt -> value
  std::string Error;                      // empty when the guest ran
};

// One boot of the guest with `scenarios` (comma-separated) on the build in
// `buildDir`; the guest's own output goes to standard error.
VmRun MeasureVm(const std::string& script, const std::string& buildDir,
                const std::string& scenarios);

// The real drivers' figures, one guest boot a run. Times are in the guest's
// clock under TCG emulation: slower than a real bench PC, never faster.
Rows VmRows(const Plan& plan);

}  // namespace trelk::bench
