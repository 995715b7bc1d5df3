/*
 * Puts together the selector's notes as fresh strings, keeping no state. Both note builders start
 * from the COM name, pass text that comes from outside through OneLine, and take the words for a
 * failure from AbsenceWords. A local note rests on the resolution handed in, a network note on the
 * last probe's answer.
 */
#include "PortNotes.h"

#include <cstring>
#include <string>

#include "PortNaming.h"

namespace trelk {

namespace {

constexpr char kComPrefix[] = "COM";

template <size_t N>
std::string_view Field(const char (&text)[N]) {
  // strnlen stops at N, so an array without a NUL is not read past its end. The view points into
  // the caller's array.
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
    // No default label, so a compiler can warn of a cause added later.
    case FailureCause::None:
    case FailureCause::NoDevice:
    case FailureCause::SettingsRefused:
    case FailureCause::Other: break;
  }
  return "デバイスがありません";
}

}  // namespace

std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Where char is signed, the UTF-8 byte 0xE3 would be -29, below 0x20, and Japanese text would
    // turn into '?'.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return out;
}

std::string PortItemNote(int32_t portNo, const PortResolution& where) {
  const std::string port = kComPrefix + std::to_string(portNo);
  // Comes before the name check: ResolvePort leaves the device empty here, and the reason would be
  // lost.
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
  // Checked first, since None would otherwise read as an answer.
  if (!known) return head + "（ネットワーク、応答を確認中）";
  if (answer == FailureCause::None) return head + "（ネットワーク、応答あり）";
  return head + "（ネットワーク、" + AbsenceWords(answer) + "）";
}

}  // namespace trelk
