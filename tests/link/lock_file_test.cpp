// Terminal programs' lock files (LCK..<name>): the one mark of another
// user's holder that a tool which is not root can see. A live owner's lock
// keeps the port refused and named; a dead owner's lock is stale and goes;
// the open port holds a lock of its own, gone at its close. A private
// device directory holds its own lock files, so each test has its own.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "CpuTime.h"
#include "FailureText.h"
#include "HolderWatch.h"
#include "PortHolder.h"
#include "PortHolders.h"
#include "PortNaming.h"
#include "PtyPair.h"
#include "RsCom.h"
#include "TempDir.h"
#include "ThreadCom.h"
#include "UucpLock.h"
#include "Wait.h"
#include "Zombie.h"

namespace trelk::test {
namespace {

constexpr int kPort = 3;
constexpr char kSystemDir[] = "/dev";

// What an open made by another user (nobody) saw.
using Seen = OpenSeen;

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
  Seen OpenAsAnotherUser() const {
    return OpenInAnotherProcess(kPort, /*asNobody=*/true, /*dropPtrace=*/false, KernelLock());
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
  LockOwner owner;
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

// Anyone may put anything under a lock file's name in /run/lock: a FIFO
// (whose open waits for a writer, and releases a writer waiting on it), a
// directory, a symbolic link. None names a holder, none is opened, let
// alone read (a watch on what stands there sees no open), and each holds
// the port for an owner we cannot name: refused at once, the file and its
// owner's user told.
TEST_F(LockFileTest, ALockThatIsNoPlainFileHoldsThePortAndNeverBlocks) {
  constexpr uid_t kUnnamedUid = 54321;
  ASSERT_EQ(geteuid(), 0u) << "needs root to give a FIFO to another user";
  ASSERT_EQ(getpwuid(kUnnamedUid), nullptr) << "the test needs a user number with no name";
  const std::string lock = AliasLock();
  const std::string elsewhere = Dir.path() + "/a-fifo-elsewhere";
  ASSERT_EQ(mkfifo(elsewhere.c_str(), 0666), 0);
  struct Row {
    const char* what;
    std::function<bool()> make;
    std::string user;
    std::string watched;  // what an open would open ("" where others open it too)
  };
  const Row rows[] = {
      {"a FIFO", [&] { return mkfifo(lock.c_str(), 0666) == 0; }, "root", lock},
      {"a FIFO of a user with no name",
       [&] { return mkfifo(lock.c_str(), 0666) == 0 && chown(lock.c_str(), kUnnamedUid, kUnnamedUid) == 0; },
       std::to_string(kUnnamedUid), lock},
      {"a directory", [&] { return mkdir(lock.c_str(), 0755) == 0; }, "root", lock},
      {"a symbolic link to a device", [&] { return symlink("/dev/zero", lock.c_str()) == 0; },
       "root", ""},
      {"a symbolic link to a FIFO", [&] { return symlink(elsewhere.c_str(), lock.c_str()) == 0; },
       "root", elsewhere},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(row.make());
    const int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    if (!row.watched.empty()) {
      ASSERT_GE(inotify_add_watch(opens, row.watched.c_str(), IN_OPEN), 0);
    }
    CCRsCom com;
    std::atomic<bool> done{false};
    int32_t result = 0;
    std::thread opener([&] {
      result = com.Open(kPort, kUnitLine);
      done = true;
    });
    const bool prompt = WaitUntil([&] { return done.load(); });
    if (!prompt) {
      // A writer lets the hung open go, so that the test can end.
      const int writer = open(lock.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) close(writer);
    }
    opener.join();
    ASSERT_TRUE(prompt) << "the open waited on the lock file";
    EXPECT_EQ(result, kOpenNoDevice);
    const OpenFailure& f = com.LastFailure();
    EXPECT_EQ(f.Step, OpenStep::Exclusive);
    EXPECT_EQ(f.Cause, FailureCause::InUse);
    EXPECT_EQ(f.HolderPid, 0);
    EXPECT_EQ(std::string(f.LockFile), lock);
    EXPECT_EQ(std::string(f.LockUser), row.user);
    const std::string text = DescribeFailure(f);
    EXPECT_NE(text.find(lock), std::string::npos) << text;
    EXPECT_NE(text.find(row.user), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(lock)))
        << "a lock nobody can name was removed";
    HolderWatch watch;
    watch.Watch(0, Alias().c_str());
    EXPECT_FALSE(watch.LooksFree());
    // Every open of it is on the watch's queue by now: the open, the look
    // for holders and the watch all only looked.
    char events[4096];
    EXPECT_LT(read(opens, events, sizeof events), 0) << "what stands at the lock's name was opened";
    close(opens);
    std::filesystem::remove(lock);
    EXPECT_TRUE(watch.LooksFree());
    EXPECT_EQ(com.Open(kPort, kUnitLine), kOpenOk) << "free once the lock is gone";
  }
}

// Another user's program wrote its lock with mode 0600: we cannot read
// whose it is, so it is held, however old, and never removed (here in a
// directory without the sticky bit, where the removal would succeed).
TEST_F(LockFileTest, AnotherUsersLockWeCannotReadHoldsThePort) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to play two users";
  ShareWithAnotherUser(true);
  ASSERT_EQ(chmod(Dir.path().c_str(), 0777), 0);
  Sleeper owner;  // root's
  WriteLock(KernelLock(), owner.Pid);
  ASSERT_EQ(chmod(KernelLock().c_str(), 0600), 0);
  const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 60, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, KernelLock().c_str(), times, 0), 0);
  const std::string before = Slurp(KernelLock());

  const Seen seen = OpenAsAnotherUser();
  EXPECT_EQ(seen.Result, kOpenNoDevice);
  EXPECT_EQ(seen.Cause, FailureCause::InUse);
  EXPECT_EQ(std::string(seen.LockFile), KernelLock());
  EXPECT_STREQ(seen.LockUser, "root");
  EXPECT_EQ(seen.LockWhileOpen, 0);
  EXPECT_EQ(Slurp(KernelLock()), before) << "the live lock was removed or changed";
}

// A zombie (ended, not yet reaped by its parent) still answers kill(pid, 0)
// but holds nothing: its lock is stale. A watch of it has nothing to wait
// on that is readable already, which would wake the link at once, for good.
TEST_F(LockFileTest, AZombiesLockIsStale) {
  Zombie zombie;
  ASSERT_TRUE(zombie.Ready());
  EXPECT_FALSE(ProcessLives(zombie.Pid));
  EXPECT_TRUE(ProcessLives(getpid()));

  HolderWatch watch;
  watch.Watch(zombie.Pid, Alias().c_str());
  if (watch.Descriptor() >= 0) {
    pollfd p{watch.Descriptor(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the watch would wake the link at once, again and again";
  }
  EXPECT_TRUE(watch.LooksFree());

  WriteLock(KernelLock(), zombie.Pid);
  CCRsCom com;
  EXPECT_EQ(com.Open(kPort, kUnitLine), kOpenOk);
  EXPECT_EQ(std::atoi(Slurp(KernelLock()).c_str()), getpid()) << "the zombie's lock is not ours now";
}

// The link on a port whose lock names a zombie, while another program
// holds the port with a plain open: it waits for that program, asleep.
TEST_F(LockFileTest, TheLinkNeverSpinsOnAZombiesLock) {
  Zombie zombie;
  ASSERT_TRUE(zombie.Ready());
  WriteLock(KernelLock(), zombie.Pid);
  PortHolder plain;
  ASSERT_TRUE(plain.Hold(kPort, PortHolder::Way::Plain));
  TCom link(false, kPort);
  ASSERT_TRUE(WaitUntil([&] {
    return link.CurrentState() == kStateFailed && link.LastFailure().HolderPid == plain.Pid();
  })) << "holder named: " << link.LastFailure().HolderPid;

  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = ProcessCpuSeconds();
  // A sampling window for the CPU figure, not a wait for an event.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  EXPECT_LT((ProcessCpuSeconds() - cpuStart) / wall, 0.25) << "the link thread spins";

  plain.Release();
  EXPECT_TRUE(WaitUntil([&] { return link.IsPortOpen(); }));
}

// Another program removes the same stale lock and links its own while we
// are between reading the stale one and removing it: its live lock stays,
// and the port is refused as its.
pid_t gRival = 0;
std::string gRivalTemp;
int gPauses = 0;

TEST_F(LockFileTest, ALockReplacedWhileWeRemoveTheStaleOneSurvives) {
  Sleeper gone;
  const pid_t dead = gone.Pid;
  gone.End();
  Sleeper rival;
  gRival = rival.Pid;
  gRivalTemp = Dir.path() + "/rival.tmp";
  gPauses = 0;
  WriteLock(KernelLock(), dead);
  SetStaleLockPause([](const char* path) {
    if (gPauses++ != 0) return;
    // The rival's own take: its lock written whole, the stale one removed,
    // its own linked in.
    WriteLock(gRivalTemp, gRival);
    unlink(path);
    if (link(gRivalTemp.c_str(), path) != 0) ADD_FAILURE() << "the rival could not link";
    unlink(gRivalTemp.c_str());
  });
  CCRsCom com;
  const int32_t result = com.Open(kPort, kUnitLine);
  SetStaleLockPause(nullptr);
  EXPECT_EQ(gPauses, 1);
  EXPECT_EQ(result, kOpenNoDevice) << "both programs have the port";
  EXPECT_EQ(com.LastFailure().HolderPid, rival.Pid);
  EXPECT_EQ(std::atoi(Slurp(KernelLock()).c_str()), rival.Pid) << "the rival's lock was removed";
  for (const auto& entry : std::filesystem::directory_iterator(Dir.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind("LTMP.", 0), std::string::npos)
        << "left behind: " << entry.path();
  }
}

// The device cannot be looked at (its alias gone meanwhile): the watch
// goes by the port's marks alone, the lock file of a live holder here.
TEST_F(LockFileTest, AWatchOfADeviceItCannotStatGoesByTheMarks) {
  Sleeper holder;
  const std::string gone = Dir.path() + "/COM9";
  WriteLock(LockFor(gone), holder.Pid);
  HolderWatch watch;
  watch.Watch(holder.Pid, gone.c_str());
  EXPECT_FALSE(watch.LooksFree()) << "a live lock reads as free";
  std::filesystem::remove(LockFor(gone));
  EXPECT_TRUE(watch.LooksFree()) << "a free port reads as held";
}

}  // namespace
}  // namespace trelk::test
