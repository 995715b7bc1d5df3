// The single-instance guard's parts: the executable's file name, the user's
// private lock directory, and the lock itself.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "InstanceLock.h"
#include "TempDir.h"

namespace trelk {
namespace {

namespace fs = std::filesystem;

// Closes a guard's descriptor when the scope ends, also when a failed ASSERT returns early. The
// descriptor number is copied at construction, and a negative one, as a refused guard carries, is
// left alone.
class ReleaseOnExit {
 public:
  explicit ReleaseOnExit(const InstanceGuard& guard) : Fd(guard.Fd) {}
  ~ReleaseOnExit() {
    if (Fd >= 0) close(Fd);
  }

 private:
  int Fd;
};

TEST(InstanceLockTest, ExecutableFileNameIsTheLastPartOfTheProgramPath) {
  // The name the build gave the test program this runs in.
  EXPECT_EQ(ExecutableFileName(), TRELK_TEST_PROGRAM_NAME);
}

// Each case plants something at the path, calls PreparePrivateDir on it and compares the answer.
// Accepted cases also have the resulting directory examined, so that a bare true is not enough.
TEST(InstanceLockTest, PrivateDirectoryIsAcceptedOnlyWhenSafe) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;  // what is there before
    bool accepted;
  };
  const Case cases[] = {
      {"made fresh", [](const std::string&) {}, true},
      {"already ours, 0700", [](const std::string& p) { mkdir(p.c_str(), 0700); }, true},
      {"group may read", [](const std::string& p) {
         mkdir(p.c_str(), 0700);
         chmod(p.c_str(), 0750);
       }, false},
      {"others may write", [](const std::string& p) {
         mkdir(p.c_str(), 0700);
         // mkdir's mode is cut by the umask: under 022, 0703 would come out as 0701 and lose the
         // write bit this case is about. chmod sets the bits exactly.
         chmod(p.c_str(), 0703);
       }, false},
      {"a symbolic link to a directory of ours", [](const std::string& p) {
         // The target is itself an acceptable directory, so only the link can be the ground for
         // refusal.
         const std::string target = p + "-target";
         mkdir(target.c_str(), 0700);
         EXPECT_EQ(symlink(target.c_str(), p.c_str()), 0);
       }, false},
      {"a plain file", [](const std::string& p) {
         close(open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
       }, false},
      {"a dangling symbolic link", [](const std::string& p) {
         EXPECT_EQ(symlink((p + "-nowhere").c_str(), p.c_str()), 0);
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh base for each case, since all of them plant at the same name.
    test::TempDir base;
    const std::string path = base.path() + "/trelk-check-1";
    c.plant(path);
    EXPECT_EQ(PreparePrivateDir(path), c.accepted);
    if (c.accepted) {
      struct stat st {};
      // lstat looks at the path itself, so a link to a directory would not pass the S_ISDIR check
      // below.
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
  }
}

TEST(InstanceLockTest, PrivateDirectoryOwnedBySomeoneElseIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a directory to another user";
  test::TempDir base;
  const std::string path = base.path() + "/trelk-check-0";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  // The mode stays 0700, which leaves the owner as the only thing wrong. chown takes plain
  // numbers, so no account with this id has to exist.
  ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0);
  EXPECT_FALSE(PreparePrivateDir(path));
}

// Sets or (with nullptr) removes an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : Name(name) {
    // Copied into a string before Set runs, because setenv may invalidate the pointer getenv
    // returned. Saved stays empty when the variable was unset, which keeps that apart from a
    // variable set to an empty value.
    if (const char* old = std::getenv(name)) Saved = old;
    Set(value);
  }
  ~EnvVar() { Set(Saved ? Saved->c_str() : nullptr); }
  // A copy would restore the old value a second time, at the end of its own scope.
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  void Set(const char* value) {
    if (value) {
      setenv(Name, value, 1);
    } else {
      unsetenv(Name);
    }
  }
  // Only the pointer is kept, so the name must outlive this object; the callers here pass
  // literals.
  const char* Name;
  std::optional<std::string> Saved;
};

// Runs LockDirectory under four environments, with a base of the test's own and with the default
// one, and expects the same answer each time. A copy that computed another directory would lock
// another file and not notice the first.
TEST(InstanceLockTest, LockDirectoryFollowsTheUserNotTheEnvironment) {
  test::TempDir runtime;
  test::TempDir home;
  test::TempDir tmp;
  test::TempDir base;
  const std::string own = base.path() + "/trelk-check-" + std::to_string(geteuid());

  struct Env {
    const char* what;
    const char* runtime;  // nullptr: unset
    const char* home;
    const char* tmpdir;
  };
  const Env envs[] = {
      {"a desktop session", runtime.path().c_str(), nullptr, nullptr},
      {"sudo or a service: no runtime directory", nullptr, home.path().c_str(), tmp.path().c_str()},
      {"runtime directory set but empty", "", "/nonexistent", "/nonexistent"},
      {"nothing set at all", nullptr, nullptr, nullptr},
  };
  std::string first;
  for (const Env& e : envs) {
    SCOPED_TRACE(e.what);
    // These three restore the environment at the end of each turn, so no case sees the values of
    // the one before.
    EnvVar r("XDG_RUNTIME_DIR", e.runtime);
    EnvVar h("HOME", e.home);
    EnvVar t("TMPDIR", e.tmpdir);
    EXPECT_EQ(LockDirectory(base.path()), own);
    // symlink_status does not follow links, so this holds only for a real directory.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(own)));

    const std::string system = LockDirectory();
    ASSERT_FALSE(system.empty());
    // The first environment's answer becomes the one the later turns must match.
    if (first.empty()) first = system;
    EXPECT_EQ(system, first);
    // Either location is accepted, but the check above still requires all four environments to
    // agree on one.
    EXPECT_TRUE(system == "/run/lock/trelk-check-" + std::to_string(geteuid()) ||
                system == "/tmp/trelk-check-" + std::to_string(geteuid()))
        << system;
  }

  // A planted link where the private directory would be: no place, no guard.
  test::TempDir planted;
  const std::string squatted = planted.path() + "/trelk-check-" + std::to_string(geteuid());
  // The link leads to an existing directory, so a lookup that followed it would find a usable
  // place instead of refusing.
  ASSERT_EQ(symlink(runtime.path().c_str(), squatted.c_str()), 0);
  EXPECT_EQ(LockDirectory(planted.path()), "");
  EXPECT_EQ(AcquireInstanceLock("", "trelk-check").Result, GuardResult::Unguarded);
}

TEST(InstanceLockTest, OneHolderPerFileNameWithLetterCaseKept) {
  test::TempDir dir;
  const InstanceGuard first = AcquireInstanceLock(dir.path(), "trelk-check");
  ReleaseOnExit releaseFirst(first);
  ASSERT_EQ(first.Result, GuardResult::Acquired);
  EXPECT_GE(first.Fd, 0);
  // The lock file is private to the user and not passed on to children.
  struct stat st {};
  ASSERT_EQ(stat((dir.path() + "/trelk-check.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(fcntl(first.Fd, F_GETFD) & FD_CLOEXEC);

  // Another open of the same name is refused while the first holds it.
  const InstanceGuard second = AcquireInstanceLock(dir.path(), "trelk-check");
  EXPECT_EQ(second.Result, GuardResult::AlreadyRunning);
  // A refused caller gets no descriptor, so it has nothing to close.
  EXPECT_EQ(second.Fd, -1);

  // Other names, letter case included, are other programs.
  for (const char* other : {"Trelk-Check", "trelk-check2", "trelk"}) {
    SCOPED_TRACE(other);
    // The names tried differ from the held one in case, by an added character and by being its
    // prefix, so only a match of the whole name may refuse.
    const InstanceGuard guard = AcquireInstanceLock(dir.path(), other);
    ReleaseOnExit release(guard);
    EXPECT_EQ(guard.Result, GuardResult::Acquired);
  }

  // Once the holder is gone, the name is free.
  close(first.Fd);
  const InstanceGuard again = AcquireInstanceLock(dir.path(), "trelk-check");
  ReleaseOnExit releaseAgain(again);
  EXPECT_EQ(again.Result, GuardResult::Acquired);
}

TEST(InstanceLockTest, ALinkPlantedAsTheLockFileIsNotFollowed) {
  test::TempDir dir;
  test::TempDir elsewhere;
  const std::string victim = elsewhere.path() + "/victim";
  ASSERT_EQ(symlink(victim.c_str(), (dir.path() + "/trelk-check.lock").c_str()), 0);
  // Unguarded rather than AlreadyRunning: no other copy holds the name, the lock just could not be
  // taken.
  EXPECT_EQ(AcquireInstanceLock(dir.path(), "trelk-check").Result, GuardResult::Unguarded);
  // The link's target never existed, so an open that followed the link and created the file would
  // leave it here.
  EXPECT_FALSE(fs::exists(victim));
}

}  // namespace
}  // namespace trelk
