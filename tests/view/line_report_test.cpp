// The texts the window gives beyond its panel: tooltips of the line state and
// of the port selector's items, and the journal line, case by case.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "FailureText.h"
#include "LineReport.h"

namespace trelk {
namespace {

// Any real cause gets EIO, and None gets 0. The default pid of 0 and empty command describe a
// holder that could not be identified.
OpenFailure Failure(FailureCause cause, const char* device, pid_t pid = 0,
                    const char* command = "") {
  OpenFailure f;
  f.Cause = cause;
  f.Errno = cause == FailureCause::None ? 0 : EIO;
  // At most size - 1 bytes are copied, so for an overlong name the closing NUL is whatever the
  // struct held in its last byte. A shorter name is padded with NULs up to there.
  std::strncpy(f.Device, device, sizeof f.Device - 1);
  f.HolderPid = pid;
  std::strncpy(f.HolderCommand, command, sizeof f.HolderCommand - 1);
  return f;
}

PortResolution Resolved(const char* device, bool present, FailureCause problem) {
  PortResolution r;
  std::strncpy(r.Device, device, sizeof r.Device - 1);
  r.Present = present;
  r.Problem = problem;
  return r;
}

TEST(LineReportTest, JournalLinesAreOneGreppableLineEach) {
  const OpenFailure none;
  const OpenFailure held = Failure(FailureCause::InUse, "/dev/COM3", 1234, "minicom");
  const OpenFailure heldUnknown = Failure(FailureCause::InUse, "/dev/COM3");
  const OpenFailure gone = Failure(FailureCause::AliasGone, "/dev/COM3");
  struct Case {
    const char* what;
    int32_t port;
    const char* device;
    const char* state;
    std::string keyword;
    // Held by reference, so each failure in the table must be a named object that outlives it,
    // like the four above.
    const OpenFailure& reason;
    const char* note;
    const char* line;
  };
  // The line is built from the port, the device or "-" when it is empty, the state, then the
  // optional keyword, holder and note. An empty keyword or note takes its separator with it. The
  // keyword comes from its own argument and not from the reason: the last port, COM20, prints
  // no-device although its reason is empty. The holder appears only where the reason knows one. A
  // line feed or carriage return becomes one "?" each, so "a\nb\r" ends as "a?b?" and the entry
  // stays on one line.
  const Case cases[] = {
      {"normal", 3, "/dev/COM3", "正常", "", none, "", "trelk-check: COM3 /dev/COM3 正常"},
      {"held by a known program", 3, "/dev/COM3", "ポートオープン異常", "in-use", held, "T",
       "trelk-check: COM3 /dev/COM3 ポートオープン異常 in-use pid 1234 (minicom): T"},
      {"held, holder not visible", 3, "/dev/COM3", "ポートオープン異常", "in-use", heldUnknown, "T",
       "trelk-check: COM3 /dev/COM3 ポートオープン異常 in-use: T"},
      {"unit silent", 12, "/dev/ttyS11", "接続断", std::string(kSilentKeyword), none, "N",
       "trelk-check: COM12 /dev/ttyS11 接続断 silent: N"},
      {"device gone, waiting for it", 3, "/dev/COM3", "接続断", "alias-gone", gone, "N",
       "trelk-check: COM3 /dev/COM3 接続断 alias-gone: N"},
      {"no device at all", 20, "", "ポートオープン異常", "no-device", none, "N",
       "trelk-check: COM20 - ポートオープン異常 no-device: N"},
      {"line breaks planted in the device and the note", 1, "/x\n/COM1", "正常", "", none,
       "a\nb\r", "trelk-check: COM1 /x?/COM1 正常: a?b?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(JournalLine(c.port, c.device, c.state, c.keyword, c.reason, c.note), c.line);
  }
}

TEST(LineReportTest, LineStateTooltipsSayWhyAndWhatHappensNext) {
  const OpenFailure held = Failure(FailureCause::InUse, "/dev/COM3", 1234, "minicom");
  const OpenFailure gone = Failure(FailureCause::NoDevice, "/dev/COM3");
  // A port failure is its reason in words; an open under way says so.
  EXPECT_EQ(PortFailureNote(held), DescribeFailure(held));
  EXPECT_NE(PortFailureNote(OpenFailure{}).find("開いています"), std::string::npos);
  // A silent unit: the silence and what to check.
  const std::string silent = LinkDownNote(OpenFailure{});
  EXPECT_NE(silent.find("1000 ms"), std::string::npos) << silent;
  EXPECT_NE(silent.find("配線"), std::string::npos) << silent;
  // A device gone: its reason, and that the link opens it again by itself.
  const std::string waiting = LinkDownNote(gone);
  // rfind with start position 0 can match only at the very beginning, which makes this a prefix
  // test: the reason comes first and the promise to reopen follows it.
  EXPECT_EQ(waiting.rfind(DescribeFailure(gone), 0), 0u) << waiting;
  EXPECT_NE(waiting.find("自動的に開き直します"), std::string::npos) << waiting;
}

TEST(LineReportTest, PortItemsTellTheDeviceAndWhetherItIsThere) {
  struct Case {
    const char* what;
    int32_t port;
    PortResolution where;
    const char* note;
  };
  // The problem selects the words in brackets, but an empty device name selects a different
  // sentence altogether. AliasGone therefore appears twice: with /dev/COM3 it reports a missing
  // target, and with no name it says the port has no device.
  const Case cases[] = {
      {"alias present", 3, Resolved("/dev/COM3", true, FailureCause::None),
       "COM3 → /dev/COM3（接続されています）"},
      {"alias dangling", 3, Resolved("/dev/COM3", false, FailureCause::AliasGone),
       "COM3 → /dev/COM3（別名の先のデバイスがありません）"},
      {"built-in port without a UART", 2, Resolved("/dev/ttyS1", false, FailureCause::NoUart),
       "COM2 → /dev/ttyS1（UART がありません）"},
      {"nothing there", 5, Resolved("/dev/ttyS4", false, FailureCause::NoDevice),
       "COM5 → /dev/ttyS4（デバイスがありません）"},
      {"a plain file as alias", 4, Resolved("/dev/COM4", false, FailureCause::NotATerminal),
       "COM4 → /dev/COM4（シリアルポートではありません）"},
      {"names nothing", 7, Resolved("", false, FailureCause::AliasGone),
       "COM7 に当たるデバイスはありません。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PortItemNote(c.port, c.where), c.note);
  }
}

TEST(LineReportTest, SameReasonTellsEveryFieldThatMatters) {
  const OpenFailure base = Failure(FailureCause::InUse, "/dev/COM3", 1234, "minicom");
  // Equality is shown first, so that each later mismatch is due to the one field changed. Every
  // probe starts again from a fresh copy of base for the same reason.
  EXPECT_TRUE(SameReason(base, base));
  OpenFailure other = base;
  other.HolderPid = 1235;
  EXPECT_FALSE(SameReason(base, other));
  other = base;
  // The new name is as long as "minicom", so the difference lies in the characters and not in the
  // length.
  std::strcpy(other.HolderCommand, "picocom");
  EXPECT_FALSE(SameReason(base, other));
  other = base;
  std::strcpy(other.Device, "/dev/COM4");
  EXPECT_FALSE(SameReason(base, other));
  other = base;
  other.Cause = FailureCause::Permission;
  EXPECT_FALSE(SameReason(base, other));
  other = base;
  // The helper gave base EIO, so only the error number differs here while the cause stays InUse.
  other.Errno = EBUSY;
  EXPECT_FALSE(SameReason(base, other));
  // Bytes behind the terminating NUL do not count.
  other = base;
  // "/dev/COM3" ends long before the last byte, so the string is unchanged while the raw array
  // differs. A comparison of whole arrays would report a new reason here.
  other.Device[sizeof other.Device - 1] = 'x';
  EXPECT_TRUE(SameReason(base, other));
}

}  // namespace
}  // namespace trelk
