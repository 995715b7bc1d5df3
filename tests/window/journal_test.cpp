// The journal writer on standard error: whole lines, and a reader that went
// away costs the line, not the tool.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "Journal.h"

namespace trelk {
namespace {

// Standard error onto fd for the scope.
class StderrOnto {
 public:
  explicit StderrOnto(int fd) : Saved(dup(STDERR_FILENO)) { dup2(fd, STDERR_FILENO); }
  ~StderrOnto() {
    dup2(Saved, STDERR_FILENO);
    close(Saved);
  }
  StderrOnto(const StderrOnto&) = delete;
  StderrOnto& operator=(const StderrOnto&) = delete;

 private:
  int Saved;
};

TEST(JournalTest, EachLineArrivesWholeWithItsLineEnd) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  const std::string line = "trelk-check: COM3 /dev/COM3 ポートオープン異常 in-use pid 1 (x): 説明";
  {
    StderrOnto onto(p[1]);
    WriteJournalLine(line);
    WriteJournalLine("second");
  }
  close(p[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(p[0]);
  EXPECT_EQ(got, line + "\nsecond\n");
}

// Without care the write raises SIGPIPE, whose default action ends the
// process: this test would then not finish.
TEST(JournalTest, AReaderThatWentAwayDoesNotEndTheTool) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  close(p[0]);
  ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
  {
    StderrOnto onto(p[1]);
    WriteJournalLine("trelk-check: COM1 - 正常");
  }
  close(p[1]);
  // Nothing left pending or blocked to strike later.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
}

}  // namespace
}  // namespace trelk
