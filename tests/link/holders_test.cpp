// The port is ours alone or not at all: other programs' plain opens, their
// exclusive flag (which root passes over), our own second object; and the
// reason every failed open leaves behind.

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FailureText.h"
#include "PortHolder.h"
#include "PortHolders.h"
#include "RsCom.h"
#include "TempDir.h"
#include "PtyPair.h"
#include "Zombie.h"

namespace trelk::test {
namespace {

constexpr int kPort = 2;
constexpr char kSystemDir[] = "/dev";

class HoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Dir.path().empty());
    SetSerialDeviceDir(Dir.path().c_str());
    ASSERT_TRUE(Pty.Open());
    ASSERT_TRUE(Pty.Publish(Dir.path(), "COM" + std::to_string(kPort)));
  }
  void TearDown() override { SetSerialDeviceDir(kSystemDir); }

  static int32_t OpenLink(CCRsCom& com, int port = kPort) {
    return com.Open(port, kUnitLine);
  }
  // The exclusive flag of the pty, seen through a descriptor of our own.
  bool ExclusiveFlag() const {
    const int fd = open(Pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int on = 0;
    if (fd >= 0) {
      ioctl(fd, TIOCGEXCL, &on);
      close(fd);
    }
    return on != 0;
  }
  std::string Alias() const { return Dir.path() + "/COM" + std::to_string(kPort); }

  TempDir Dir;
  PtyPair Pty;
};

TEST_F(HoldersTest, AnotherProgramOnThePortIsRefusedAndNamed) {
  ASSERT_EQ(geteuid(), 0u) << "the root case: TIOCEXCL does not stop root";
  for (PortHolder::Way way :
       {PortHolder::Way::Link, PortHolder::Way::Plain, PortHolder::Way::Exclusive}) {
    SCOPED_TRACE(static_cast<int>(way));
    PortHolder holder;
    ASSERT_TRUE(holder.Hold(kPort, way));
    CCRsCom com;
    EXPECT_EQ(OpenLink(com), kOpenNoDevice);
    EXPECT_FALSE(com.IsOpen());
    const OpenFailure& f = com.LastFailure();
    EXPECT_EQ(f.Step, OpenStep::Exclusive);
    EXPECT_EQ(f.Cause, FailureCause::InUse);
    EXPECT_EQ(f.HolderPid, holder.Pid());
    EXPECT_STRNE(f.HolderCommand, "");
    EXPECT_EQ(std::string(f.Device), Alias());
    holder.Release();
    EXPECT_EQ(OpenLink(com), kOpenOk) << "free again once the holder ended";
    EXPECT_EQ(com.LastFailure().Step, OpenStep::None) << "a good open clears the reason";
  }
}

TEST_F(HoldersTest, CloseNeverClearsAnotherProgramsExclusiveFlag) {
  PortHolder holder;
  ASSERT_TRUE(holder.Hold(kPort, PortHolder::Way::Exclusive));
  ASSERT_TRUE(ExclusiveFlag());
  CCRsCom com;
  OpenLink(com);
  com.Close();
  EXPECT_TRUE(ExclusiveFlag()) << "the holder's flag was cleared";

  // Our own flag goes with our close.
  holder.Release();
  CCRsCom ours;
  ASSERT_EQ(OpenLink(ours), kOpenOk);
  EXPECT_TRUE(ExclusiveFlag());
  ours.Close();
  EXPECT_FALSE(ExclusiveFlag());
}

// An opener of another user racing our open, at every point of it: either
// our look for holders sees it (we refuse) or our exclusive flag stops it
// (EBUSY); never do both sides end up with the port. The flag goes up
// before the look, so no opener slips in between. Idle processes made after
// the racer are looked at after it, which holds the look open for a few
// milliseconds past the racer's entry, as on a busy machine.
TEST_F(HoldersTest, AnOpenerRacingTheOpenIsSeenOrStoppedNeverBothOpen) {
  ASSERT_EQ(geteuid(), 0u) << "the racer must be another user: the flag does not stop root";
  constexpr int kIdleProcesses = 200;
  constexpr int kRounds = 80;
  constexpr int32_t kRelease = kRaceRelease;
  constexpr int32_t kQuit = kRaceQuit;
  ASSERT_EQ(chmod(Pty.SlavePath().c_str(), 0666), 0);

  // The racer (the kit's helper, as nobody): for each round, after the
  // delay it is given, one open; then it holds what it got until told to
  // let go.
  int orders[2], answers[2];
  ASSERT_EQ(pipe2(orders, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(answers, O_CLOEXEC), 0);
  const pid_t racer = SpawnHelper({"race", "--device", Pty.SlavePath()}, {orders[0], answers[1]});
  close(orders[0]);
  close(answers[1]);
  ASSERT_GT(racer, 0);
  std::deque<Sleeper> idle(kIdleProcesses);
  auto order = [&](int32_t what) {
    char answer = 0;
    return write(orders[1], &what, sizeof what) == sizeof what && read(answers[0], &answer, 1) == 1
               ? answer
               : '?';
  };

  // How long our open takes here, so the racer's delays span all of it.
  const auto start = std::chrono::steady_clock::now();
  constexpr int kTimed = 5;
  for (int i = 0; i < kTimed; ++i) {
    CCRsCom com;
    ASSERT_EQ(OpenLink(com), kOpenOk);
  }
  const auto openUs = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start).count() / kTimed;

  int both = 0, seen = 0, stopped = 0, other = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto delayUs = static_cast<int32_t>(openUs * 3 / 2 * round / kRounds);
    ASSERT_EQ(write(orders[1], &delayUs, sizeof delayUs), static_cast<ssize_t>(sizeof delayUs));
    CCRsCom com;
    const bool ours = OpenLink(com) == kOpenOk;
    char answer = 0;
    ASSERT_EQ(read(answers[0], &answer, 1), 1);
    if (ours && answer == 'o') {
      ++both;
    } else if (!ours && answer == 'o') {
      ++seen;
      EXPECT_EQ(com.LastFailure().HolderPid, racer);
    } else if (ours && answer == 'b') {
      ++stopped;
    } else {
      ++other;
    }
    com.Close();
    ASSERT_EQ(order(kRelease), 'r');
  }
  order(kQuit);
  close(orders[1]);
  close(answers[0]);
  waitpid(racer, nullptr, 0);
  idle.clear();

  RecordProperty("open_us", static_cast<int>(openUs));
  RecordProperty("seen", seen);
  RecordProperty("stopped", stopped);
  EXPECT_EQ(both, 0) << "both sides had the port in " << both << " of " << kRounds
                     << " rounds (seen " << seen << ", stopped " << stopped << ")";
  EXPECT_EQ(other, 0);
}

TEST(FindHolder, FindsAnotherProcessByDeviceNumberNotByPath) {
  PtyPair pty;
  ASSERT_TRUE(pty.Open());
  struct stat st;
  ASSERT_EQ(stat(pty.SlavePath().c_str(), &st), 0);
  trelk::PortHolder found;
  EXPECT_FALSE(FindHolder(st, found)) << "nobody but us";

  // Held under a name that is not the device's own path.
  TempDir dir;
  ASSERT_TRUE(pty.Publish(dir.path(), "COM5"));
  SetSerialDeviceDir(dir.path().c_str());
  PortHolder holder;
  ASSERT_TRUE(holder.Hold(5, PortHolder::Way::Plain));
  SetSerialDeviceDir(kSystemDir);
  ASSERT_TRUE(FindHolder(st, found));
  EXPECT_EQ(found.Pid, holder.Pid());
  const std::string helper = std::filesystem::path(HelperProgram()).filename();
  EXPECT_EQ(std::string(found.Command), helper.substr(0, 15)) << "the holder's own command";
  holder.Release();
  EXPECT_FALSE(FindHolder(st, found));
}

// A container or a chroot may mount a devpts of its own: its pts/N has the
// device number of our pts/N and is another terminal. A program there that
// holds its pts/N holds none of ours: the open goes ahead, and the look
// for holders names nobody.
TEST_F(HoldersTest, APseudoTerminalOfAnotherDevptsIsNoneOfOurs) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to mount a devpts of its own";
  struct stat st;
  ASSERT_EQ(stat(Pty.SlavePath().c_str(), &st), 0);
  TempDir mountPoint;
  int ready[2], command[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(command, O_CLOEXEC), 0);
  const pid_t other = SpawnHelper({"hold-other-pts", "--device", mountPoint.path(), "--rdev",
                                   std::to_string(static_cast<unsigned long long>(st.st_rdev))},
                                  {ready[1], command[0]});
  close(ready[1]);
  close(command[0]);
  char ok = 0;
  const bool holds = other > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
  close(ready[0]);

  trelk::PortHolder found;
  const bool seen = FindHolder(st, found);
  CCRsCom com;
  const int32_t result = OpenLink(com);
  com.Close();
  close(command[1]);
  if (other > 0) waitpid(other, nullptr, 0);

  ASSERT_TRUE(holds) << "no pty of that number in a devpts of its own";
  EXPECT_FALSE(seen) << "PID " << found.Pid << " (" << found.Command << ") taken for a holder";
  EXPECT_EQ(result, kOpenOk) << DescribeFailure(com.LastFailure());
}

TEST_F(HoldersTest, EveryFailedOpenSaysWhere) {
  const std::string plain = Dir.path() + "/plain";
  std::ofstream(plain) << "no terminal";
  std::filesystem::create_symlink(plain, Dir.path() + "/COM6");
  std::filesystem::create_symlink(Dir.path() + "/gone", Dir.path() + "/COM7");
  ASSERT_TRUE(Pty.Publish(Dir.path(), "ttyS7"));
  CCRsCom first;
  ASSERT_EQ(OpenLink(first), kOpenOk);
  struct Row {
    const char* name;
    int port;
    int32_t result;
    OpenStep step;
    FailureCause cause;
    int err;
    std::string device;
  };
  const Row rows[] = {
      {"nothing there", 4, kOpenNoDevice, OpenStep::Resolve, FailureCause::NoDevice, 0,
       Dir.path() + "/ttyS3"},
      {"no terminal", 6, kOpenSettingsRefused, OpenStep::Settings,
       FailureCause::NotATerminal, ENOTTY, Dir.path() + "/COM6"},
      {"dangling alias", 7, kOpenNoDevice, OpenStep::Resolve, FailureCause::AliasGone, 0,
       Dir.path() + "/COM7"},
      {"ttyS without a UART", 8, kOpenNoDevice, OpenStep::Resolve, FailureCause::NoUart, 0,
       Dir.path() + "/ttyS7"},
      {"our own other object", kPort, kOpenNoDevice, OpenStep::Exclusive, FailureCause::InUse,
       EWOULDBLOCK, Alias()},
  };
  for (const Row& row : rows) {
    CCRsCom com;
    EXPECT_EQ(OpenLink(com, row.port), row.result) << row.name;
    const OpenFailure& f = com.LastFailure();
    EXPECT_EQ(f.Step, row.step) << row.name;
    EXPECT_EQ(f.Cause, row.cause) << row.name;
    EXPECT_EQ(f.Errno, row.err) << row.name;
    EXPECT_EQ(std::string(f.Device), row.device) << row.name;
    EXPECT_EQ(f.HolderPid, 0) << row.name;
    com.Close();
  }
}

// The state letter after the command name, which may hold anything.
TEST(StatState, ReadsTheLetterAfterTheLastParenthesis) {
  const struct {
    const char* text;
    char state;
  } rows[] = {
      {"1234 (bash) S 1 1234", 'S'},
      {"77 (a) b) Z 1 77", 'Z'},
      {"5 (x y) X 0", 'X'},
      {"5 (x)", '\0'},
      {"5 (x) ", '\0'},
      {"no parenthesis R", '\0'},
      {"", '\0'},
  };
  for (const auto& row : rows) EXPECT_EQ(StatState(row.text), row.state) << row.text;
}

// A program of another user holds the port with the kernel's exclusive flag.
// Root that lacks CAP_SYS_PTRACE (a hardened service, a container) opens
// past the flag and cannot look into that program's descriptors: the flag
// is the one sign of it, and the open is refused on it.
TEST_F(HoldersTest, TheExclusiveFlagOfAHolderWeCannotSeeRefusesThePort) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to play two users";
  PortHolder holder;
  holder.HoldAsNobody();
  ASSERT_TRUE(holder.Hold(Pty.SlavePath(), PortHolder::Way::Exclusive)) << "the holder did not take the port";
  ASSERT_TRUE(ExclusiveFlag());

  const OpenSeen seen = OpenInAnotherProcess(kPort, /*asNobody=*/false, /*dropPtrace=*/true);
  holder.Release();

  ASSERT_TRUE(seen.Ran) << "cannot drop CAP_SYS_PTRACE";
  EXPECT_EQ(seen.Result, kOpenNoDevice) << "opened beside the holder";
  EXPECT_EQ(seen.Step, OpenStep::Exclusive);
  EXPECT_EQ(seen.Cause, FailureCause::InUse);
  EXPECT_EQ(seen.OthersUnseen, 1);
}

}  // namespace
}  // namespace trelk::test
