#include "LineNews.h"

#include <cstring>

#include "FailureText.h"
#include "LineReport.h"
#include "PortNaming.h"

namespace trelk::view {

std::optional<LineNews> LineReporter::Tell(LineStatus status, int32_t port,
                                           const OpenFailure& reason, bool sameLine) {
  if (sameLine && SameReason(reason, Reason)) return std::nullopt;
  Told = true;
  Status = status;
  Port = port;
  Reason = reason;

  LineNews news;
  std::string_view keyword = CauseKeyword(reason.Cause);
  switch (status) {
    case LineStatus::PortFailure:
      news.Tooltip = PortFailureNote(reason);
      break;
    case LineStatus::LinkDown:
      news.Tooltip = LinkDownNote(reason);
      if (reason.Cause == FailureCause::None) keyword = kSilentKeyword;
      break;
    case LineStatus::Normal:
      break;
  }
  // The open under way after a pick or at start-up is no state worth a line:
  // its outcome follows at once.
  if (status == LineStatus::PortFailure && reason.Cause == FailureCause::None) return news;
  std::string device(reason.Device, strnlen(reason.Device, sizeof reason.Device));
  if (device.empty()) {
    // A unit named by its path or address (trelk-io --device) has no COM
    // number to resolve: its name is its device.
    device = port > 0 || Unit.empty() ? ResolvedName(ResolvePort(port)) : Unit;
  }
  // The port is in use unseen by programs that look for lock files: worth
  // the journal's word, not a tooltip on a normal line.
  const std::string note =
      status == LineStatus::Normal ? NoLockFileNote(reason) : news.Tooltip;
  news.Journal = Unit.empty()
                     ? JournalLine(port, device, LookOf(status).Caption, keyword, reason, note)
                     : JournalLine(Tag, Unit, device, LookOf(status).Caption, keyword, reason, note);
  return news;
}

}  // namespace trelk::view
