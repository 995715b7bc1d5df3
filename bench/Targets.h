#pragma once
// What the tool must meet, in one place: each bench's rows are checked
// against these (the README's table shows them in its Target column).

namespace trelk::bench {

constexpr double kSetDoP99Us = 1000;
constexpr double kGetDiP99Us = 2000;
constexpr double kEdgeToRecordP99Us = kGetDiP99Us;  // the record rides GetDi's path
constexpr double kRefreshUs = 20;
constexpr double kSteadyPaints = 0;
constexpr double kCpuPercent = 0.5;
// The unit from Python: a line → wait_for returning at most this many times
// GetDi's floor (a plain reader) in the same run, p99; a script waiting on a
// silent unit at most this much of a core.
constexpr double kPythonWaitFloorFactor = 2.0;
constexpr double kPythonWaitCpuPercent = 0.5;
// The window's CPU with a broker file naming a broker that is down or never
// answers, above the same window without a broker file.
constexpr double kBrokerAwayCpuPercent = 0.1;
// The window's refresh ticks (every 100 ms) come at most this late, broker
// or none: a connect held on the window's thread would show here.
constexpr double kTickLateMs = 25;
// Closing the window lets the line go within this, whatever the broker does
// (a connected broker's last acknowledgements get a second of their own).
constexpr double kLineCloseMs = 1500;
// The window's anonymous memory (what the machine cannot reclaim, as
// opposed to pages of shared files) above a bare Qt window of the same size
// and texts.
constexpr double kAnonAboveBareMb = 1.0;
constexpr double kStartupMs = 250;
// The window painted at most this long after a bare Qt window of the same
// size and texts, started the same way.
constexpr double kStartupAboveBareMs = 10;
constexpr double kReconnectMs = 1000;
constexpr double kOpenCloseMs = 100;
constexpr double kRefusedOpenMs = 100;  // an open refused by a lock, whatever stands there
constexpr double kWatchPrintMs = 20;
constexpr double kLineTimeMs = 10.4;  // one line on the wire at 9600 baud
// A line of benches on one broker (serve).
constexpr double kLineEdgeP99Ms = 20;
constexpr double kLineCpuPerUnitPercent = 0.2;
constexpr double kLineStatesBackMs = 2000;

}  // namespace trelk::bench
