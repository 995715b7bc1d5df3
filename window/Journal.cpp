#include "Journal.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "LineReport.h"  // kJournalTag
#include "StderrWrite.h"

namespace trelk {

namespace {

// The writer and its queue. It lives as long as the process: a writer held
// in a write by a reader that never reads again is left there at exit,
// never joined, so the window can always close.
struct Writer {
  std::mutex M;  // held for queue operations only, never across the write
  std::condition_variable Cv;
  std::deque<std::string> Queue;  // each line with its line end
  bool Writing = false;           // a line taken from the queue is being written
  uint64_t Dropped = 0;           // since the start
  uint64_t Unreported = 0;        // dropped since the last note

  // Puts the note of the dropped lines in the queue; caller holds M.
  void QueueDroppedNote() {
    if (Unreported == 0) return;
    Queue.push_back(DroppedLinesNote(Unreported) + '\n');
    Unreported = 0;
  }

  void Loop() {
    std::unique_lock<std::mutex> lock(M);
    for (;;) {
      Cv.wait(lock, [this] { return !Queue.empty(); });
      const std::string line = std::move(Queue.front());
      Queue.pop_front();
      Writing = true;
      lock.unlock();
      WriteToStderr(line);
      lock.lock();
      Writing = false;
      Cv.notify_all();  // a flush may wait for this
    }
  }
};

Writer& TheWriter() {
  static Writer* const writer = [] {
    auto* made = new Writer;
    std::thread([made] { made->Loop(); }).detach();
    return made;
  }();
  return *writer;
}

}  // namespace

std::string DroppedLinesNote(uint64_t count) {
  return std::string(kJournalTag) + ": " + std::to_string(count) +
         " journal lines dropped: standard error was not read";
}

void WriteJournalLine(std::string_view line) {
  Writer& writer = TheWriter();
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text += '\n';
  {
    std::lock_guard<std::mutex> lock(writer.M);
    if (writer.Queue.size() >= kJournalQueueLines) {
      ++writer.Dropped;
      ++writer.Unreported;
      return;
    }
    // The note goes where the missing lines were, before this one.
    writer.QueueDroppedNote();
    writer.Queue.push_back(std::move(text));
  }
  writer.Cv.notify_all();
}

uint64_t JournalLinesDropped() {
  Writer& writer = TheWriter();
  std::lock_guard<std::mutex> lock(writer.M);
  return writer.Dropped;
}

bool FlushJournal(int timeoutMs) {
  Writer& writer = TheWriter();
  std::unique_lock<std::mutex> lock(writer.M);
  // The note may go one past the queue's bound: it is the reader's only
  // word of what it missed.
  writer.QueueDroppedNote();
  writer.Cv.notify_all();
  return writer.Cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return writer.Queue.empty() && !writer.Writing; });
}

}  // namespace trelk
