#pragma once
// The kit's helper program (trelk-test-helper, helper_main.cpp): the other
// processes of the tests and the benchmark, each a program of its own.
// A test process has threads (the simulated unit's, the link's, the
// sanitizers'); a child forked from it may only call async-signal-safe
// functions until it execs, and opening a port is far from that (the
// allocator, directory reads, the lock files). So a holder, an opener as
// another user and a racing opener are this program, started afresh.
//
//   trelk-test-helper hold [--device-dir D] (--port N | --device PATH)
//                          [--way link|plain|exclusive] [--end-after MS] [--as-nobody]
//       fd 3: one byte, 1 once it holds the port the given way (0: it could not);
//       fd 4: a byte closes the port (it lives on); its end ends the program.
//   trelk-test-helper hold-other-pts --device DIR --rdev N
//       in a mount namespace of its own, a devpts instance of its own at
//       DIR, and there the pty whose device number is N, held; fd 3 and
//       fd 4 as for hold.
//   trelk-test-helper open [--device-dir D] --port N [--as-nobody] [--drop-ptrace]
//                          [--lock-file PATH]
//       one open of COM n through the link; fd 3: an OpenSeen, then it ends.
//   trelk-test-helper exec PARENT PROGRAM [ARGS...]
//       PROGRAM with ARGS, its descriptors as given, killed when process
//       PARENT ends (how every child of the kit is started, SpawnChild);
//       exit kHelperExecFailed when PROGRAM could not be executed.
//   trelk-test-helper race --device PATH
//       as nobody, one plain open per order: fd 3 orders (int32: a delay in
//       microseconds, kRaceRelease, kRaceQuit), fd 4 one answer byte each:
//       'o' opened, 'b' busy, 'e' another error, 'r' released.

#include <sys/types.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "OpenFailure.h"

namespace trelk::test {

// Where the build put trelk-test-helper.
const char* HelperProgram();

// Starts the helper with args (after the program's name); fds become its
// descriptors 3, 4, ... in turn, and it closes every other one it was
// given. Its pid, or -1.
pid_t SpawnHelper(const std::vector<std::string>& args, const std::vector<int>& fds);

inline constexpr int kHelperFirstFd = 3;
inline constexpr int32_t kRaceRelease = -1;
inline constexpr int32_t kRaceQuit = -2;
inline constexpr int kHelperExecFailed = 127;

// What one open by the helper saw; crosses a pipe as bytes.
struct OpenSeen {
  int32_t Ran = 0;  // 1 once it became what it was asked to be and opened
  int32_t Result = 99;
  OpenStep Step = OpenStep::None;
  FailureCause Cause = FailureCause::None;
  pid_t HolderPid = -1;
  int OthersUnseen = -1;
  int LockFileErrno = -1;
  int LockWhileOpen = -1;  // --lock-file named the helper while the port was open
  char LockFile[PATH_MAX] = {};
  char LockUser[kLockUserSize] = {};
};

}  // namespace trelk::test
