// trelk-test-helper: the other processes the tests and the benchmark need
// (Helper.h says what each mode does and which descriptors it uses). A
// fresh program, so that none of them runs code of a forked copy of a
// process with threads.

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Helper.h"
#include "LineSettings.h"
#include "PortNaming.h"
#include "RsCom.h"

namespace {

using trelk::test::OpenSeen;

constexpr int kOut = trelk::test::kHelperFirstFd;   // ready, report, answers (race: orders)
constexpr int kIn = trelk::test::kHelperFirstFd + 1;  // commands (race: answers)
constexpr uid_t kNobody = 65534;
constexpr int kUsage = 2;
constexpr int kMaxPtys = 1024;  // masters opened at most to reach a pty's number

struct Options {
  std::string Mode;
  std::string DeviceDir;
  std::string Device;
  std::string LockFile;
  int Port = 0;
  unsigned long long Rdev = 0;
  std::string Way = "link";
  int EndAfterMs = -1;
  bool AsNobody = false;
  bool DropPtrace = false;
};

bool Parse(int argc, char** argv, Options& o) {
  if (argc < 2) return false;
  o.Mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--as-nobody") {
      o.AsNobody = true;
    } else if (a == "--drop-ptrace") {
      o.DropPtrace = true;
    } else if (!more) {
      return false;
    } else if (a == "--device-dir") {
      o.DeviceDir = argv[++i];
    } else if (a == "--device") {
      o.Device = argv[++i];
    } else if (a == "--lock-file") {
      o.LockFile = argv[++i];
    } else if (a == "--port") {
      o.Port = std::atoi(argv[++i]);
    } else if (a == "--rdev") {
      o.Rdev = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--way") {
      o.Way = argv[++i];
    } else if (a == "--end-after") {
      o.EndAfterMs = std::atoi(argv[++i]);
    } else {
      return false;
    }
  }
  return true;
}

// Ends this process when the test process that started it ends, however it
// ends (a time-out's SIGKILL, an abort): a holder or a link left running
// would take the pty that next gets the number of its own, another test's.
// False when that process is gone already (this one then ends at once).
bool DieWithParent(pid_t parent) {
  return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent;
}

// For good: no groups, nobody's group and user; the change of user clears
// the death signal, which is set again.
bool BecomeNobody() {
  const pid_t parent = getppid();
  return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0 &&
         DieWithParent(parent);
}

// exec PARENT PROGRAM ARGS...: PROGRAM, dying with PARENT (the death signal
// is kept across the exec of a program that gains no privileges).
int ExecDyingWithParent(int argc, char** argv) {
  if (argc < 4) return kUsage;
  if (!DieWithParent(static_cast<pid_t>(std::atoi(argv[2])))) return kUsage;
  execv(argv[3], argv + 3);
  return trelk::test::kHelperExecFailed;
}

// Takes one capability away from this process for good, keeping the rest.
bool DropCapability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const uint32_t bit = 1u << (capability % 32);
  data[capability / 32].effective &= ~bit;
  data[capability / 32].permitted &= ~bit;
  data[capability / 32].inheritable &= ~bit;
  return syscall(SYS_capset, &header, data) == 0;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

char ReadByte(int fd) {
  char c = 0;
  ssize_t n;
  while ((n = read(fd, &c, 1)) < 0 && errno == EINTR) {
  }
  return n == 1 ? c : '\0';
}

int Hold(const Options& o) {
  trelk::CCRsCom holder;
  int fd = -1;
  char ok = 0;
  if (o.Way == "link") {
    const int32_t result = o.Device.empty() ? holder.Open(o.Port, trelk::kUnitLine)
                                            : holder.OpenPath(o.Device.c_str(), trelk::kUnitLine);
    ok = result == trelk::kOpenOk;
  } else {
    const std::string path = o.Device.empty() ? trelk::ResolvePort(o.Port).Device : o.Device;
    fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ok = fd >= 0 && (o.Way == "plain" || (o.Way == "exclusive" && ioctl(fd, TIOCEXCL) == 0));
  }
  if (ok && o.AsNobody) ok = BecomeNobody();
  WriteAll(kOut, &ok, 1);
  if (o.EndAfterMs >= 0) {
    pollfd p{kIn, POLLIN, 0};
    poll(&p, 1, o.EndAfterMs);
    _exit(0);  // ends holding it: the kernel closes the port
  }
  if (ReadByte(kIn) != '\0') {  // close it, live on
    if (fd >= 0) close(fd);
    holder.Close();
    ReadByte(kIn);
  }
  _exit(0);  // as a program that ends: no clean-up of the port
}

// In a mount namespace of its own, a devpts instance of its own at o.Device
// (as a container or a chroot has), and there the far end of the
// pseudo-terminal whose device number is o.Rdev, held until fd 4 ends. The
// ready byte is 1 only once it holds that one.
int HoldOtherPts(const Options& o) {
  char ok = 0;
  const dev_t wanted = static_cast<dev_t>(o.Rdev);
  if (unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
      mount("devpts", o.Device.c_str(), "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") == 0) {
    const std::string ptmx = o.Device + "/ptmx";
    // A fresh instance numbers from 0: masters until the wanted number.
    for (int tries = 0; tries < kMaxPtys && !ok; ++tries) {
      const int master = open(ptmx.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master < 0 || unlockpt(master) != 0) break;
      int index = -1;
      if (ioctl(master, TIOCGPTN, &index) != 0) break;
      const std::string slavePath = o.Device + "/" + std::to_string(index);
      const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      struct stat st {};
      ok = slave >= 0 && fstat(slave, &st) == 0 && st.st_rdev == wanted;
      if (!ok && slave >= 0) close(slave);
    }
  }
  WriteAll(kOut, &ok, 1);
  ReadByte(kIn);
  _exit(0);
}

int Open(const Options& o) {
  OpenSeen seen;
  const bool became = (!o.AsNobody || BecomeNobody()) &&
                      (!o.DropPtrace || DropCapability(CAP_SYS_PTRACE));
  if (became) {
    trelk::CCRsCom com;
    seen.Ran = 1;
    seen.Result = com.Open(o.Port, trelk::kUnitLine);
    const trelk::OpenFailure& f = com.LastFailure();
    seen.Step = f.Step;
    seen.Cause = f.Cause;
    seen.HolderPid = f.HolderPid;
    seen.OthersUnseen = f.OthersUnseen;
    seen.LockFileErrno = f.LockFileErrno;
    std::memcpy(seen.LockFile, f.LockFile, sizeof seen.LockFile);
    std::memcpy(seen.LockUser, f.LockUser, sizeof seen.LockUser);
    if (!o.LockFile.empty()) {
      char text[32] = {};
      FILE* lock = std::fopen(o.LockFile.c_str(), "r");
      const bool read = lock != nullptr && std::fgets(text, sizeof text, lock) != nullptr;
      if (lock != nullptr) std::fclose(lock);
      seen.LockWhileOpen = read && std::atoi(text) == getpid();
    }
    com.Close();
  }
  return WriteAll(kOut, &seen, sizeof seen) ? 0 : 1;
}

// kOut carries the orders here and kIn the answers: the descriptors are the
// racer's in and out as the test passes them.
int Race(const Options& o) {
  if (o.Device.empty() || !BecomeNobody()) return 1;
  int held = -1;
  int32_t order = 0;
  for (;;) {
    ssize_t n;
    while ((n = read(kOut, &order, sizeof order)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof order) || order == trelk::test::kRaceQuit) break;
    char answer = 'r';
    if (order == trelk::test::kRaceRelease) {
      if (held >= 0) close(held);
      held = -1;
    } else {
      const timespec delay{0, static_cast<long>(order) * 1000};
      nanosleep(&delay, nullptr);
      held = open(o.Device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      answer = held >= 0 ? 'o' : errno == EBUSY ? 'b' : 'e';
    }
    if (!WriteAll(kIn, &answer, 1)) break;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: the descriptors are the program's to keep.
  if (argc > 1 && std::strcmp(argv[1], "exec") == 0) return ExecDyingWithParent(argc, argv);
  Options o;
  const bool parsed = Parse(argc, argv, o);
  // Only what the caller passed: a pty master left open here would keep
  // its unit's port from hanging up, a pipe's write end its reader from
  // seeing the end.
  close_range(o.Mode == "open" ? kOut + 1 : kIn + 1, ~0U, 0);
  if (!parsed) {
    std::fprintf(stderr, "trelk-test-helper: hold|open|race [options] (see tests/kit/Helper.h)\n");
    return kUsage;
  }
  if (!o.DeviceDir.empty()) trelk::SetSerialDeviceDir(o.DeviceDir.c_str());
  if (o.Mode == "hold") return Hold(o);
  if (o.Mode == "open") return Open(o);
  if (o.Mode == "hold-other-pts") return HoldOtherPts(o);
  if (o.Mode == "race") return Race(o);
  std::fprintf(stderr, "trelk-test-helper: no mode %s\n", o.Mode.c_str());
  return kUsage;
}
