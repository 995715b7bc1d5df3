// The journal writer on standard error: whole lines, a reader that went away
// costs the line, not the tool, and a reader that stalls costs lines, never
// the window's time.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Journal.h"
#include "support/UnitWindow.h"

namespace trelk {
namespace {

using test::kGenerousMs;
using test::WaitUntil;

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

// Standard error onto a pipe that is full and that nobody reads, as a
// terminal paused with Ctrl-S or a reader that hangs leaves it, until
// Drain() starts reading it. The journal's writer then blocks in its write.
class StalledStderr {
 public:
  StalledStderr() {
    if (pipe2(Ends, O_CLOEXEC) != 0) return;
    // Filled through a non-blocking write end, which then blocks again as
    // standard error does.
    const int flags = fcntl(Ends[1], F_GETFL);
    fcntl(Ends[1], F_SETFL, flags | O_NONBLOCK);
    const std::string filler(4096, '.');
    while (write(Ends[1], filler.data(), filler.size()) > 0) Filled += filler.size();
    while (write(Ends[1], ".", 1) == 1) ++Filled;
    fcntl(Ends[1], F_SETFL, flags);
    Onto = std::make_unique<StderrOnto>(Ends[1]);
  }
  ~StalledStderr() {
    Drain();
    FlushJournal(kGenerousMs);
    Onto.reset();
    Stop = true;
    if (Reader.joinable()) Reader.join();
    close(Ends[0]);
    close(Ends[1]);
  }
  StalledStderr(const StalledStderr&) = delete;
  StalledStderr& operator=(const StalledStderr&) = delete;

  bool Ready() const { return Onto != nullptr && Filled > 0; }

  // Starts reading, so the writer goes on.
  void Drain() {
    if (Reader.joinable()) return;
    Reader = std::thread([this] {
      char buf[4096];
      while (!Stop) {
        pollfd in{Ends[0], POLLIN, 0};
        if (poll(&in, 1, 20) <= 0) continue;
        const ssize_t n = read(Ends[0], buf, sizeof buf);
        if (n <= 0) continue;
        std::lock_guard<std::mutex> lock(M);
        Got.append(buf, static_cast<size_t>(n));
      }
    });
  }

  // What came through after the filler.
  std::string Journal() {
    std::lock_guard<std::mutex> lock(M);
    return Got.size() > Filled ? Got.substr(Filled) : std::string();
  }

 private:
  int Ends[2] = {-1, -1};
  size_t Filled = 0;
  std::unique_ptr<StderrOnto> Onto;
  std::thread Reader;
  std::atomic<bool> Stop{false};
  std::mutex M;
  std::string Got;
};

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST(JournalTest, EachLineArrivesWholeWithItsLineEnd) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  const std::string line = "trelk-check: COM3 /dev/COM3 ポートオープン異常 in-use pid 1 (x): 説明";
  {
    StderrOnto onto(p[1]);
    WriteJournalLine(line);
    WriteJournalLine("second");
    ASSERT_TRUE(FlushJournal(kGenerousMs));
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
    ASSERT_TRUE(FlushJournal(kGenerousMs));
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

// Every call returns while the reader stalls; what the queue cannot hold is
// dropped and counted, and once the reader reads again the queued lines come
// out in order, each run of dropped lines told by a note where it was.
TEST(JournalTest, AStalledReaderCostsLinesNotTime) {
  constexpr int kLines = static_cast<int>(kJournalQueueLines) + 100;
  StalledStderr stalled;
  ASSERT_TRUE(stalled.Ready());
  const uint64_t droppedBefore = JournalLinesDropped();
  // Without the queue the first call blocks for good: the reading starts
  // after the bound so the test fails instead of hanging.
  std::atomic<bool> done{false};
  std::atomic<bool> rescued{false};
  std::thread rescue([&] {
    if (!WaitUntil([&] { return done.load(); }, kGenerousMs)) {
      rescued = true;
      stalled.Drain();
    }
  });
  for (int i = 0; i < kLines; ++i) WriteJournalLine("line " + std::to_string(i));
  done = true;
  rescue.join();
  ASSERT_FALSE(rescued) << "a journal line waited for the reader";

  const uint64_t dropped = JournalLinesDropped() - droppedBefore;
  // The queue's lines, and perhaps one the writer holds in its write.
  EXPECT_GE(dropped, kLines - kJournalQueueLines - 1);
  EXPECT_LE(dropped, kLines - kJournalQueueLines);

  stalled.Drain();
  ASSERT_TRUE(FlushJournal(kGenerousMs));
  // The last lines were dropped: a note ends the journal.
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> got = SplitLines(stalled.Journal());
    return !got.empty() && got.back().rfind("line ", 0) != 0;
  })) << stalled.Journal();
  // Every line comes out in order or is counted by a note standing where it
  // went missing. Most runs show one note at the end; when the writer thread
  // was slow to take the first line, the queue filled before it, and the
  // line it then let in stands after a note of its own.
  const std::vector<std::string> lines = SplitLines(stalled.Journal());
  size_t next = 0;
  uint64_t noted = 0;
  for (const std::string& line : lines) {
    if (line.rfind("line ", 0) == 0) {
      EXPECT_EQ(line, "line " + std::to_string(next)) << stalled.Journal();
      ++next;
      continue;
    }
    const size_t digits = line.find_first_of("0123456789");
    ASSERT_NE(digits, std::string::npos) << line;
    const uint64_t count = std::stoull(line.substr(digits));
    EXPECT_EQ(line, DroppedLinesNote(count));
    EXPECT_GT(count, 0u);
    next += count;
    noted += count;
  }
  EXPECT_EQ(next, static_cast<size_t>(kLines));
  EXPECT_EQ(noted, dropped);
}

// The window's refresh ticks on at its pace through changes of the line
// state that each write a journal line, while standard error is not read.
class JournalStallTest : public test::UnitWindowTest {};

TEST_F(JournalStallTest, TheWindowKeepsItsPaceWhileStandardErrorIsNotRead) {
  using Clock = std::chrono::steady_clock;
  // A tick later than this means the refresh waited: ten timer intervals,
  // for a loaded machine.
  constexpr auto kLongestGap = std::chrono::milliseconds(1000);
  constexpr int kRounds = 3;
  constexpr int kAbsentCom = 5;
  StartUnit(Unit, "00000000");
  StalledStderr stalled;
  ASSERT_TRUE(stalled.Ready());
  std::atomic<bool> done{false};
  std::atomic<bool> rescued{false};
  // Without the queue the window's thread blocks in its first journal line;
  // reading then lets it go on, so the test fails instead of hanging.
  std::thread rescue([&] {
    if (!WaitUntil([&] { return done.load(); }, 4 * kGenerousMs)) {
      rescued = true;
      stalled.Drain();
    }
  });

  Form = std::make_unique<TFormMain>();
  std::vector<Clock::time_point> ticks;
  QObject::connect(Form->TimerCom, &QTimer::timeout, [&] { ticks.push_back(Clock::now()); });
  const bool shown = test::ShowAndWait(*Form);
  bool followed = shown;
  for (int round = 0; round < kRounds && followed; ++round) {
    test::Pick(Form->ComboBoxPort, kAbsentCom - 1);
    followed = test::PumpUntil([&] { return test::ShownPanel(*Form) == test::PortFailureLook(); });
    test::Pick(Form->ComboBoxPort, 0);
    followed = followed &&
               test::PumpUntil([&] { return test::ShownPanel(*Form) == test::NormalLook(); });
  }
  done = true;
  rescue.join();
  EXPECT_TRUE(shown);
  EXPECT_TRUE(followed) << testing::PrintToString(test::ShownPanel(*Form));
  EXPECT_FALSE(rescued) << "the window waited for standard error";
  Clock::duration longest{};
  for (size_t i = 1; i < ticks.size(); ++i) longest = std::max(longest, ticks[i] - ticks[i - 1]);
  EXPECT_LT(longest, kLongestGap) << ticks.size() << " ticks";
  Form.reset();
}

}  // namespace
}  // namespace trelk
