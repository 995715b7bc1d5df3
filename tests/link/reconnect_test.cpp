// The unit unplugged and plugged as udev shows it (alias removed, made again
// to a new pseudo-terminal), a unit appearing on a failed port, refusals that
// wait for a pick, and a click that lands while an open finishes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "PortHolder.h"
#include "support/LinkFixture.h"
#include "PortNaming.h"
#include "PtyPair.h"
#include "FailureText.h"

namespace trelk::test {
namespace {

using Lines = std::vector<std::string>;

constexpr size_t kPtyInputBytes = 4096;  // what a pty's reading side takes before it throttles

TEST_F(LinkTest, UnpluggedUnitIsReopenedByItselfWhenItComesBack) {
  auto unit = StartUnit(1);
  StartLink(1);
  ASSERT_TRUE(WaitOpen());
  ASSERT_TRUE(unit->WaitForLines(1, kGenerousMs));
  const std::string before = unit->SlavePath();

  unit->Unplug();
  // The port is let go and the link says why it waits; the state stays open
  // (the silence limit shows the link down).
  ASSERT_TRUE(WaitUntil([&] { return Com->LastFailure().Cause == FailureCause::AliasGone; }));
  EXPECT_EQ(Com->CurrentState(), kStateOpen);

  unit->SetInputs("00110011");
  ASSERT_TRUE(unit->Plug());
  ASSERT_TRUE(unit->WaitForLines(2, kGenerousMs)) << "not reopened after the plug";
  EXPECT_EQ(unit->ReceivedLines(), (Lines{AllOff(), AllOff()}));
  EXPECT_TRUE(WaitUntil([&] { return Com->IsPortOpen() && Inputs() == "00110011"; }));
  EXPECT_EQ(Com->LastFailure().Step, OpenStep::None);
  (void)before;  // the new pty may or may not reuse the number
}

TEST_F(LinkTest, UnitAppearingOnAFailedPortIsOpenedByItself) {
  StartLink(3);  // nothing there yet, and no alias seen: ttyS2 is looked at
  ASSERT_TRUE(WaitUntil([&] { return Com->CurrentState() == kStateFailed; }));
  EXPECT_EQ(Com->LastFailure().Cause, FailureCause::NoDevice);

  auto unit = StartUnit(3);
  ASSERT_TRUE(WaitOpen());
  ASSERT_TRUE(unit->WaitForLines(1, kGenerousMs));
  EXPECT_EQ(unit->ReceivedLines(), Lines{AllOff()});
}

// A program that held the port lets go: the link takes the port without a
// pick, whether the holder ends or closes the port and lives on. It is no
// parent's child the test reaps at once, so its end shows as the kernel
// tells it.
TEST_F(LinkTest, APortHeldByAnotherProgramIsTakenByItselfOnceItLetsGo) {
  struct Case {
    const char* what;
    int holdMs;  // < 0: closes the port on the test's word and lives on
  };
  const Case cases[] = {
      {"the holder ends after a while", 1500},
      {"the holder closes the port and lives on", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto unit = StartUnit(4);
    test::PortHolder holder;
    ASSERT_TRUE(holder.Hold(unit->AliasPath(), test::PortHolder::Way::Plain, c.holdMs));
    StartLink(4);
    ASSERT_TRUE(WaitUntil([&] { return Com->CurrentState() == kStateFailed; }));
    EXPECT_EQ(Com->LastFailure().Cause, FailureCause::InUse);
    EXPECT_EQ(Com->LastFailure().HolderPid, holder.Pid());
    EXPECT_TRUE(unit->ReceivedLines().empty());

    if (c.holdMs < 0) holder.ClosePort();
    ASSERT_TRUE(WaitUntil([&] { return Com->IsPortOpen(); }, 4 * kGenerousMs))
        << "not opened by itself after the holder let go: "
        << DescribeFailure(Com->LastFailure());
    EXPECT_TRUE(unit->WaitForLines(1, kGenerousMs));
    EXPECT_EQ(unit->ReceivedLines(), Lines{AllOff()});
    if (c.holdMs < 0) {
      EXPECT_FALSE(holder.Ended());
    }
    Com.reset();
  }
}

// A refusal that no directory or holder tells the end of (a plain file
// where the device was): the window's link waits for the operator's pick,
// as it always did; with RetryRefusals (serve, which has no operator) it
// tries again by itself and opens once the cause is gone.
TEST_F(LinkTest, ARefusedPortWaitsForAPickUnlessTheLinkRetriesRefusals) {
  for (const bool retries : {false, true}) {
    SCOPED_TRACE(retries ? "retries refusals" : "the window's link");
    auto unit = StartUnit(5);
    const std::string alias = unit->AliasPath();
    const std::string plain = Dir.path() + "/plain";
    std::ofstream(plain) << "no terminal";
    const auto repoint = [&](const std::string& to) {
      const std::string next = alias + ".next";
      return symlink(to.c_str(), next.c_str()) == 0 && rename(next.c_str(), alias.c_str()) == 0;
    };
    const std::string device = unit->SlavePath();
    ASSERT_TRUE(repoint(plain));
    StartLink(5);
    if (retries) Com->RetryRefusals();
    ASSERT_TRUE(WaitUntil([&] { return Com->CurrentState() == kStateFailed; }));
    EXPECT_EQ(Com->LastFailure().Cause, FailureCause::NotATerminal);

    ASSERT_TRUE(repoint(device));
    if (retries) {
      EXPECT_TRUE(WaitUntil([&] { return Com->IsPortOpen(); }, kRefusedRetryMaxMs + kGenerousMs))
          << "not tried again by itself";
    } else {
      // Past a few of serve's retries, still refused: only a pick opens it.
      EXPECT_FALSE(WaitUntil([&] { return Com->IsPortOpen(); }, 3 * kRefusedRetryFirstMs))
          << "the window's link opened without a pick";
      EXPECT_TRUE(unit->ReceivedLines().empty());
      Com->ChangePort(5);
      EXPECT_TRUE(WaitOpen()) << "the pick did not open it";
    }
    EXPECT_TRUE(unit->WaitForLines(1, kGenerousMs));
    EXPECT_EQ(unit->ReceivedLines(), Lines{AllOff()});
    Com.reset();
    std::filesystem::remove(plain);
  }
}

// The click lands after the open's all-off line went out and before the
// state says open: the link thread's first clock reading is the stamp
// between the two.
TEST_F(LinkTest, AClickDuringAnOpenReachesTheUnit) {
  auto unit = StartUnit(1);
  Clock.HoldFirstOtherReading();
  StartLink(1);
  ASSERT_TRUE(Clock.WaitHeld());
  Com->SetDo(2, true);
  Clock.ReleaseHeld();

  ASSERT_TRUE(WaitOpen());
  ASSERT_TRUE(unit->WaitForLines(2, kGenerousMs)) << "the click never reached the unit";
  EXPECT_EQ(unit->ReceivedLines(), (Lines{AllOff(), "00100000\r\n"}));
  EXPECT_EQ(Outputs(), "00100000");
}

// True once every inotify descriptor of this process has no event pending
// and watches nothing: the link has taken the news of its directory's end.
bool InotifyDrainedAndEmpty() {
  namespace fs = std::filesystem;
  std::error_code ec;
  bool any = false;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    if (fs::read_symlink(entry.path(), ec).string() != "anon_inode:inotify") continue;
    any = true;
    const int fd = std::stoi(entry.path().filename().string());
    int pending = 0;
    if (ioctl(fd, FIONREAD, &pending) != 0 || pending != 0) return false;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("inotify wd:", 0) == 0) return false;
    }
  }
  return any;
}

// True while a thread of this process sleeps in poll: with no unit running,
// that is the link waiting, having armed its watch and looked.
bool AThreadSleepsInPoll() {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "syscall");
    long nr = -1;
    if (in >> nr && (nr == SYS_poll || nr == SYS_ppoll)) return true;
  }
  return false;
}

// The device directory removed while the link waits for its unit, then made
// again: a unit plugged into the new directory is opened without a pick.
TEST_F(LinkTest, AUnitInADeviceDirectoryMadeAgainIsOpenedByItself) {
  const std::string devices = Dir.path() + "/dev";
  ASSERT_EQ(mkdir(devices.c_str(), 0700), 0);
  SetSerialDeviceDir(devices.c_str());
  StartLink(1);
  ASSERT_TRUE(WaitUntil([&] { return Com->CurrentState() == kStateFailed; }));
  EXPECT_EQ(Com->LastFailure().Cause, FailureCause::NoDevice);

  ASSERT_EQ(rmdir(devices.c_str()), 0);
  // The link has woken for the removal, found no directory to watch, and
  // waits again.
  ASSERT_TRUE(WaitUntil([] { return InotifyDrainedAndEmpty() && AThreadSleepsInPoll(); }));
  ASSERT_EQ(mkdir(devices.c_str(), 0700), 0);
  auto unit = std::make_unique<sim::SimUnit>();
  ASSERT_TRUE(unit->Start(devices, 1));
  ASSERT_TRUE(WaitOpen()) << "the unit in the new directory was not opened by itself: "
                          << DescribeFailure(Com->LastFailure());
  EXPECT_TRUE(unit->WaitForLines(1, kGenerousMs));
}

// udev-style chains: COM1 -> by-path/x -> by-id/y -> the node. The last link
// appears after the link started waiting, in a directory the alias itself
// does not point into.
TEST_F(LinkTest, AUnitAtTheEndOfATwoHopAliasChainIsOpenedWhenItAppears) {
  const std::string hop1 = Dir.path() + "/by-path";
  const std::string hop2 = Dir.path() + "/by-id";
  ASSERT_EQ(mkdir(hop1.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(hop2.c_str(), 0700), 0);
  ASSERT_EQ(symlink("by-path/x", (Dir.path() + "/COM1").c_str()), 0);
  ASSERT_EQ(symlink("../by-id/y", (hop1 + "/x").c_str()), 0);
  StartLink(1);
  ASSERT_TRUE(WaitUntil([&] { return Com->CurrentState() == kStateFailed; }));
  EXPECT_EQ(Com->LastFailure().Cause, FailureCause::AliasGone);
  ASSERT_TRUE(WaitUntil(AThreadSleepsInPoll));  // armed, looked, and waiting

  PtyPair pty;
  ASSERT_TRUE(pty.Open());
  ASSERT_TRUE(pty.Publish(hop2, "y"));
  ASSERT_TRUE(WaitOpen()) << "the end of the chain was not watched";
  EXPECT_EQ(pty.Receive(AllOff().size()), AllOff());
}

TEST(RsComClose, OutputTheFarEndHasNotTakenIsDroppedNotWaitedFor) {
  TempDir dir;
  SetSerialDeviceDir(dir.path().c_str());
  PtyPair pty;
  ASSERT_TRUE(pty.Open());
  ASSERT_TRUE(pty.Publish(dir.path(), "COM1"));
  CCRsCom com;
  ASSERT_EQ(com.Open(1, kUnitLine), kOpenOk);
  // The far end reads nothing: its input fills, and what follows stays
  // queued in the pty, as output held by flow control stays in a UART.
  const std::string filler(2 * kPtyInputBytes, 'x');
  ASSERT_TRUE(com.Write(filler.data(), static_cast<int32_t>(filler.size())));
  ASSERT_TRUE(com.Write("00000001\r\n", 10));
  com.Close();
  SetSerialDeviceDir("/dev");
  const std::string got = pty.Receive(filler.size() + 10, 500);
  EXPECT_LT(got.size(), filler.size());
  EXPECT_EQ(got.find('0'), std::string::npos) << "the unsent line outlived the close";
}

// A click just before a pick of the same port: the line was written whole,
// so the reopen must not take it back. The far end reads nothing until the
// reopen, as a busy unit may: its input fills, and the last lines wait in the
// pty (where a flush at the close would drop them).
TEST(RsComClose, LinesWrittenJustBeforeAPickStillReachTheUnit) {
  TempDir dir;
  SetSerialDeviceDir(dir.path().c_str());
  PtyPair pty;
  ASSERT_TRUE(pty.Open());
  ASSERT_TRUE(pty.Publish(dir.path(), "COM1"));
  {
    TCom com(false, 1);
    ASSERT_TRUE(WaitUntil([&] { return com.IsPortOpen(); }));
    ASSERT_EQ(pty.Receive(10), AllOff());
    constexpr int kClicks = 450;  // more than the far end's input takes
    for (int i = 0; i < kClicks; ++i) com.SetDo(1, i % 2 == 0);
    com.SetDo(0, true);
    com.ChangePort(1);
    ASSERT_TRUE(WaitUntil([&] { return com.IsPortOpen(); }));
    const size_t expected = (kClicks + 2) * 10;
    const std::string got = pty.Receive(expected);
    ASSERT_EQ(got.size(), expected) << "lines written before the pick were dropped";
    EXPECT_EQ(got.substr(got.size() - 20), "10000000\r\n" + AllOff());
  }
  SetSerialDeviceDir("/dev");
}

}  // namespace
}  // namespace trelk::test
