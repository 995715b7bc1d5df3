// Terminal programs' lock files (LCK..<name>): the one mark of another
// user's holder that a tool which is not root can see. A live owner's lock
// keeps the port refused and named; a dead owner's lock is stale and goes;
// the open port holds a lock of its own, gone at its close. A private
// device directory holds its own lock files, so each test has its own.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "FailureText.h"
#include "HolderWatch.h"
#include "PortHolder.h"
#include "PortNaming.h"
#include "PtyPair.h"
#include "RsCom.h"
#include "TempDir.h"
#include "UucpLock.h"

namespace trelk::test {
namespace {

constexpr int kPort = 3;
constexpr char kSystemDir[] = "/dev";
constexpr uid_t kNobody = 65534;

// A process that lives until the test ends it: the owner of a lock file.
class Sleeper {
 public:
  Sleeper() {
    Pid = fork();
    if (Pid == 0) {
      for (;;) pause();
    }
  }
  ~Sleeper() { End(); }
  void End() {
    if (Pid <= 0) return;
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);  // reaped: a zombie would still answer kill(pid, 0)
    Pid = -1;
  }
  pid_t Pid = -1;
};

// What an open made by another user (nobody) saw.
struct Seen {
  int32_t Result = 99;
  pid_t HolderPid = -1;
  int OthersUnseen = -1;
  int LockFileErrno = -1;
  int LockWhileOpen = -1;  // our lock file existed while the port was open
};

class LockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Dir.path().empty());
    SetSerialDeviceDir(Dir.path().c_str());
    ASSERT_STREQ(LockDir(), Dir.path().c_str()) << "a private device directory holds the locks";
    ASSERT_TRUE(Pty.Open());
    ASSERT_TRUE(Pty.Publish(Dir.path(), "COM" + std::to_string(kPort)));
  }
  void TearDown() override { SetSerialDeviceDir(kSystemDir); }

  // LCK..<base name>, as terminal programs name it.
  std::string LockFor(const std::string& path) const {
    return Dir.path() + "/LCK.." + path.substr(path.rfind('/') + 1);
  }
  std::string KernelLock() const { return LockFor(Pty.SlavePath()); }
  std::string AliasLock() const { return LockFor(Alias()); }
  std::string Alias() const { return Dir.path() + "/COM" + std::to_string(kPort); }
  static void WriteLock(const std::string& path, pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    std::ofstream(path) << text;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  // Opens the port in a child that runs as nobody (no root: other users'
  // descriptors closed to it), then closes it.
  Seen OpenAsAnotherUser() {
    int report[2];
    if (pipe(report) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
      close(report[0]);
      Seen seen;
      if (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0) {
        CCRsCom com;
        seen.Result = com.Open(kPort, kUnitLine);
        seen.HolderPid = com.LastFailure().HolderPid;
        seen.OthersUnseen = com.LastFailure().OthersUnseen;
        seen.LockFileErrno = com.LastFailure().LockFileErrno;
        seen.LockWhileOpen = Exists(KernelLock()) && std::atoi(Slurp(KernelLock()).c_str()) == getpid();
        com.Close();
      }
      (void)!write(report[1], &seen, sizeof seen);
      _exit(0);
    }
    close(report[1]);
    Seen seen;
    const bool got = read(report[0], &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen);
    close(report[0]);
    waitpid(child, nullptr, 0);
    return got ? seen : Seen{};
  }
  // Lets nobody reach the alias and the pty; the lock directory (the device
  // directory) writable for all, as /run/lock is on Debian, or not.
  void ShareWithAnotherUser(bool locksWritable) {
    ASSERT_EQ(chmod(Pty.SlavePath().c_str(), 0666), 0);
    ASSERT_EQ(chmod(Dir.path().c_str(), locksWritable ? 01777 : 0755), 0);
  }

  TempDir Dir;
  PtyPair Pty;
};

TEST_F(LockFileTest, ALiveOwnersLockRefusesThePortAndNamesTheOwner) {
  Sleeper owner;
  ASSERT_GT(owner.Pid, 0);
  // By the kernel's name (a terminal program on /dev/pts/N, /dev/ttyS2)
  // and by the alias's (one started on /dev/COM3).
  for (const std::string& lock : {KernelLock(), AliasLock()}) {
    SCOPED_TRACE(lock);
    WriteLock(lock, owner.Pid);
    CCRsCom com;
    EXPECT_EQ(com.Open(kPort, kUnitLine), kOpenNoDevice);
    EXPECT_FALSE(com.IsOpen());
    const OpenFailure& f = com.LastFailure();
    EXPECT_EQ(f.Step, OpenStep::Exclusive);
    EXPECT_EQ(f.Cause, FailureCause::InUse);
    EXPECT_EQ(f.HolderPid, owner.Pid);
    EXPECT_STRNE(f.HolderCommand, "") << "the owner's command is named";
    EXPECT_NE(DescribeFailure(f).find("PID " + std::to_string(owner.Pid)), std::string::npos);
    EXPECT_TRUE(Exists(lock)) << "a live owner's lock was taken away";
    std::filesystem::remove(lock);
    EXPECT_EQ(com.Open(kPort, kUnitLine), kOpenOk) << "free once the lock is gone";
  }
}

TEST_F(LockFileTest, AStaleLockGoesAndThePortOpens) {
  Sleeper gone;
  const pid_t dead = gone.Pid;
  gone.End();
  struct Row {
    const char* what;
    std::string text;
    bool old;  // written more than a few seconds ago
    int32_t result;
  };
  const int32_t binaryPid = dead;
  const Row rows[] = {
      {"ASCII, its process ended", [&] {
         char t[16];
         std::snprintf(t, sizeof t, "%10d\n", static_cast<int>(dead));
         return std::string(t);
       }(), false, kOpenOk},
      {"four binary bytes, its process ended",
       std::string(reinterpret_cast<const char*>(&binaryPid), sizeof binaryPid), false, kOpenOk},
      {"names nobody, left long ago", "", true, kOpenOk},
      {"names nobody yet: being written", "", false, kOpenNoDevice},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::ofstream(KernelLock(), std::ios::binary) << row.text;
    if (row.old) {
      const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 60, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, KernelLock().c_str(), times, 0), 0);
    }
    CCRsCom com;
    EXPECT_EQ(com.Open(kPort, kUnitLine), row.result);
    if (row.result == kOpenOk) {
      EXPECT_EQ(std::atoi(Slurp(KernelLock()).c_str()), getpid()) << "the stale lock is not ours now";
    } else {
      EXPECT_EQ(com.LastFailure().Cause, FailureCause::InUse);
      EXPECT_EQ(com.LastFailure().HolderPid, 0);
    }
    com.Close();
    std::filesystem::remove(KernelLock());
  }
}

TEST_F(LockFileTest, TheOpenPortHoldsALockOnlyWhileOpen) {
  CCRsCom com;
  ASSERT_EQ(com.Open(kPort, kUnitLine), kOpenOk);
  EXPECT_EQ(com.LastFailure().LockFileErrno, 0);
  for (const std::string& lock : {KernelLock(), AliasLock()}) {
    SCOPED_TRACE(lock);
    char want[16];
    std::snprintf(want, sizeof want, "%10d\n", static_cast<int>(getpid()));
    EXPECT_EQ(Slurp(lock), want) << "ten characters and a newline, as terminal programs write";
    EXPECT_EQ(std::filesystem::status(lock).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::others_read)
        << "others must be able to read whose it is";
  }
  pid_t owner = 0;
  EXPECT_FALSE(LockHeld(Alias().c_str(), owner)) << "our own lock does not hold us";
  // Another process of ours is refused by the lock file before it opens.
  {
    PortHolder second;
    EXPECT_FALSE(second.Hold(kPort, PortHolder::Way::Link));
  }
  EXPECT_TRUE(Exists(KernelLock())) << "the refused process took our lock away";

  com.Close();
  EXPECT_FALSE(Exists(KernelLock()));
  EXPECT_FALSE(Exists(AliasLock()));
}

TEST_F(LockFileTest, ARefusedOpenLeavesNoLockOfItsOwn) {
  // Refused by another holder after our lock was taken...
  {
    PortHolder holder;
    ASSERT_TRUE(holder.Hold(kPort, PortHolder::Way::Plain));
    CCRsCom com;
    ASSERT_EQ(com.Open(kPort, kUnitLine), kOpenNoDevice);
    EXPECT_EQ(com.LastFailure().HolderPid, holder.Pid());
    EXPECT_FALSE(Exists(KernelLock()));
    EXPECT_FALSE(Exists(AliasLock()));
  }
  // ...and by the settings (a plain file is no terminal).
  const std::string plain = Dir.path() + "/plain";
  std::ofstream(plain) << "not a terminal";
  CCRsCom com;
  EXPECT_EQ(com.OpenPath(plain.c_str(), kUnitLine), kOpenSettingsRefused);
  EXPECT_FALSE(Exists(LockFor(plain)));
}

// The lock file's holder gives the port up without ending (a terminal
// program that closed it): the watch of a refused port sees its lock go,
// and not before.
TEST_F(LockFileTest, TheHolderWatchSeesALockFileLetGo) {
  Sleeper owner;
  WriteLock(KernelLock(), owner.Pid);
  HolderWatch watch;
  watch.Watch(0, Alias().c_str());
  EXPECT_FALSE(watch.LooksFree()) << "a live lock file holds the port";
  std::filesystem::remove(KernelLock());
  EXPECT_TRUE(watch.LooksFree());
}

// Root plays a second user. A plain holder of root's leaves no mark a
// dialout operator can see in /proc; its lock file the operator sees, and
// the refusal names it. Without a lock file the operator's tool opens, and
// its record says that other users' programs went unseen.
TEST_F(LockFileTest, AnotherUsersHolderIsSeenByItsLockFile) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to play two users";
  ShareWithAnotherUser(true);
  PortHolder holder;  // root's
  ASSERT_TRUE(holder.Hold(kPort, PortHolder::Way::Plain));

  WriteLock(KernelLock(), holder.Pid());
  const Seen locked = OpenAsAnotherUser();
  EXPECT_EQ(locked.Result, kOpenNoDevice);
  EXPECT_EQ(locked.HolderPid, holder.Pid());
  EXPECT_EQ(locked.OthersUnseen, 1);
  EXPECT_TRUE(Exists(KernelLock())) << "the holder's lock was taken away";

  std::filesystem::remove(KernelLock());
  const Seen unmarked = OpenAsAnotherUser();
  EXPECT_EQ(unmarked.Result, kOpenOk) << "nothing to see: the fault the note is about";
  EXPECT_EQ(unmarked.OthersUnseen, 1);
  EXPECT_EQ(unmarked.LockWhileOpen, 1);
  EXPECT_FALSE(Exists(KernelLock())) << "the other user's lock outlived its close";

  OpenFailure quiet;
  quiet.OthersUnseen = true;
  OpenFailure unknownHolder;
  unknownHolder.Cause = FailureCause::InUse;
  unknownHolder.OthersUnseen = true;
  EXPECT_NE(DescribeFailure(unknownHolder).find(UnseenOthersNote()), std::string::npos);
  unknownHolder.OthersUnseen = false;
  EXPECT_EQ(DescribeFailure(unknownHolder).find(UnseenOthersNote()), std::string::npos);
}

// A lock directory the operator may not write: the port opens all the same
// (no lock file is no reason to refuse the bench its unit), and the record
// says why there is none, for the journal. Another user's stale lock in a
// sticky directory cannot be removed: the same.
TEST_F(LockFileTest, NoLockFileIsNoRefusalButIsTold) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to play two users";
  ShareWithAnotherUser(false);
  const Seen unwritable = OpenAsAnotherUser();
  EXPECT_EQ(unwritable.Result, kOpenOk);
  EXPECT_EQ(unwritable.LockFileErrno, EACCES);
  EXPECT_EQ(unwritable.LockWhileOpen, 0);

  ShareWithAnotherUser(true);
  Sleeper gone;
  const pid_t dead = gone.Pid;
  gone.End();
  WriteLock(KernelLock(), dead);  // root's, in a sticky directory
  const Seen stale = OpenAsAnotherUser();
  EXPECT_EQ(stale.Result, kOpenOk);
  EXPECT_EQ(stale.LockFileErrno, EEXIST);

  OpenFailure record;
  record.LockFileErrno = EACCES;
  EXPECT_NE(NoLockFileNote(record).find("EACCES"), std::string::npos);
  EXPECT_TRUE(NoLockFileNote(OpenFailure{}).empty());
}

}  // namespace
}  // namespace trelk::test
