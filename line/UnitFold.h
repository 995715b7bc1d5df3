#pragma once
// What the line knows of one unit, folded from the link's record: the line
// state as the window shows it, the inputs of the last line that changed
// them, the last output line and who sent it, and each input edge numbered
// in order. Pure: events in, what changed out.

#include <cstdint>
#include <vector>

#include "Event.h"

namespace trelk::line {

struct EdgeNote {
  int Channel = 1;  // from 1
  bool Level = false;
  int64_t WallUs = 0;
  uint64_t Seq = 0;  // from 1 per unit
};

struct LineNow {
  // Before the first event the port is not open yet: the window shows a
  // port failure with no reason while its open is under way.
  LineState State = LineState::Failed;
  FailureCause Cause = FailureCause::None;
  bool Silent = false;  // down because nothing valid came, not a cause
  int64_t SinceUs = 0;
};

struct FoldChanges {
  bool State = false;
  bool Inputs = false;
  bool Outputs = false;
  std::vector<EdgeNote> Edges;
};

class UnitFold {
 public:
  explicit UnitFold(int64_t startWallUs) { Line.SinceUs = startWallUs; }

  void Apply(const Event& e, FoldChanges& changes);

  const LineNow& Now() const { return Line; }
  // False until the link has told anything (the first open's outcome): the
  // open under way at the start is no state worth telling.
  bool LineKnown() const { return Told; }
  bool InputsKnown() const { return HaveInputs; }
  const BitLine& Inputs() const { return InputBits; }
  int64_t InputsWallUs() const { return InputsUs; }
  bool OutputsKnown() const { return HaveOutputs; }
  const BitLine& Outputs() const { return OutputBits; }
  OutputSource OutputsBy() const { return OutputSourceNow; }
  int64_t OutputsWallUs() const { return OutputsUs; }
  uint64_t EdgesSeen() const { return Seq; }

 private:
  void SetLine(LineState state, FailureCause cause, bool silent, int64_t at, FoldChanges& c);

  LineNow Line;
  bool Told = false;
  bool HaveInputs = false;
  BitLine InputBits{};
  int64_t InputsUs = 0;
  bool HaveOutputs = false;
  BitLine OutputBits{};
  OutputSource OutputSourceNow = OutputSource::Open;
  int64_t OutputsUs = 0;
  uint64_t Seq = 0;
};

}  // namespace trelk::line
