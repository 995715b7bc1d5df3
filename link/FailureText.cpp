/*
 * Turns an OpenFailure record into Japanese text for the operator and into a short keyword for its
 * cause. DescribeFailure hands a failed read or write to TransferText and a port in use to
 * InUseText, and words the other causes itself. Text from the record's character arrays goes
 * through OneLine before it is shown, so it is bounded and has no line breaks. UnseenOthersNote
 * and NoLockFileNote supply additional remarks.
 */
#include "FailureText.h"

#include <cstring>
#include <string>
#include <string_view>

namespace trelk {

namespace {

// The programs that open serial ports by themselves on a desktop, as their
// command name shows in /proc/<pid>/comm.
constexpr std::string_view kModemManagerCommand = "ModemManager";
constexpr std::string_view kBrailleCommand = "brltty";

// What the record holds may come from another process (its command name) or
// from the environment (the device directory); neither is trusted to be
// terminated or to be one line.
std::string OneLine(const char* text, size_t capacity) {
  // strnlen stops at the capacity, so an array without a terminator is copied whole and nothing
  // past it is read.
  std::string out(text, strnlen(text, capacity));
  for (char& c : out) {
    // As unsigned, the bytes of non-ASCII UTF-8 characters are 0x80 and up and stay as they are; a
    // signed char would make them negative, and the test below would turn them into '?'.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return out;
}

template <size_t N>
std::string OneLine(const char (&text)[N]) {
  return OneLine(text, N);
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[i]);
    const auto b = static_cast<unsigned char>(prefix[i]);
    // Folds only ASCII letters, whatever the locale: 'M' (77) becomes 'm' (109).
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    if (lower(a) != lower(b)) return false;
  }
  return true;
}

// "EIO: Input/output error"; the errno number alone when the C library has no
// name for it. Thread-safe and free of the locale.
std::string ErrnoText(int err) {
#if defined(__GLIBC__)
  const char* name = strerrorname_np(err);
  const char* desc = strerrordesc_np(err);
  // Both are null for an errno the library does not know; the number is then given instead, as in
  // "errno 9999".
  if (name && desc) return std::string(name) + ": " + desc;
#endif
  return "errno " + std::to_string(err);
}

std::string DeviceName(const OpenFailure& f) {
  const std::string device = OneLine(f.Device);
  // An empty name gets the general word for a port, so the sentences built on it still have a
  // subject.
  return device.empty() ? std::string("ポート") : device;
}

std::string HolderText(const OpenFailure& f, const std::string& command) {
  std::string text = "PID " + std::to_string(static_cast<long>(f.HolderPid));
  if (!command.empty()) text += "、" + command;
  return text;
}

// What a network server said, as "（サーバー: ...）", or "".
std::string ServerText(const OpenFailure& f) {
  const std::string said = OneLine(f.ServerSays);
  return said.empty() ? std::string() : "（サーバー: " + said + "）";
}

std::string InUseText(const OpenFailure& f) {
  const std::string device = DeviceName(f);
  const std::string command = OneLine(f.HolderCommand);
  // Applies only without a holder's PID: a known process is a better lead than the lock file, and
  // the later branches then name it.
  if (f.HolderPid <= 0 && f.LockFile[0] != '\0') {
    // Whoever wrote it may still use the port: it stays refused until that
    // user says otherwise, and the text says whom to ask.
    const std::string user = OneLine(f.LockUser);
    const std::string owner = user.empty() ? std::string("不明") : user;
    return device + " はロックファイル " + OneLine(f.LockFile) + "（所有者: " + owner +
           "）により使用中です。中身を読めないため、使っているプログラムが分かりません。" + owner +
           " に確認し、使われていなければロックファイルを削除してから、ポートを選び直して下さい。";
  }
  if (f.HolderPid <= 0) {
    std::string text = device + " は別のプログラムが使用中です" + ServerText(f) +
                       "。そのプログラムを終了してから、ポートを選び直して下さい。";
    if (f.OthersUnseen) text += UnseenOthersNote();
    return text;
  }
  const std::string holder = HolderText(f, command);
  // An empty command matches neither program and falls through to the general text, which then
  // shows the PID alone.
  if (StartsWithIgnoringCase(command, kModemManagerCommand)) {
    return device + " は ModemManager（" + holder +
           "）が使用中です。systemctl stop ModemManager で止めるか、ユニットの udev 規則に "
           "ENV{ID_MM_DEVICE_IGNORE}=\"1\" を加えて下さい。";
  }
  if (StartsWithIgnoringCase(command, kBrailleCommand)) {
    return device + " は brltty（" + holder +
           "）が使用中です。点字端末を使わないなら systemctl stop brltty で止めるか、"
           "apt-get remove brltty で削除して下さい。";
  }
  return device + " は別のプログラム（" + holder +
         "）が使用中です。そのプログラムを終了してから、ポートを選び直して下さい。";
}

// A read or write of the open port that failed: no open text fits it.
std::string TransferText(const OpenFailure& f) {
  const std::string device = DeviceName(f);
  // With Errno 0 there is no system error to show, so the parenthesis is left out altogether.
  const std::string err = f.Errno != 0 ? "（" + ErrnoText(f.Errno) + "）" : std::string();
  switch (f.Cause) {
    case FailureCause::NoDevice:
      return device + " との通信が切れました" + err +
             "。ユニットの電源、ケーブルとアダプタを確認して下さい。";
    case FailureCause::TimedOut:
      return device +
             " が送る行を時間内に受け取りませんでした。ユニットが受け取っていないか、"
             "フロー制御で止められています。ユニットと配線を確認して下さい。";
    case FailureCause::Permission:
      return device + " への読み書きが拒否されました" + err + "。";
    default:
      return device + " の読み書きに失敗しました" + err + "。ユニットとその接続を確認して下さい。";
  }
}

}  // namespace

std::string UnseenOthersNote() {
  return "（root ではないため、他のユーザーのプログラムがポートを開いているかは確かめられません"
         "でした。ps -ef や fuser で確認して下さい。）";
}

std::string NoLockFileNote(const OpenFailure& record) {
  if (record.LockFileErrno == 0) return {};
  return "ロックファイル（LCK..）を作れませんでした（" +
         ErrnoText(record.LockFileErrno) +
         "）。ロックファイルを見る端末プログラムには、このポートが使用中と分かりません。";
}

std::string DescribeFailure(const OpenFailure& f) {
  const std::string device = DeviceName(f);
  // Must come before the switch, whose texts speak of opening. TimedOut there would blame a server
  // that does not answer, while in a transfer it means the device did not take the line in time.
  // With cause None the switch returns empty text, whatever the step.
  if (f.Step == OpenStep::Transfer && f.Cause != FailureCause::None) return TransferText(f);
  switch (f.Cause) {
    case FailureCause::None:
      return {};
    case FailureCause::NoDevice:
      // A server's own words show that the device is missing at its far end, so the advice turns
      // to the server's settings instead of the local udev alias.
      if (!ServerText(f).empty()) {
        return device + " の先にデバイスがありません" + ServerText(f) +
               "。シリアルサーバーにユニットを接続し、その設定のデバイス名を確認して下さい。";
      }
      return device +
             " がありません。ユニットを接続するか、udev の別名（/dev/COM<n>）を確認して下さい。";
    case FailureCause::AliasGone:
      return "別名 " + device +
             " の先のデバイスがありません（ユニットが外されたようです）。ユニットを接続し直すか、"
             "udev の別名の規則を確認して下さい。";
    case FailureCause::NoUart:
      return device +
             " には UART がありません。ユニットのアダプタに割り当てた COM "
             "ポート（/dev/COM<n>）を選んで下さい。";
    case FailureCause::Permission:
      return device +
             " を開く権限がありません。ユーザーを dialout グループに加え（usermod -aG dialout "
             "<user>）、ログインし直して下さい。";
    case FailureCause::InUse:
      return InUseText(f);
    case FailureCause::NotATerminal:
      return device +
             " はシリアルポートではありません。udev の別名が正しいデバイスを指しているか確認して下さい。";
    // The braces give text its own scope; without them the later case labels would jump over its
    // initialization, which C++ does not allow.
    case FailureCause::SettingsRefused: {
      std::string text = device + " が通信設定を受け付けませんでした";
      if (f.Errno != 0) text += "（" + ErrnoText(f.Errno) + "）";
      text += ServerText(f);
      return text + "。ユニットのアダプタとそのドライバを確認して下さい。";
    }
    case FailureCause::NameNotFound:
      return device + " のホスト名が見つかりません" + ServerText(f) +
             "。ports.conf のアドレスと、名前解決（DNS、/etc/hosts）を確認して下さい。";
    case FailureCause::Refused:
      return device +
             " のサーバーが接続を拒否しました。シリアルサーバー（ser2net など）が動いているか、"
             "ポート番号が正しいか確認して下さい。";
    case FailureCause::Unreachable:
      return device +
             " のサーバーに届きません。ネットワークの配線と、シリアルサーバーの電源と IP "
             "アドレスを確認して下さい。";
    case FailureCause::TimedOut:
      return device +
             " のサーバーから応答がありません。シリアルサーバーの電源、ネットワーク、"
             "ファイアウォールを確認して下さい。";
    case FailureCause::PortsFile:
      return "ports.conf に誤りがあるため、このポートは開きません（" + OneLine(f.Detail) +
             "）。ファイルを直してから、プログラムを起動し直して下さい。";
    // Leaves the switch for the general text below, as would a value outside the enumerators.
    case FailureCause::Other:
      break;
  }
  std::string text = device + " を開けませんでした";
  if (f.Errno != 0) text += "（" + ErrnoText(f.Errno) + "）";
  return text + "。ユニットとその接続を確認して下さい。";
}

// Returns string literals, so the pointer stays valid for the whole run and needs no freeing. The
// switch has no default, which lets a compiler warn when a new cause gets no keyword.
const char* CauseKeyword(FailureCause cause) {
  switch (cause) {
    case FailureCause::None: return "";
    case FailureCause::NoDevice: return "no-device";
    case FailureCause::AliasGone: return "alias-gone";
    case FailureCause::NoUart: return "no-uart";
    case FailureCause::Permission: return "permission";
    case FailureCause::InUse: return "in-use";
    case FailureCause::NotATerminal: return "not-a-terminal";
    case FailureCause::SettingsRefused: return "settings-refused";
    case FailureCause::NameNotFound: return "name-not-found";
    case FailureCause::Refused: return "refused";
    case FailureCause::Unreachable: return "unreachable";
    case FailureCause::TimedOut: return "timed-out";
    case FailureCause::PortsFile: return "ports-file";
    case FailureCause::Other: break;
  }
  return "other";
}

}  // namespace trelk
