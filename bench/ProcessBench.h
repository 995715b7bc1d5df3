#pragma once
// The whole trelk-check process, started as the operator would start it:
// its CPU in each steady state (the unit talking or silent, the unit
// unplugged while open, no device from the start, a port refused) and its
// peak resident memory, with a bare Qt window beside it as the floor.

#include <string>
#include <vector>

#include "FontCache.h"
#include "Rows.h"

namespace trelk::bench {

// BrokerDown and BrokerBlackholed: the unit sending, and a broker file that
// names a broker with nothing listening, or one whose listening socket never
// accepts (connections wait in its backlog, nothing is ever answered).
// Cutecom and Gtkterm: two serial terminals an operator might run instead,
// Debian's, for comparison (on a display only: --platform xcb).
enum class Subject {
  Sending,
  Silent,
  Unplugged,
  Failed,
  Refused,
  InUse,
  BareWindow,
  BrokerDown,
  BrokerBlackholed,
  Cutecom,
  Gtkterm
};
constexpr int kSubjects = 11;
const char* SubjectName(Subject s);

struct ProcessFigures {
  double CpuPercent = -1;         // utime + stime over the window, % of one core
  double CpuPercentPrecise = -1;  // the same from schedstat (ns)
  double PeakMb = -1;             // VmHWM at the end
  // What is resident at the end: the process's own (heap, stacks) and pages
  // of files (libraries, fonts), the latter shared with other programs.
  double AnonMb = -1;
  double FileMb = -1;
  // Its share of what is resident (PSS: each page divided among the
  // processes that map it), and what only it has written.
  double PssMb = -1;
  double PrivateDirtyMb = -1;
  int64_t FacesKb = -1;  // the window's face files resident at the end
  std::string Error;
};

struct ProcessRound {
  ProcessFigures Of[kSubjects];
  int64_t FacesCachedKb = -1;  // the faces in the page cache at the start
};

struct ProcessOptions {
  std::string Program;      // trelk-check
  std::string BareProgram;  // the bare Qt window
  std::string Platform;     // "offscreen" or "xcb" (then on a private Xvfb)
  int WindowSeconds = 10;
  bool OneAtATime = false;  // else they all run side by side
  // The page cache's hold on the faces, set before each round: the memory
  // rows are given for each state in turn.
  std::vector<FaceCache> FaceStates = {FaceCache::Cached, FaceCache::Dropped};
};

std::vector<ProcessRound> MeasureProcesses(const ProcessOptions& options, int rounds,
                                           FaceCache faces, std::string& error);

// CPU of each subject; the memory of the sending window, of the bare window
// and of the two serial terminals, in each of the faces' page-cache states:
// anonymous memory (what the machine cannot reclaim; the goal is on the
// window's above the bare one's), PSS and peak resident memory (no goals:
// resident pages of shared files are the page cache's); the CPU of the
// sending window with a broker down above the same without a broker file.
Rows ProcessRows(const Plan& plan, const ProcessOptions& options);

}  // namespace trelk::bench
