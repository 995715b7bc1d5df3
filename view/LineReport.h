#pragma once
// What the window tells about the line beyond the panel's own texts: the
// tooltip of the panel and hint line, the tooltips of the port selector's
// items, and the journal line written at each change. Plain text, UTF-8, no
// Qt: pure functions of what the link reports.

#include <cstdint>
#include <string>
#include <string_view>

#include "OpenFailure.h"
#include "PortNotes.h"  // the port selector items' notes

namespace trelk {

// The name the journal lines start with, so they can be found in the journal.
inline constexpr std::string_view kJournalTag = "trelk-check";

// The same failure: the same cause on the same device, by the same holder.
bool SameReason(const OpenFailure& a, const OpenFailure& b);

// The tooltip while the port cannot be opened: the reason, or that the open
// is still under way when none is known yet.
std::string PortFailureNote(const OpenFailure& reason);

// The tooltip while the line is down: the unit went silent (reason None), or
// its device went away and the link opens it again when it is back.
std::string LinkDownNote(const OpenFailure& reason);

// One journal line, without the line end:
//   trelk-check: COM3 /dev/COM3 ポートオープン異常 in-use pid 1234 (minicom): <note>
//   trelk-check: COM3 /dev/COM3 接続断 silent: <note>
//   trelk-check: COM3 /dev/COM3 正常
// The device is "-" when there is none. The keyword (a cause's keyword, or
// kSilentKeyword) and the note follow when not empty; the holder's PID and
// command when the reason names one.
std::string JournalLine(int32_t portNo, std::string_view device, std::string_view state,
                        std::string_view keyword, const OpenFailure& reason,
                        std::string_view note);

// The keyword of a line down without a failure: the unit sends nothing valid.
inline constexpr std::string_view kSilentKeyword = "silent";

}  // namespace trelk
