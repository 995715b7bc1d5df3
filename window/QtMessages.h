#pragma once
// Qt's own warnings (a missing font, a platform plugin's remarks) go to
// standard error from the thread that raised them, which is mostly the
// window's: through the journal's writer instead, so a reader that stalls
// never holds the window up for them either.

namespace trelk {

// Routes Qt's messages to the journal's writer from now on; once per
// process, later calls do nothing. A fatal message is written at once, as the
// program ends right after it.
void SendQtMessagesToJournal();

}  // namespace trelk
