#pragma once
// The messages' payloads: small JSON objects with their keys in a fixed
// order, times both as local ISO 8601 text (with the offset) and as µs since
// the Unix epoch. Pure: the local time zone comes in as a function.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Event.h"
#include "Stamp.h"  // IsoTimeFn

namespace trelk::line {

// "正常", "接続断", "ポートオープン異常": the panel's words for the state.
std::string_view StateWord(LineState state);
// "window", "pattern", "command", "open": who sent an output line.
const char* OutputBy(OutputSource source);

struct StateReport {
  LineState State = LineState::Failed;
  std::string Keyword;  // the reason's keyword; "" when normal
  std::string Text;     // the panel's tooltip; "" when normal
  int Model = 0;        // the window's model index
  int64_t SinceUs = 0;  // wall µs
  bool SetAllowed = false;
};

std::string StatePayload(const StateReport& report, IsoTimeFn iso);
std::string InputsPayload(const BitLine& bits, int64_t wallUs, IsoTimeFn iso);
// channel counted from 1.
std::string EdgePayload(int channel, bool level, int64_t wallUs, uint64_t seq, IsoTimeFn iso);
std::string OutputsPayload(const BitLine& bits, OutputSource by, int64_t wallUs, IsoTimeFn iso);
// The same when serve's all-off line at its stop did not reach the unit:
// bits are the last line known sent, allOffFailed why the all-off did not go.
std::string OutputsPayload(const BitLine& bits, OutputSource by, int64_t wallUs,
                           const std::string& allOffFailed, IsoTimeFn iso);
std::string DroppedPayload(uint64_t edgesDropped);
// units as they are named, not escaped.
std::string InfoPayload(bool allowSet, int64_t sinceUs, const std::vector<std::string>& units,
                        IsoTimeFn iso);

// Why a command was refused.
inline constexpr char kSetNotAllowed[] = "set-not-allowed";
inline constexpr char kBadPayload[] = "bad-payload";
inline constexpr char kPortNotOpen[] = "port-not-open";
// The port is open but the line took nothing within the write's time-out (a
// unit or adapter that reads nothing), or the write failed (the device went).
inline constexpr char kWriteTimedOut[] = "write-timed-out";
inline constexpr char kWriteFailed[] = "write-failed";
// What came is echoed at most this long (a refused payload may be large).
inline constexpr size_t kEchoBytes = 256;
std::string ErrorPayload(const char* error, std::string_view payload, int64_t wallUs,
                         IsoTimeFn iso);

}  // namespace trelk::line
