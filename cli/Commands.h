#pragma once

#include <string>
#include <vector>
// trelk-io's commands. Each returns the program's exit code; none lets the
// port stay open or leaves an output on that it switched on itself.

#include <cstdint>
#include <string>

#include "Options.h"
#include "OpenFailure.h"
#include "UnitPort.h"
#include "Waker.h"

namespace trelk::cli {

enum ExitCode : int {
  kExitDone = 0,        // done; the check passed
  kExitCheckFailed = 1, // the check failed or was cut short
  kExitPortFailed = 2,  // the port failed; the reason on standard error
  kExitNoLine = 3,      // no valid line from the unit in time
  kExitUsage = 64,      // bad usage; nothing sent
  // An output could not be written (standard output, the record, a report:
  // a full disk, a file that is no plain file); the file and the reason on
  // standard error. A closed pipe is no failure: the reader is done.
  kExitOutputFailed = 74,
};

// How long a command that closes right after its last line waits for the
// driver to put it on the wire (10 bytes at 9600 baud take about 10 ms).
constexpr uint32_t kSentWaitMs = 250;

// portsFileProblems: the ports file's refused lines, listed under the table.
int RunPorts(const CliOptions& options, const std::vector<std::string>& portsFileProblems);
int RunGet(const CliOptions& options, Waker& waker);
int RunWatch(const CliOptions& options, Waker& waker);
int RunSet(const CliOptions& options, Waker& waker);
int RunSelftest(const CliOptions& options, Waker& waker);
int RunRecord(const CliOptions& options, Waker& waker);
// pulse, blink and pattern.
int RunPattern(const CliOptions& options, Waker& waker);
// Every unit on the line of benches until a stop (not on Windows).
int RunServe(const CliOptions& options, Waker& waker);

// Shared by the commands.
PortTarget OutputTarget(const CliOptions& options);
// Prints the reason (standard error, and JSON on standard output with
// --json); returns kExitPortFailed.
int ReportPortFailure(const CliOptions& options, const std::string& port,
                      const OpenFailure& failure);
// Writes to standard output and flushes at once; false when it cannot: the
// command then ends as if interrupted. A closed pipe ends it quietly; any
// other failure is told once on standard error, and OutputExit makes the
// exit code kExitOutputFailed. One write under a short lock shared with
// EmitError, so the lines of units run at once never tear or mix.
bool Emit(const std::string& text);
// The command's code, or kExitOutputFailed when standard output failed.
int OutputExit(int code);
// Tells that `what` (a file's name) could not be written and why; returns
// kExitOutputFailed.
int ReportOutputFailure(const std::string& what, const std::string& why);
// The same for standard error.
void EmitError(const std::string& text);
// From now on a closed standard output stops every unit's wait, as Ctrl-C
// would (several units: one that prints seldom would otherwise never learn).
void StopAllWhenOutputCloses();

}  // namespace trelk::cli
