#pragma once
// The journal: one line per change of the line state on standard error, where
// the desktop's session journal keeps it when the tool was started from a
// menu. The window never waits on it: a writer thread of its own puts the
// lines out, and a reader that stalls (a paused terminal, a full pipe) costs
// lines, not refreshes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trelk {

// Lines waiting for the writer at most; more than that are dropped, counted
// and reported by a line of their own once standard error takes lines again.
// The journal writes at changes of the line state only, so a reader that
// keeps up never comes near this.
inline constexpr size_t kJournalQueueLines = 64;

// Hands line to the writer and returns at once; the writer puts it out with
// its line end in one write, so a line is never split by another writer. A
// full queue drops the line; a closed standard error loses it.
void WriteJournalLine(std::string_view line);

// Lines dropped since the start because the queue was full.
uint64_t JournalLinesDropped();

// How long the program's end waits for the journal's last lines.
inline constexpr int kJournalExitFlushMs = 500;

// Waits, at most timeoutMs, until every line handed over (and the note of
// any dropped) has been written; false when the reader still holds it up.
// For the end of the program, so its last lines are not lost to the exit.
bool FlushJournal(int timeoutMs);

// The line that tells the reader how many lines it missed.
std::string DroppedLinesNote(uint64_t count);

}  // namespace trelk
