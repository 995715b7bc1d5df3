#pragma once
// The whole trelk-check process, started as the operator would start it:
// its CPU in each steady state (the unit talking or silent, the unit
// unplugged while open, no device from the start, a port refused) and its
// peak resident memory, with a bare Qt window beside it as the floor.

#include <string>
#include <vector>

#include "Rows.h"

namespace trelk::bench {

// BrokerDown and BrokerBlackholed: the unit sending, and a broker file that
// names a broker with nothing listening, or one whose listening socket never
// accepts (connections wait in its backlog, nothing is ever answered).
enum class Subject {
  Sending,
  Silent,
  Unplugged,
  Failed,
  Refused,
  InUse,
  BareWindow,
  BrokerDown,
  BrokerBlackholed
};
constexpr int kSubjects = 9;
const char* SubjectName(Subject s);

struct ProcessFigures {
  double CpuPercent = -1;         // utime + stime over the window, % of one core
  double CpuPercentPrecise = -1;  // the same from schedstat (ns)
  double PeakMb = -1;             // VmHWM at the end
  // What is resident at the end: the process's own (heap, stacks) and pages
  // of files (libraries, fonts), the latter shared with other programs.
  double AnonMb = -1;
  double FileMb = -1;
  std::string Error;
};

struct ProcessRound {
  ProcessFigures Of[kSubjects];
};

struct ProcessOptions {
  std::string Program;      // trelk-check
  std::string BareProgram;  // the bare Qt window
  std::string Platform;     // "offscreen" or "xcb" (then on a private Xvfb)
  int WindowSeconds = 10;
  bool OneAtATime = false;  // else they all run side by side
};

std::vector<ProcessRound> MeasureProcesses(const ProcessOptions& options, int rounds,
                                           std::string& error);

// CPU of each subject, peak memory of the sending one and of the bare window,
// and the first above the second (difference and ratio); the CPU of the
// sending window with a broker down above the same without a broker file.
Rows ProcessRows(const Plan& plan, const ProcessOptions& options);

}  // namespace trelk::bench
