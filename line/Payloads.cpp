/*
 * Builds the JSON text of the messages a bench and its units publish. Each builder takes plain
 * values, chains Add calls on a temporary JsonObject and returns its text, so nothing is kept
 * between calls. Where a time goes out both as text and as a number, the two come from one wall
 * time and cannot disagree. The word for a line state is the window's own caption, found through
 * StatusOf and LookOf.
 */
#include "Payloads.h"

#include "Json.h"
#include "LineLook.h"
#include "Version.h"

namespace trelk::line {

namespace {
std::string Bits(const BitLine& bits) { return std::string(bits.begin(), bits.end()); }

// Failed breaks out of the switch instead of using a default label, so a compiler that warns on
// unhandled enumerators can point here when LineState grows.
view::LineStatus StatusOf(LineState state) {
  switch (state) {
    case LineState::Normal:
      return view::LineStatus::Normal;
    case LineState::Down:
      return view::LineStatus::LinkDown;
    case LineState::Failed:
      break;
  }
  return view::LineStatus::PortFailure;
}
}  // namespace

std::string_view StateWord(LineState state) { return view::LookOf(StatusOf(state)).Caption; }

const char* OutputBy(OutputSource source) {
  // A click is the operator's, at the window.
  return source == OutputSource::Click ? "window" : SourceKeyword(source);
}

std::string StatePayload(const StateReport& r, IsoTimeFn iso) {
  return JsonObject()
      .Add("state", std::string(StateWord(r.State)))
      .Add("keyword", r.Keyword)
      .Add("text", r.Text)
      .Add("model", r.Model)
      .Add("since", iso(r.SinceUs, true))
      .Add("since_us", r.SinceUs)
      .Add("set_allowed", r.SetAllowed)
      .Text();
}

std::string InputsPayload(const BitLine& bits, int64_t wallUs, IsoTimeFn iso) {
  return JsonObject()
      .Add("bits", Bits(bits))
      .Add("time", iso(wallUs, true))
      .Add("time_us", wallUs)
      .Text();
}

// channel comes in already counted from 1 (UnitFold adds the 1), so it is not shifted again here.
// level goes out as the number 1 or 0.
std::string EdgePayload(int channel, bool level, int64_t wallUs, uint64_t seq, IsoTimeFn iso) {
  return JsonObject()
      .Add("channel", channel)
      .Add("level", level ? 1 : 0)
      .Add("time_us", wallUs)
      .Add("time", iso(wallUs, true))
      .Add("seq", static_cast<int64_t>(seq))
      .Text();
}

std::string OutputsPayload(const BitLine& bits, OutputSource by, int64_t wallUs, IsoTimeFn iso) {
  return JsonObject()
      .Add("bits", Bits(bits))
      .Add("by", OutputBy(by))
      .Add("time", iso(wallUs, true))
      .Add("time_us", wallUs)
      .Text();
}

std::string OutputsPayload(const BitLine& bits, OutputSource by, int64_t wallUs,
                           const std::string& allOffFailed, IsoTimeFn iso) {
  return JsonObject()
      .Add("bits", Bits(bits))
      .Add("by", OutputBy(by))
      .Add("time", iso(wallUs, true))
      .Add("time_us", wallUs)
      .Add("all_off", std::string("failed"))
      .Add("text", allOffFailed)
      .Text();
}

std::string DroppedPayload(uint64_t edgesDropped) {
  return JsonObject().Add("edges_dropped", static_cast<int64_t>(edgesDropped)).Text();
}

std::string InfoPayload(bool allowSet, int64_t sinceUs, const std::vector<std::string>& units,
                        IsoTimeFn iso) {
  // AddRaw takes finished JSON, so each name is escaped first; a quote in a name would otherwise
  // end its string early.
  std::vector<std::string> names;
  for (const std::string& unit : units) names.push_back(JsonString(unit));
  return JsonObject()
      .Add("allow_set", allowSet)
      .Add("since", iso(sinceUs, true))
      .AddRaw("units", JsonArray(names))
      .Add("version", kVersion)
      .Text();
}

std::string ErrorPayload(const char* error, std::string_view payload, int64_t wallUs,
                         IsoTimeFn iso) {
  // substr stops at the payload's end: 300 bytes are echoed as the first 256, 10 bytes whole.
  return JsonObject()
      .Add("error", error)
      .Add("payload", std::string(payload.substr(0, kEchoBytes)))
      .Add("time", iso(wallUs, true))
      .Text();
}

}  // namespace trelk::line
