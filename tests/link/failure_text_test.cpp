// The reason of a failed open in words, cause by cause: which device, which
// holder, which advice; and the keyword the journal and trelk-io use.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "FailureText.h"

namespace trelk {
namespace {

// Builds failure records by hand or through MakeFailure, TransferFailure and NoteLockFile, then
// checks the keyword, the sentence and the open code derived from them. No device is opened, so
// causes that are hard to provoke, such as a foreign lock file, are covered as plain data. Most
// sentence checks look for telling parts rather than the whole text, which leaves the wording
// around those parts free to change. Step and End stay at their defaults in records made by
// Failure; the last two tests cover those fields.
OpenFailure Failure(FailureCause cause, const char* device, int err = 0, pid_t pid = 0,
                    const char* command = "", const char* server = "") {
  OpenFailure f;
  // Copies at most one byte less than the array, because strncpy adds no NUL to a text it cuts
  // short; the last byte keeps its initial value. The same holds for the two copies below.
  std::strncpy(f.ServerSays, server, sizeof f.ServerSays - 1);
  f.Cause = cause;
  f.Errno = err;
  std::strncpy(f.Device, device, sizeof f.Device - 1);
  f.HolderPid = pid;
  std::strncpy(f.HolderCommand, command, sizeof f.HolderCommand - 1);
  return f;
}

// Refused by a lock file we cannot read: its path and its owner's user.
OpenFailure LockedBy(const char* device, const char* lockFile, const char* user) {
  // Errno and HolderPid stay 0: the lock file and its owner are all that is known, so the text has
  // no PID to name.
  OpenFailure f = Failure(FailureCause::InUse, device);
  NoteLockFile(f, lockFile, user);
  return f;
}

// Every byte sequence well-formed UTF-8: the text goes into Qt and to a
// terminal as it is.
bool IsUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length. For example, は is E3 81 AF: E3 shifted right by 4 is 0xe, so
    // three bytes. A continuation byte in lead position, such as 81, matches no pattern and gives
    // 0.
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    // The second condition catches a character cut off at the end of the text.
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      // Each following byte must have 10 as its top two bits.
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

TEST(FailureTextTest, EachCauseNamesTheDeviceAndGivesItsOwnAdvice) {
  struct Case {
    const char* what;
    OpenFailure failure;
    const char* keyword;
    std::vector<std::string> says;      // each must appear
    std::vector<std::string> saysNot;   // advice that belongs to other causes
  };
  // The pairs matter as much as the single rows. Settings refused with an errno must show its
  // name, and without one must not even open a bracket. A visible holder is named by PID, an
  // invisible one must not be, and advice on ModemManager and brltty must not mix. A network
  // failure must not send the user to dialout or udev where the row forbids it.
  const Case cases[] = {
      {"nothing plugged in", Failure(FailureCause::NoDevice, "/dev/COM3", ENOENT), "no-device",
       {"/dev/COM3", "ユニットを接続", "/dev/COM<n>"}, {"dialout", "UART"}},
      {"alias left dangling", Failure(FailureCause::AliasGone, "/dev/COM3", ENOENT), "alias-gone",
       {"/dev/COM3", "別名", "接続し直す"}, {"dialout", "PID"}},
      {"ttyS without a UART", Failure(FailureCause::NoUart, "/dev/ttyS2", EIO), "no-uart",
       {"/dev/ttyS2", "UART", "/dev/COM<n>"}, {"dialout"}},
      {"not in group dialout", Failure(FailureCause::Permission, "/dev/ttyUSB0", EACCES),
       "permission", {"/dev/ttyUSB0", "dialout", "usermod -aG dialout <user>", "ログインし直"},
       {"UART", "PID"}},
      {"a plain file as alias", Failure(FailureCause::NotATerminal, "/dev/COM4", ENOTTY),
       "not-a-terminal", {"/dev/COM4", "シリアルポートではありません"}, {"dialout"}},
      {"settings refused", Failure(FailureCause::SettingsRefused, "/dev/COM5", EINVAL),
       "settings-refused", {"/dev/COM5", "通信設定", "EINVAL"}, {"dialout"}},
      {"settings refused, no errno", Failure(FailureCause::SettingsRefused, "/dev/COM5"),
       "settings-refused", {"/dev/COM5", "通信設定"}, {"（"}},
      {"anything else", Failure(FailureCause::Other, "/dev/COM6", EIO), "other",
       {"/dev/COM6", "EIO", "Input/output error"}, {"dialout"}},
      {"anything else, an errno without a name", Failure(FailureCause::Other, "/dev/COM6", 4242),
       "other", {"/dev/COM6", "4242"}, {}},
      {"held, holder not visible", Failure(FailureCause::InUse, "/dev/COM1", EBUSY), "in-use",
       {"/dev/COM1", "別のプログラムが使用中", "終了"}, {"PID", "systemctl"}},
      {"held by a terminal program", Failure(FailureCause::InUse, "/dev/COM1", EBUSY, 1234, "minicom"),
       "in-use", {"/dev/COM1", "PID 1234", "minicom", "終了"}, {"systemctl"}},
      {"held by ModemManager", Failure(FailureCause::InUse, "/dev/COM2", EBUSY, 777, "ModemManager"),
       "in-use", {"/dev/COM2", "PID 777", "systemctl stop ModemManager", "ID_MM_DEVICE_IGNORE"},
       {"brltty"}},
      {"held by brltty", Failure(FailureCause::InUse, "/dev/COM2", EBUSY, 55, "brltty"), "in-use",
       {"/dev/COM2", "PID 55", "brltty", "systemctl stop brltty"}, {"ModemManager"}},
      {"held by a lock file nobody can read", LockedBy("/dev/ttyUSB0", "/run/lock/LCK..ttyUSB0", "alice"),
       "in-use", {"/dev/ttyUSB0", "/run/lock/LCK..ttyUSB0", "所有者: alice", "ロックファイルを削除"},
       {"PID", "終了してから"}},
      {"... whose owner has no name", LockedBy("/dev/ttyUSB0", "/run/lock/LCK..ttyUSB0", "54321"),
       "in-use", {"/run/lock/LCK..ttyUSB0", "所有者: 54321"}, {"PID"}},
      {"network: nothing listens", Failure(FailureCause::Refused, "rfc2217://10.0.0.5:3001", ECONNREFUSED),
       "refused", {"rfc2217://10.0.0.5:3001", "接続を拒否", "ポート番号"}, {"dialout", "udev"}},
      {"network: no route", Failure(FailureCause::Unreachable, "tcp://10.0.0.5:4001", EHOSTUNREACH),
       "unreachable", {"tcp://10.0.0.5:4001", "届きません", "IP"}, {"dialout"}},
      {"network: unknown name", Failure(FailureCause::NameNotFound, "rfc2217://bench7:3001"),
       "name-not-found", {"rfc2217://bench7:3001", "ホスト名", "ports.conf", "DNS"}, {"dialout"}},
      {"network: no answer", Failure(FailureCause::TimedOut, "rfc2217://10.0.0.9:3001", ETIMEDOUT),
       "timed-out", {"rfc2217://10.0.0.9:3001", "応答がありません", "ファイアウォール"}, {"dialout"}},
      {"network: a second user", Failure(FailureCause::InUse, "rfc2217://h:1", 0, 0, "",
                                         "Port already in use"),
       "in-use", {"rfc2217://h:1", "サーバー: Port already in use", "終了"}, {"PID"}},
      {"network: the server's device missing",
       Failure(FailureCause::NoDevice, "rfc2217://h:2", 0, 0, "", "Device open failure"),
       "no-device", {"rfc2217://h:2", "Device open failure", "シリアルサーバー"}, {"udev"}},
      {"network: another setting acknowledged",
       Failure(FailureCause::SettingsRefused, "rfc2217://h:3", 0, 0, "", "baud rate"),
       "settings-refused", {"rfc2217://h:3", "通信設定", "baud rate"}, {"dialout"}},
      {"held by the braille daemon's udev helper",
       Failure(FailureCause::InUse, "/dev/COM2", EBUSY, 56, "brltty-udev"), "in-use",
       {"PID 56", "systemctl stop brltty"}, {"ModemManager"}},
  };
  // Collects every sentence; equal ones collapse, so the size shows at the end whether two cases
  // read the same.
  std::set<std::string> texts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = DescribeFailure(c.failure);
    // Puts the full sentence into the message of any check that fails below.
    SCOPED_TRACE(text);
    // The std::string makes this a comparison of contents, not of pointers.
    EXPECT_EQ(CauseKeyword(c.failure.Cause), std::string(c.keyword));
    EXPECT_TRUE(IsUtf8(text));
    EXPECT_EQ(text.find('\n'), std::string::npos);
    for (const std::string& part : c.says) EXPECT_NE(text.find(part), std::string::npos) << part;
    for (const std::string& part : c.saysNot) EXPECT_EQ(text.find(part), std::string::npos) << part;
    texts.insert(text);
  }
  // A new row must give a sentence of its own, or this fails. The two brltty rows, for instance,
  // differ in PID and command.
  EXPECT_EQ(texts.size(), std::size(cases)) << "two cases read the same";
}

TEST(FailureTextTest, NoFailureHasNoTextAndNoKeyword) {
  EXPECT_EQ(DescribeFailure(OpenFailure{}), "");
  // The keyword of no failure is an empty string, never null, so it can be printed without a
  // check.
  EXPECT_STREQ(CauseKeyword(FailureCause::None), "");
}

TEST(FailureTextTest, KeywordsAreDistinctAndGreppable) {
  // Written out by hand, without None, whose keyword is empty. A new cause is tested only once it
  // is added here.
  const FailureCause all[] = {FailureCause::NoDevice,     FailureCause::AliasGone,
                              FailureCause::NoUart,       FailureCause::Permission,
                              FailureCause::InUse,        FailureCause::NotATerminal,
                              FailureCause::SettingsRefused, FailureCause::Other,
                              FailureCause::NameNotFound, FailureCause::Refused,
                              FailureCause::Unreachable,  FailureCause::TimedOut};
  std::set<std::string> seen;
  for (FailureCause cause : all) {
    const std::string word = CauseKeyword(cause);
    SCOPED_TRACE(word);
    EXPECT_FALSE(word.empty());
    // Lower-case letters and hyphens only, so a keyword is one word for grep and needs no quoting
    // in a shell.
    EXPECT_EQ(word.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos);
    seen.insert(word);
  }
  EXPECT_EQ(seen.size(), std::size(all));
}

// The command name comes from another process and the device from the
// environment: a record filled to the brim, or with line breaks planted,
// still gives one bounded line.
TEST(FailureTextTest, UnterminatedOrHostileFieldsStayInBoundsAndOnOneLine) {
  OpenFailure full;
  full.Cause = FailureCause::InUse;
  full.HolderPid = 99;
  // Fills the last byte as well, which Failure never does; a reader that relies on a NUL would run
  // on into the next field.
  std::memset(full.Device, 'd', sizeof full.Device);          // no NUL at all
  std::memset(full.HolderCommand, 'c', sizeof full.HolderCommand);
  const std::string text = DescribeFailure(full);
  // Each field ends where its array ends, followed by the text's own words.
  EXPECT_EQ(text.rfind('d', text.find(" は")), sizeof full.Device - 1);
  // Found at 0, this means the sentence starts with exactly as many d as the array holds, with
  // nothing before them and nothing from a neighbouring field after them.
  EXPECT_EQ(text.find(std::string(sizeof full.Device, 'd') + " は"), 0u);
  // The same for the command: the closing bracket must follow its last byte directly.
  EXPECT_NE(text.find("PID 99、" + std::string(sizeof full.HolderCommand, 'c') + "）"),
            std::string::npos);

  // A line break in each field that comes from outside; printed raw, the second would start a line
  // that looks like trelk-check's own output.
  const OpenFailure planted =
      Failure(FailureCause::InUse, "/dev/CO\nM1", EBUSY, 12, "evil\ntrelk-check: COM1\r");
  const std::string one = DescribeFailure(planted);
  EXPECT_EQ(one.find('\n'), std::string::npos) << one;
  EXPECT_EQ(one.find('\r'), std::string::npos) << one;
  // The line break is replaced by a question mark, not removed, so the reader can see that
  // something stood there.
  EXPECT_NE(one.find("/dev/CO?M1"), std::string::npos) << one;

  // The lock file's path and its owner's name reach the record through NoteLockFile and need the
  // same treatment.
  const std::string locked = DescribeFailure(LockedBy("/dev/COM1", "/tmp/d\n/LCK..COM1", "ev\ril"));
  EXPECT_EQ(locked.find_first_of("\r\n"), std::string::npos) << locked;
  EXPECT_NE(locked.find("/tmp/d?/LCK..COM1"), std::string::npos) << locked;
}

// A read or write of the open port that failed, from the error the port
// recorded: the same record and keywords on every backend, and a text
// about the transfer, not the open.
TEST(TransferFailure, EachErrorItsCauseAndWords) {
  struct Row {
    int err;
    FailureCause cause;
    const char* keyword;
    // Stops after the errno's name where there is one, so the rest of the bracket is not fixed
    // here.
    const char* words;
  };
  // Three errors and an errno of 0 all count as a lost device. With 0 there is no name to show, so
  // the sentence ends without a bracket. ETIMEDOUT and EACCES share cause and keyword with a
  // failed open but have words of their own.
  const Row rows[] = {
      {EIO, FailureCause::NoDevice, "no-device", "通信が切れました（EIO"},
      {ENXIO, FailureCause::NoDevice, "no-device", "通信が切れました（ENXIO"},
      {EPIPE, FailureCause::NoDevice, "no-device", "通信が切れました（EPIPE"},
      {0, FailureCause::NoDevice, "no-device", "通信が切れました。"},
      {ETIMEDOUT, FailureCause::TimedOut, "timed-out", "時間内に受け取りませんでした"},
      {EACCES, FailureCause::Permission, "permission", "読み書きが拒否されました（EACCES"},
      {EBADF, FailureCause::Other, "other", "読み書きに失敗しました（EBADF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.err);
    const OpenFailure f = TransferFailure(row.err, "/dev/ttyUSB0");
    EXPECT_EQ(f.Step, OpenStep::Transfer);
    EXPECT_EQ(f.Cause, row.cause);
    EXPECT_EQ(f.Errno, row.err);
    EXPECT_STREQ(CauseKeyword(f.Cause), row.keyword);
    const std::string text = DescribeFailure(f);
    // Searching backwards from position 0 can only match at the start, so this checks that the
    // text begins with the device.
    EXPECT_EQ(text.rfind("/dev/ttyUSB0 ", 0), 0u) << text;
    EXPECT_NE(text.find(row.words), std::string::npos) << text;
    EXPECT_TRUE(IsUtf8(text));
  }
}

// CCRsCom::Open's codes come from how the open ended, in one place; the
// record of a failure tells how, from its step unless its backend said
// otherwise (Windows' CreateFile refused on a file held unshared is told as
// no terminal, yet the device did not open: -2).
TEST(OpenCode, EachEndItsCodeAndEachStepItsEnd) {
  // Ties each end to its named constant; the values of those constants are pinned separately
  // below.
  const struct {
    OpenEnd end;
    int32_t code;
  } codes[] = {
      {OpenEnd::Opened, kOpenOk},
      {OpenEnd::AlreadyOpen, kOpenAlreadyOpen},
      {OpenEnd::DeviceRefused, kOpenNoDevice},
      {OpenEnd::SettingsRefused, kOpenSettingsRefused},
  };
  for (const auto& row : codes) {
    EXPECT_EQ(OpenCode(row.end), row.code) << static_cast<int>(row.end);
  }
  // The table above would still pass if the constants were renumbered. Callers see the numbers, so
  // they are fixed here as literals.
  EXPECT_EQ(kOpenOk, 0);
  EXPECT_EQ(kOpenAlreadyOpen, -1);
  EXPECT_EQ(kOpenNoDevice, -2);
  EXPECT_EQ(kOpenSettingsRefused, -3);

  // None and Transfer both map to Opened: a transfer can only fail on a port that did open, so its
  // record must not read as a failed open.
  const struct {
    OpenStep step;
    OpenEnd end;
  } steps[] = {
      {OpenStep::None, OpenEnd::Opened},
      {OpenStep::Resolve, OpenEnd::DeviceRefused},
      {OpenStep::OpenDevice, OpenEnd::DeviceRefused},
      {OpenStep::Exclusive, OpenEnd::DeviceRefused},
      {OpenStep::Connect, OpenEnd::DeviceRefused},
      {OpenStep::Settings, OpenEnd::SettingsRefused},
      {OpenStep::Transfer, OpenEnd::Opened},
  };
  for (const auto& row : steps) {
    SCOPED_TRACE(static_cast<int>(row.step));
    EXPECT_EQ(EndOfStep(row.step), row.end);
    // Without a fifth argument MakeFailure takes the end from the step.
    EXPECT_EQ(MakeFailure(row.step, FailureCause::Other, 0, "/dev/x").End, row.end);
  }
  // The step alone would give SettingsRefused and so -3; the explicit end overrides it and the
  // code becomes -2.
  const OpenFailure heldFile =
      MakeFailure(OpenStep::Settings, FailureCause::NotATerminal, 32, "\\\\.\\COM7",
                  OpenEnd::DeviceRefused);
  EXPECT_EQ(OpenCode(heldFile.End), kOpenNoDevice);
  // Both records have the same step, cause, errno and device and differ only in End, so
  // SameFailure must compare that field too.
  EXPECT_FALSE(SameFailure(heldFile, MakeFailure(OpenStep::Settings, FailureCause::NotATerminal,
                                                 32, "\\\\.\\COM7")))
      << "the end is part of the record";
}

}  // namespace
}  // namespace trelk
