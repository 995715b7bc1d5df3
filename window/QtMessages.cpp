/*
 * Formats Qt's messages and passes them to the journal's queue, except fatal ones, which are
 * written directly.
 */
#include "QtMessages.h"

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <string>

#include "Journal.h"
#include "StderrWrite.h"

namespace trelk {

namespace {

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const std::string text = qFormatLogMessage(type, context, message).toStdString();
  if (type == QtFatalMsg) {
    WriteToStderr(text + '\n');
    return;
  }
  WriteJournalLine(text);
}

}  // namespace

void SendQtMessagesToJournal() {
  static std::atomic<bool> installed{false};
  // The exchange reads and sets the flag in one step, so of two threads calling together only one
  // installs the handler.
  if (installed.exchange(true)) return;
  qInstallMessageHandler(OnQtMessage);
}

}  // namespace trelk
