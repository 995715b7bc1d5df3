#pragma once
// One whole text to standard error, waiting for the reader as long as it
// takes: for the journal's writer thread, never for the window's.

#include <string_view>

namespace trelk {

// Writes all of text in as few writes as the reader allows; gives up on an
// error (a reader that went away), never ends the program for it.
void WriteToStderr(std::string_view text);

}  // namespace trelk
