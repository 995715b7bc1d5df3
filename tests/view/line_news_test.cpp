// When the window tells a change of the line beyond its panel (tooltip and
// journal line), step by step through a run.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "LineNews.h"

namespace trelk::view {
namespace {

struct LinkState {
  int32_t Port = 1;
  int32_t State = kStateOpen;
  OpenFailure Failure;
  mutable int FailureReads = 0;
  int32_t CurrentPort() const { return Port; }
  int32_t CurrentState() const { return State; }
  OpenFailure LastFailure() const {
    ++FailureReads;
    return Failure;
  }
};

OpenFailure Failed(FailureCause cause, const char* device) {
  OpenFailure f;
  f.Cause = cause;
  f.Step = OpenStep::OpenDevice;
  std::strncpy(f.Device, device, sizeof f.Device - 1);
  return f;
}

TEST(LineNewsTest, ToldOncePerChangeAndNeverWhileSteady) {
  LineReporter reporter;
  LinkState link;

  // Start-up: the open is under way; the tooltip says so, no journal line,
  // and the link's old reason is not read.
  link.State = kStateReopen;
  auto news = reporter.Update(LineStatus::PortFailure, link);
  ASSERT_TRUE(news);
  EXPECT_NE(news->Tooltip.find("開いています"), std::string::npos);
  EXPECT_FALSE(news->Journal);
  EXPECT_EQ(link.FailureReads, 0);
  EXPECT_FALSE(reporter.Update(LineStatus::PortFailure, link));

  // The open failed: the reason, in the tooltip and the journal.
  link.State = kStateFailed;
  link.Failure = Failed(FailureCause::NoDevice, "/dev/COM1");
  news = reporter.Update(LineStatus::PortFailure, link);
  ASSERT_TRUE(news && news->Journal);
  EXPECT_EQ(news->Journal->rfind("trelk-check: COM1 /dev/COM1 ポートオープン異常 no-device: ", 0), 0u)
      << *news->Journal;
  EXPECT_FALSE(reporter.Update(LineStatus::PortFailure, link));

  // Normal: an empty tooltip and a journal line, once; a steady normal line
  // reads no reason at all.
  link.State = kStateOpen;
  link.Failure = OpenFailure{};
  news = reporter.Update(LineStatus::Normal, link);
  ASSERT_TRUE(news && news->Journal);
  EXPECT_EQ(news->Tooltip, "");
  // The device is what COM1 resolves to on this machine.
  EXPECT_EQ(news->Journal->rfind("trelk-check: COM1 ", 0), 0u) << *news->Journal;
  EXPECT_TRUE(news->Journal->ends_with(" 正常")) << *news->Journal;
  const int reads = link.FailureReads;
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(reporter.Update(LineStatus::Normal, link));
  EXPECT_EQ(link.FailureReads, reads);

  // The unit goes silent: told once with its keyword.
  news = reporter.Update(LineStatus::LinkDown, link);
  ASSERT_TRUE(news && news->Journal);
  EXPECT_NE(news->Journal->find("接続断 silent: "), std::string::npos) << *news->Journal;
  EXPECT_NE(news->Tooltip.find("1000 ms"), std::string::npos);
  EXPECT_FALSE(reporter.Update(LineStatus::LinkDown, link));

  // Still down, but now because the device went away: a new reason, told.
  link.Failure = Failed(FailureCause::AliasGone, "/dev/COM1");
  news = reporter.Update(LineStatus::LinkDown, link);
  ASSERT_TRUE(news && news->Journal);
  EXPECT_NE(news->Journal->find("接続断 alias-gone: "), std::string::npos) << *news->Journal;

  // Another port in the same state is another line.
  link.Port = 2;
  link.Failure = Failed(FailureCause::AliasGone, "/dev/COM2");
  news = reporter.Update(LineStatus::LinkDown, link);
  ASSERT_TRUE(news && news->Journal);
  EXPECT_EQ(news->Journal->rfind("trelk-check: COM2 /dev/COM2 接続断", 0), 0u) << *news->Journal;
}

// The open's notes on a port that opened: no lock file of ours (the journal
// says so; a normal line has no tooltip), and other users' programs unseen
// (said when the unit then goes quiet).
TEST(LineNewsTest, AnOpenPortsNotesAreTold) {
  LineReporter reporter;
  LinkState link;
  link.Failure.LockFileErrno = EACCES;
  link.Failure.OthersUnseen = true;
  auto news = reporter.Update(LineStatus::Normal, link);
  ASSERT_TRUE(news && news->Journal);
  EXPECT_EQ(news->Tooltip, "");
  EXPECT_NE(news->Journal->find(" 正常: ロックファイル（LCK..）を作れませんでした（EACCES"),
            std::string::npos)
      << *news->Journal;

  news = reporter.Update(LineStatus::LinkDown, link);
  ASSERT_TRUE(news && news->Journal);
  EXPECT_NE(news->Tooltip.find("他のユーザーのプログラム"), std::string::npos) << news->Tooltip;
  EXPECT_NE(news->Journal->find("接続断 silent: "), std::string::npos) << *news->Journal;

  LineReporter plain;
  link.Failure = OpenFailure{};
  news = plain.Update(LineStatus::LinkDown, link);
  ASSERT_TRUE(news);
  EXPECT_EQ(news->Tooltip.find("他のユーザーのプログラム"), std::string::npos) << news->Tooltip;
}

}  // namespace
}  // namespace trelk::view
