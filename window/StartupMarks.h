#pragma once
// Where start-up's time goes, for trelk-bench: each phase marked as it ends
// on the monotonic clock (the clock a watcher outside uses too), and all of
// them written in one write, at the first paint, to the file that
// TRELK_STARTUP_MARKS names. Without that variable a mark is one test of a
// flag: nothing is kept or written.

namespace trelk {

inline constexpr char kStartupMarksVar[] = "TRELK_STARTUP_MARKS";

// Whether the marks are asked for.
bool StartupMarksWanted();
// The phase names are string literals, kept as given.
void MarkStartup(const char* phase);
// The last mark: writes them all, once; later calls do nothing.
void WriteStartupMarks(const char* lastPhase);

}  // namespace trelk
