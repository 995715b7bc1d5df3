#pragma once
// The journal: one line per change of the line state on standard error, where
// the desktop's session journal keeps it when the tool was started from a
// menu.

#include <string_view>

namespace trelk {

// Writes line and a line end to standard error in one write, so a line is
// never split by another writer. A full or closed standard error loses the
// line; the window goes on.
void WriteJournalLine(std::string_view line);

}  // namespace trelk
