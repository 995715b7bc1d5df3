#include "LineReport.h"

#include <cstring>
#include <string>

#include "FailureText.h"
#include "UnitLine.h"

namespace trelk {

namespace {

constexpr char kComPrefix[] = "COM";
constexpr std::string_view kNoDevice = "-";

// A journal line stays one line whatever a path or a command name holds.
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return out;
}

template <size_t N>
std::string_view Field(const char (&text)[N]) {
  return std::string_view(text, strnlen(text, N));
}

// Short words for why a device is not there, for the selector's list.
const char* AbsenceWords(FailureCause cause) {
  switch (cause) {
    case FailureCause::AliasGone: return "別名の先のデバイスがありません";
    case FailureCause::NoUart: return "UART がありません";
    case FailureCause::NotATerminal: return "シリアルポートではありません";
    case FailureCause::Permission: return "開く権限がありません";
    case FailureCause::InUse: return "使用中です";
    case FailureCause::NameNotFound: return "ホスト名が見つかりません";
    case FailureCause::Refused: return "サーバーが接続を拒否しました";
    case FailureCause::Unreachable: return "サーバーに届きません";
    case FailureCause::TimedOut: return "サーバーから応答がありません";
    case FailureCause::PortsFile: return "ports.conf の誤りのため開きません";
    case FailureCause::None:
    case FailureCause::NoDevice:
    case FailureCause::SettingsRefused:
    case FailureCause::Other: break;
  }
  return "デバイスがありません";
}

}  // namespace

bool SameReason(const OpenFailure& a, const OpenFailure& b) {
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

std::string PortItemNote(int32_t portNo, const PortResolution& where) {
  const std::string port = kComPrefix + std::to_string(portNo);
  if (where.Problem == FailureCause::PortsFile) {
    return port + "（" + AbsenceWords(where.Problem) + ": " +
           OneLine(Field(where.PortsFileReason)) + "）";
  }
  const std::string device = OneLine(ResolvedName(where));
  if (device.empty()) return port + " に当たるデバイスはありません。";
  if (where.Present) return port + " → " + device + "（接続されています）";
  return port + " → " + device + "（" + AbsenceWords(where.Problem) + "）";
}

std::string NetworkItemNote(int32_t portNo, std::string_view address, bool known,
                            FailureCause answer) {
  const std::string head = kComPrefix + std::to_string(portNo) + " → " + OneLine(address);
  if (!known) return head + "（ネットワーク、応答を確認中）";
  if (answer == FailureCause::None) return head + "（ネットワーク、応答あり）";
  return head + "（ネットワーク、" + AbsenceWords(answer) + "）";
}

std::string JournalLine(int32_t portNo, std::string_view device, std::string_view state,
                        std::string_view keyword, const OpenFailure& reason,
                        std::string_view note) {
  return JournalLine(kJournalTag, kComPrefix + std::to_string(portNo), device, state, keyword,
                     reason, note);
}

std::string JournalLine(std::string_view tag, std::string_view unit, std::string_view device,
                        std::string_view state, std::string_view keyword,
                        const OpenFailure& reason, std::string_view note) {
  std::string line(tag);
  line += ": ";
  line += OneLine(unit);
  line += ' ';
  line += device.empty() ? std::string(kNoDevice) : OneLine(device);
  line += ' ';
  line += state;
  if (!keyword.empty()) {
    line += ' ';
    line += keyword;
  }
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
