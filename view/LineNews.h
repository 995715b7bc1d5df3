#pragma once
// What changes of the line the window tells beyond the panel: the tooltip of
// the panel and the hint line, and a journal line. Told only when the line
// state, the port or the failure reason differs from what was last told, so
// a steady line costs two comparisons and writes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "LineLook.h"
#include "LineReport.h"
#include "OpenFailure.h"
#include "ThreadCom.h"

namespace trelk::view {

struct LineNews {
  std::string Tooltip;                 // of PanelCom and LabelInfo ("" while normal)
  std::optional<std::string> Journal;  // a line for the journal, when worth one
};

class LineReporter {
 public:
  LineReporter() = default;
  // Journal lines under another tag, for a unit of that name (trelk-io
  // serve's "trelk-io: serve" and the unit's name on the line).
  LineReporter(std::string tag, std::string unit) : Tag(std::move(tag)), Unit(std::move(unit)) {}

  // Link: CurrentPort(), CurrentState(), LastFailure() as TCom has them.
  template <class Link>
  std::optional<LineNews> Update(LineStatus status, const Link& link) {
    const int32_t port = link.CurrentPort();
    const bool sameLine = Told && status == Status && port == Port;
    if (sameLine && status == LineStatus::Normal) return std::nullopt;
    // A port failure has its reason once the open has failed; until then (an
    // open under way after a pick) the link still holds the previous port's.
    // A normal line's record holds only the open's notes (no lock file).
    const bool reasonKnown =
        status == LineStatus::Normal || status == LineStatus::LinkDown ||
        (status == LineStatus::PortFailure && link.CurrentState() == kStateFailed);
    return Tell(status, port, reasonKnown ? link.LastFailure() : OpenFailure{}, sameLine);
  }

 private:
  std::optional<LineNews> Tell(LineStatus status, int32_t port, const OpenFailure& reason,
                               bool sameLine);

  std::string Tag{kJournalTag};
  std::string Unit;  // "": COM<port>
  bool Told = false;
  LineStatus Status = LineStatus::Normal;
  int32_t Port = 0;
  OpenFailure Reason;
};

}  // namespace trelk::view
