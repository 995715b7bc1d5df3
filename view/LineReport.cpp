/*
 * Turns an OpenFailure into tooltip texts and a journal line, and compares two failures field by
 * field. The functions share no state and need no call order. The failure's fixed char arrays are
 * read through Field, and the device, holder command and note pass through OneLine before they
 * enter the journal line.
 */
#include "LineReport.h"

#include <cstring>
#include <string>

#include "FailureText.h"
#include "PortNotes.h"  // OneLine
#include "UnitLine.h"

namespace trelk {

namespace {

// A char array, not a string_view like kNoDevice, because JournalLine joins it to a std::string
// with +.
constexpr char kComPrefix[] = "COM";
constexpr std::string_view kNoDevice = "-";

// Stops at the first NUL or at N, so an array filled to its last byte needs no terminator.
template <size_t N>
std::string_view Field(const char (&text)[N]) {
  return std::string_view(text, strnlen(text, N));
}

}  // namespace

bool SameReason(const OpenFailure& a, const OpenFailure& b) {
  // Texts compare only up to their NUL; bytes left behind it make no difference.
  return a.Cause == b.Cause && a.Step == b.Step && a.Errno == b.Errno &&
         a.HolderPid == b.HolderPid && Field(a.Device) == Field(b.Device) &&
         Field(a.HolderCommand) == Field(b.HolderCommand) &&
         Field(a.ServerSays) == Field(b.ServerSays) && Field(a.Detail) == Field(b.Detail) &&
         a.OthersUnseen == b.OthersUnseen &&
         a.LockFileErrno == b.LockFileErrno;
}

std::string PortFailureNote(const OpenFailure& reason) {
  if (reason.Cause == FailureCause::None) return "ポートを開いています。";
  return DescribeFailure(reason);
}

std::string LinkDownNote(const OpenFailure& reason) {
  if (reason.Cause == FailureCause::None) {
    std::string text = "ユニットから正しい行が " + std::to_string(kSilenceLimitMs) +
                       " ms 以上届いていません。ユニットの電源と配線を確認して下さい。";
    // A program of another user may have the port too and read the lines away.
    if (reason.OthersUnseen) text += UnseenOthersNote();
    return text;
  }
  return DescribeFailure(reason) + "デバイスが戻るとポートを自動的に開き直します。";
}

std::string JournalLine(int32_t portNo, std::string_view device, std::string_view state,
                        std::string_view keyword, const OpenFailure& reason,
                        std::string_view note) {
  std::string line(kJournalTag);
  line += ": ";
  line += kComPrefix + std::to_string(portNo);
  line += ' ';
  line += device.empty() ? std::string(kNoDevice) : OneLine(device);
  line += ' ';
  line += state;
  if (!keyword.empty()) {
    line += ' ';
    line += keyword;
  }
  // A PID of 0 or less counts as unknown, and the command is then left out too. PID 1234 with an
  // empty command gives " pid 1234" without parentheses.
  if (reason.Cause == FailureCause::InUse && reason.HolderPid > 0) {
    line += " pid " + std::to_string(static_cast<long>(reason.HolderPid));
    const std::string command = OneLine(Field(reason.HolderCommand));
    if (!command.empty()) line += " (" + command + ")";
  }
  if (!note.empty()) {
    line += ": ";
    line += OneLine(note);
  }
  return line;
}

}  // namespace trelk
