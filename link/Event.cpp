/*
 * Stamps events on the steady and the wall clock and turns the event enums into keywords. The
 * switches cover every enumerator and have no default; a value outside the enum gets an empty
 * string. ReasonKeyword hands a line event's cause on to CauseKeyword.
 */
#include "Event.h"

#include <chrono>

#include "FailureText.h"

namespace trelk {

EventTime StampNow() {
  using namespace std::chrono;
  EventTime t;
  // The clocks are read one after the other, so the two times are close but not one instant.
  t.MonoUs = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  t.WallUs = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return t;
}

int64_t MonoNowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

const char* KindKeyword(EventKind kind) {
  switch (kind) {
    case EventKind::Edge: return "edge";
    case EventKind::Output: return "output";
    case EventKind::Line: return "line";
  }
  return "";
}

const char* SourceKeyword(OutputSource source) {
  switch (source) {
    case OutputSource::Open: return "open";
    case OutputSource::Click: return "click";
    case OutputSource::Pattern: return "pattern";
    case OutputSource::Command: return "command";
  }
  return "";
}

const char* StateKeyword(LineState state) {
  switch (state) {
    case LineState::Normal: return "normal";
    case LineState::Down: return "down";
    case LineState::Failed: return "failed";
  }
  return "";
}

const char* ReasonKeyword(const Event& event) {
  // Normal is tested before the cause, so a Cause left in a normal event does not show.
  if (event.Kind != EventKind::Line || event.State == LineState::Normal) return "";
  if (event.Cause == FailureCause::None) return "silent";
  return CauseKeyword(event.Cause);
}

}  // namespace trelk
