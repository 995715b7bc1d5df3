// The Win32 CCRsCom on a real port: run under Wine by tests/wine, which plays
// the unit on a pseudo-terminal behind the Wine prefix's com<n> names and
// passes them in the environment:
//   TRELK_TEST_COM_TALKING  a unit that sends its input line every 200 ms
//   TRELK_TEST_COM_SILENT   a unit that sends nothing
//   TRELK_TEST_COM_ABSENT   a COM number with no device behind it
//   TRELK_TEST_COM_FILE     a COM number whose device is a plain file, no terminal
//   TRELK_TEST_OUTPUT_LINE  the output line to send to the talking unit
//   TRELK_TEST_COM_FAST     a unit that sends its input line every few ms
//                           (only for the run that sets it)
// The driving test checks on its side what the unit received.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ComPorts.h"
#include "LineGatherer.h"
#include "LineSettings.h"
#include "RsCom.h"

namespace {

using trelk::CCRsCom;
using trelk::FailureCause;
using trelk::OpenStep;

constexpr int kLineWaitMs = 5000;
constexpr int kWakeAfterMs = 100;

int EnvInt(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : 0;
}

// Wine's ntdll says so; Windows' does not.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

int32_t OpenUnitLine(CCRsCom& com, int port) {
  return com.Open(port, trelk::kUnitLine);
}

class Win32Port : public ::testing::Test {
 protected:
  void SetUp() override {
    Talking = EnvInt("TRELK_TEST_COM_TALKING");
    Silent = EnvInt("TRELK_TEST_COM_SILENT");
    Absent = EnvInt("TRELK_TEST_COM_ABSENT");
    File = EnvInt("TRELK_TEST_COM_FILE");
    ASSERT_GT(Talking, 0) << "run through the Wine driver, which sets the ports";
    ASSERT_GT(Silent, 0);
    ASSERT_GT(Absent, 0);
    ASSERT_GT(File, 0);
  }
  int Talking = 0, Silent = 0, Absent = 0, File = 0;
};

TEST_F(Win32Port, OpensOnceAndReadsTheUnitsLine) {
  CCRsCom com;
  ASSERT_EQ(OpenUnitLine(com, Talking), trelk::kOpenOk);
  EXPECT_TRUE(com.IsOpen());
  EXPECT_EQ(com.LastFailure().Step, OpenStep::None);
  EXPECT_EQ(OpenUnitLine(com, Talking), trelk::kOpenAlreadyOpen);
  EXPECT_TRUE(com.IsOpen());

  trelk::LineGatherer rx;
  trelk::BitLine bits{};
  bool got = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLineWaitMs);
  while (!got && std::chrono::steady_clock::now() < end) {
    if (com.Read(rx.NextSlot(), 1)) got = rx.Commit(bits);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(bits.data(), bits.size()), "01101001");

  const char* out = std::getenv("TRELK_TEST_OUTPUT_LINE");
  ASSERT_NE(out, nullptr);
  const std::string line = std::string(out) + "\r\n";
  EXPECT_TRUE(com.Write(line.data(), static_cast<int32_t>(line.size())));
  EXPECT_TRUE(com.Write(line.data(), 0));
  EXPECT_TRUE(com.Close());
  EXPECT_FALSE(com.IsOpen());
  EXPECT_TRUE(com.Close());
}

TEST_F(Win32Port, QuietReadFailsWithNulAndReadsOfAClosedPortTouchNothing) {
  CCRsCom com;
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_FALSE(com.Read(buf, 1));
  EXPECT_FALSE(com.Write("1", 1));
  EXPECT_EQ(buf[0], 'x');

  ASSERT_EQ(OpenUnitLine(com, Silent), trelk::kOpenOk);
  EXPECT_FALSE(com.Read(buf, 1));
  EXPECT_EQ(buf[0], '\0');
  EXPECT_FALSE(com.Read(buf, 3));
  EXPECT_EQ(buf[0], '\0');
}

// A wait that says "input" leaves a byte for the next read at once. Wine
// aborts the wait itself (see below), so there the read may find nothing.
TEST_F(Win32Port, WaitForInputEndsOnInput) {
  const HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(wake, nullptr);
  CCRsCom com;
  ASSERT_EQ(OpenUnitLine(com, Talking), trelk::kOpenOk);
  char byte[2];
  while (com.Read(byte, 1)) {
  }  // what queued up before: the wait is for the unit's next line
  EXPECT_TRUE(com.WaitForInput(reinterpret_cast<trelk::WakeHandle>(wake)));
  const bool read = com.Read(byte, 1).Ok();
  CloseHandle(wake);
  if (!read && UnderWine()) {
    GTEST_SKIP() << "Wine difference: WaitCommEvent on a pseudo-terminal is aborted at once";
  }
  EXPECT_TRUE(read);
}

// On Windows the wait sleeps in WaitCommEvent until a byte comes or the wake
// event is set. Wine 8 ends a pending WaitCommEvent on a pseudo-terminal at
// once with ERROR_OPERATION_ABORTED; the link then reads with its time-outs
// as if input had come, so the wait never hangs, but the wake is not seen.
TEST_F(Win32Port, WaitForInputEndsOnWake) {
  const HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(wake, nullptr);
  CCRsCom com;
  ASSERT_EQ(OpenUnitLine(com, Silent), trelk::kOpenOk);
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kWakeAfterMs));
    SetEvent(wake);
  });
  const trelk::Result<void> waited = com.WaitForInput(reinterpret_cast<trelk::WakeHandle>(wake));
  waker.join();
  CloseHandle(wake);
  if (waited.Ok() && UnderWine()) {
    GTEST_SKIP() << "Wine difference: WaitCommEvent on a pseudo-terminal is aborted at once";
  }
  EXPECT_TRUE(trelk::EndedBy(waited, trelk::IoEnd::Woken));
}

// Bytes already queued when the wait starts raise no new event: the wait
// must say "input" at once and end its WaitCommEvent, not leave it to be
// awaited until the unit's next byte (which a unit gone silent never sends,
// holding picks and the close). Here the next byte is the talking unit's
// next line, a period later.
TEST_F(Win32Port, WaitForInputWithBytesAlreadyQueuedReturnsAtOnce) {
  if (UnderWine()) {
    // Measured under Wine 8: a pending WaitCommEvent on a pseudo-terminal
    // ends by itself after about 15 ms with ERROR_OPERATION_ABORTED, so a
    // wait left pending never holds the port there and this passes either way.
    GTEST_SKIP() << "Wine difference: WaitCommEvent on a pseudo-terminal is aborted at once";
  }
  constexpr int kUnitPeriodMs = 200;  // the talking unit's
  const HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(wake, nullptr);
  CCRsCom com;
  ASSERT_EQ(OpenUnitLine(com, Talking), trelk::kOpenOk);
  // The first byte of a line ends this wait; the rest of the line is queued
  // a few characters' time later.
  ASSERT_TRUE(com.WaitForInput(reinterpret_cast<trelk::WakeHandle>(wake)));
  std::this_thread::sleep_for(std::chrono::milliseconds(kUnitPeriodMs / 4));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(com.WaitForInput(reinterpret_cast<trelk::WakeHandle>(wake)));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(kUnitPeriodMs / 2));
  char byte[2];
  EXPECT_TRUE(com.Read(byte, 1));
  CloseHandle(wake);
}

// What waits is read in one call: after each wait that said input, the
// unit's line comes whole from one ReadWaiting, and the call after it
// finds nothing (it does not wait for more). A quiet port reads nothing and
// has not failed.
TEST_F(Win32Port, ReadWaitingTakesEachLineInOneCall) {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const auto wake = reinterpret_cast<trelk::WakeHandle>(event);
  CCRsCom com;
  ASSERT_EQ(OpenUnitLine(com, Talking), trelk::kOpenOk);
  com.DiscardInput();
  char chunk[64];
  // The count read, -1 for a failed read (the port's reason).
  const auto waiting = [&chunk](CCRsCom& port) {
    const trelk::Result<int32_t> read = port.ReadWaiting(chunk, sizeof chunk);
    return read.Ok() ? read.Value() : -1;
  };
  int lines = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLineWaitMs);
  while (lines < 3 && std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(com.WaitForInput(wake, kLineWaitMs));
    const int32_t got = waiting(com);
    ASSERT_GE(got, 0);
    if (got == 0) continue;  // Wine ends the wait with no byte there
    EXPECT_EQ(std::string(chunk, static_cast<size_t>(got)), "01101001\r\n");
    EXPECT_EQ(waiting(com), 0);
    ++lines;
  }
  EXPECT_EQ(lines, 3);

  CCRsCom quiet;
  ASSERT_EQ(OpenUnitLine(quiet, Silent), trelk::kOpenOk);
  // The time-out (Wine ends the wait itself): the read tells.
  const trelk::Result<void> waited = quiet.WaitForInput(wake, kWakeAfterMs);
  EXPECT_TRUE(waited.Ok() || trelk::EndedBy(waited, trelk::IoEnd::TimedOut));
  EXPECT_EQ(waiting(quiet), 0);
  EXPECT_EQ(waiting(quiet), 0);
  CloseHandle(event);
}

// Waits that the wake ends while their WaitCommEvent is pending, each
// cancelled and awaited, between reads of every byte that waits: no byte may
// go missing. Under Wine the cancelled wait's event is set once more some
// time after the cancel (or before its end is written), and a read that
// took that signal for its own end left its ReadFile running: it took the
// unit's next byte where nobody looked, and that line was lost.
TEST_F(Win32Port, WaitsEndedByTheWakeLoseNoByteOfTheLines) {
  const int fast = EnvInt("TRELK_TEST_COM_FAST");
  if (fast <= 0) GTEST_SKIP() << "needs the fast unit (the driver's storm run)";
  constexpr int kLinesWanted = 300;
  constexpr int kStormMs = 30000;  // bound only: the lines come every few ms
  const HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);  // set for good
  ASSERT_NE(event, nullptr);
  const auto wake = reinterpret_cast<trelk::WakeHandle>(event);
  CCRsCom com;
  ASSERT_EQ(OpenUnitLine(com, fast), trelk::kOpenOk);
  com.DiscardInput();

  trelk::LineGatherer rx;
  trelk::BitLine bits{};
  int good = 0, bad = 0, waits = 0;
  bool synced = false;  // the first LF ends whatever the open cut
  std::string badLines;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStormMs);
  while (good + bad < kLinesWanted && std::chrono::steady_clock::now() < end) {
    (void)com.WaitForInput(wake, trelk::kWaitForever);  // woken for good: the reads tell
    ++waits;
    char chunk[64];
    bool failed = false;
    const auto waiting = [&] {
      const trelk::Result<int32_t> read = com.ReadWaiting(chunk, sizeof chunk);
      failed = failed || !read.Ok();
      return read.Ok() ? read.Value() : 0;
    };
    // Bounded too: a read that waits for more would never end here.
    for (int32_t got; good + bad < kLinesWanted && (got = waiting()) > 0;) {
      for (int32_t i = 0; i < got; ++i) {
        *rx.NextSlot() = chunk[i];
        const int before = rx.Length();
        const bool line = rx.Commit(bits);
        if (chunk[i] != '\n') continue;
        if (line) {
          ++good;
        } else if (synced) {
          ++bad;
          if (badLines.size() < 200) badLines += std::string(rx.Buffer(), before) + "|";
        }
        synced = true;
      }
    }
    ASSERT_FALSE(failed);
  }
  CloseHandle(event);
  std::printf("%d lines whole, %d cut, over %d cancelled waits\n", good, bad, waits);
  EXPECT_EQ(bad, 0) << badLines;
  EXPECT_GE(good, kLinesWanted - 1);
}

TEST_F(Win32Port, PortWithoutDeviceFailsWithItsReason) {
  CCRsCom com;
  EXPECT_EQ(OpenUnitLine(com, Absent), trelk::kOpenNoDevice);
  EXPECT_FALSE(com.IsOpen());
  EXPECT_EQ(com.LastFailure().Cause, FailureCause::NoDevice);
  EXPECT_EQ(com.LastFailure().Step, OpenStep::OpenDevice);
  EXPECT_NE(com.LastFailure().Errno, 0);
  const std::string device = com.LastFailure().Device;
  EXPECT_EQ(device, "\\\\.\\COM" + std::to_string(Absent));
  // A failed open leaves the object ready for the next one.
  EXPECT_EQ(OpenUnitLine(com, Talking), trelk::kOpenOk);
}

// A device that opens but takes no line settings is refused, and let go at
// once: holding it (exclusively) while the link waits for a pick would keep
// its owner off it. Every handle the open made is closed again.
TEST_F(Win32Port, ADeviceRefusingTheSettingsIsLetGoAtOnce) {
  CCRsCom com;
  EXPECT_EQ(OpenUnitLine(com, File), trelk::kOpenSettingsRefused);
  EXPECT_FALSE(com.IsOpen());
  EXPECT_EQ(com.LastFailure().Step, OpenStep::Settings);
  const FailureCause cause = com.LastFailure().Cause;
  EXPECT_TRUE(cause == FailureCause::NotATerminal || cause == FailureCause::SettingsRefused)
      << static_cast<int>(cause);
  const std::string device = com.LastFailure().Device;
  EXPECT_EQ(device, "\\\\.\\COM" + std::to_string(File));
  // Nobody holds it now: an open without sharing goes through (a plain
  // file's sharing rule holds under Wine too).
  const HANDLE again = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
  // The same object opens a real port next.
  EXPECT_EQ(OpenUnitLine(com, Talking), trelk::kOpenOk);
}

// A file that another program keeps unshared is nobody's serial port, and
// is told so (no terminal) before that program is blamed; yet CreateFile
// refused it, so the device did not open: -2, not the -3 of a device that
// opened and took no settings.
TEST_F(Win32Port, AFileHeldUnsharedIsNoTerminalThatDidNotOpen) {
  const std::string device = "\\\\.\\COM" + std::to_string(File);
  const HANDLE holder = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE) << GetLastError();
  CCRsCom com;
  EXPECT_EQ(OpenUnitLine(com, File), trelk::kOpenNoDevice);
  EXPECT_FALSE(com.IsOpen());
  EXPECT_EQ(com.LastFailure().Step, OpenStep::Settings);
  EXPECT_EQ(com.LastFailure().Cause, FailureCause::NotATerminal);
  EXPECT_EQ(com.LastFailure().End, trelk::OpenEnd::DeviceRefused);
  CloseHandle(holder);
  // Let go, it is the file that opens and takes no settings again.
  EXPECT_EQ(OpenUnitLine(com, File), trelk::kOpenSettingsRefused);
  EXPECT_EQ(com.LastFailure().End, trelk::OpenEnd::SettingsRefused);
}

// Windows refuses a second open of a port opened without sharing
// (ERROR_ACCESS_DENIED). Wine 8 lets it through on a pseudo-terminal; the
// code keeps Windows' rule, the test notes Wine's.
TEST_F(Win32Port, SecondOpenOfAHeldPortIsRefused) {
  CCRsCom first;
  ASSERT_EQ(OpenUnitLine(first, Talking), trelk::kOpenOk);
  CCRsCom second;
  const int32_t result = OpenUnitLine(second, Talking);
  if (result == trelk::kOpenOk && UnderWine()) {
    GTEST_SKIP() << "Wine difference: a second CreateFile with share mode 0 succeeds";
  }
  EXPECT_EQ(result, trelk::kOpenNoDevice);
  EXPECT_EQ(second.LastFailure().Cause, FailureCause::InUse);
}

// The units' ports are listed as there, a held one as in use, a number
// without a device as absent. Windows gives every COM port a DOS device name;
// Wine only to those its mount manager made, not to com<n> links added to the
// prefix by hand.
TEST_F(Win32Port, PortListShowsTheUnitsAndWhoHoldsThem) {
  auto find = [](const std::vector<trelk::ComPortInfo>& ports, int n) {
    for (const trelk::ComPortInfo& p : ports) {
      if (p.Number == n) return p;
    }
    return trelk::ComPortInfo{};
  };
  std::vector<trelk::ComPortInfo> ports = trelk::ListComPorts();
  ASSERT_EQ(find(ports, Talking).Number, Talking);
  EXPECT_EQ(find(ports, Talking).State, trelk::ComPortState::Free);
  if (!UnderWine()) {
    EXPECT_FALSE(find(ports, Talking).Target.empty());
  }
  ASSERT_EQ(find(ports, Absent).Number, Absent);
  EXPECT_EQ(find(ports, Absent).State, trelk::ComPortState::Absent);

  CCRsCom held;
  ASSERT_EQ(OpenUnitLine(held, Silent), trelk::kOpenOk);
  ports = trelk::ListComPorts();
  const trelk::ComPortState state = find(ports, Silent).State;
  if (state == trelk::ComPortState::Free && UnderWine()) {
    GTEST_SKIP() << "Wine difference: a second CreateFile with share mode 0 succeeds";
  }
  EXPECT_EQ(state, trelk::ComPortState::InUse);
}

}  // namespace
