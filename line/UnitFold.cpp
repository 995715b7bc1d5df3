#include "UnitFold.h"

namespace trelk::line {

void UnitFold::SetLine(LineState state, FailureCause cause, bool silent, int64_t at,
                       FoldChanges& c) {
  const bool first = !Told;
  Told = true;
  if (first) {
    Line = {state, cause, silent, at};
    c.State = true;
    return;
  }
  if (Line.State == state && Line.Cause == cause && Line.Silent == silent) return;
  Line = {state, cause, silent, at};
  c.State = true;
}

void UnitFold::Apply(const Event& e, FoldChanges& c) {
  switch (e.Kind) {
    case EventKind::Edge:
      c.Edges.push_back({e.Channel + 1, e.Level, e.Time.WallUs, ++Seq});
      InputBits = e.Bits;
      InputsUs = e.Time.WallUs;
      HaveInputs = true;
      c.Inputs = true;
      break;
    case EventKind::Output:
      OutputBits = e.Bits;
      OutputSourceNow = e.Source;
      OutputsUs = e.Time.WallUs;
      HaveOutputs = true;
      c.Outputs = true;
      // Every open sends the all-off line first: from then on the window
      // shows the line normal until the silence limit passes.
      if (e.Source == OutputSource::Open) {
        SetLine(LineState::Normal, FailureCause::None, false, e.Time.WallUs, c);
      }
      break;
    case EventKind::Line:
      if (e.State == LineState::Normal) {
        SetLine(LineState::Normal, FailureCause::None, false, e.Time.WallUs, c);
        // The first line after an open or a silence: the inputs as they are.
        if (!HaveInputs || InputBits != e.Bits) c.Inputs = true;
        InputBits = e.Bits;
        InputsUs = e.Time.WallUs;
        HaveInputs = true;
      } else {
        const bool silent = e.State == LineState::Down && e.Cause == FailureCause::None;
        SetLine(e.State, e.Cause, silent, e.Time.WallUs, c);
      }
      break;
  }
}

}  // namespace trelk::line
