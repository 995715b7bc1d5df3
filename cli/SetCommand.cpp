// set: one output line and nothing else, so the outputs never blink.

#include <algorithm>

#include "Commands.h"
#include "Format.h"
#include "UnitLine.h"

namespace trelk::cli {

int RunSet(const CliOptions& options, Waker& waker) {
  const PortTarget target = OutputTarget(options);
  const std::string label = TargetLabel(target);
  UnitPort port(waker);
  if (!port.Open(target)) return ReportPortFailure(options, label, port.Failure());
  BitLine bits;
  std::copy(options.Bits.begin(), options.Bits.end(), bits.begin());
  if (!port.SendLine(bits) || !port.CloseAfterSent(kSentWaitMs)) {
    return ReportPortFailure(options, label, port.Failure());
  }
  Emit(SetOutput(options.Json, label, port.Device(), options.Bits));
  return kExitDone;
}

}  // namespace trelk::cli
