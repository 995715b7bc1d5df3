// The Win32 mappings as tables: line settings to DCB, time-outs to
// COMMTIMEOUTS, the device path, and Win32 error codes to what Open reports.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ComPorts.h"
#include "CommSettings.h"
#include "LineSettings.h"

namespace {

using trelk::ClassifyCommStateError;
using trelk::ClassifyCreateFileError;
using trelk::ClassifyWin32IoError;
using trelk::FailureCause;
using trelk::LineSettings;
using trelk::MakeDcb;
using trelk::MakeTimeouts;
using trelk::OpenStep;
using trelk::Win32IoAction;

// A port as GetCommState might report it, every flag the opposite of what the
// link wants and every kept field set to a value of its own, so a field that
// MakeDcb forgets (or touches when it must not) shows.
DCB PortWithEverythingOn() {
  DCB d{};
  d.DCBlength = sizeof d;
  d.BaudRate = 115200;
  d.fBinary = 0;
  d.fParity = 1;
  d.fOutxCtsFlow = 1;
  d.fOutxDsrFlow = 1;
  d.fDtrControl = DTR_CONTROL_HANDSHAKE;
  d.fDsrSensitivity = 1;
  d.fTXContinueOnXoff = 0;
  d.fOutX = 1;
  d.fInX = 1;
  d.fErrorChar = 1;
  d.fNull = 1;
  d.fRtsControl = RTS_CONTROL_TOGGLE;
  d.fAbortOnError = 1;
  d.fDummy2 = 0x1FFFF;  // the flag word's reserved bits
  d.wReserved = 0x1234;
  d.XonLim = 2048;
  d.XoffLim = 512;
  d.ByteSize = 7;
  d.Parity = MARKPARITY;
  d.StopBits = TWOSTOPBITS;
  d.XonChar = 0x21;
  d.XoffChar = 0x22;
  d.ErrorChar = '?';
  d.EofChar = 0x1A;
  d.EvtChar = 0x7E;
  d.wReserved1 = 0x5678;
  return d;
}

// The counterpart start: apart from the length and the parity byte it is all zero, so a flag that
// MakeDcb must turn on cannot pass by being on already. ODDPARITY is non-zero, so a 0 written over
// the port's own parity would show.
DCB PortWithEverythingOff() {
  DCB d{};
  d.DCBlength = sizeof d;
  d.Parity = ODDPARITY;
  return d;
}

// Compares with the start it was given and not with fixed numbers, so both starts can use it.
// Parity is left out because its byte is kept or replaced depending on the settings; ParityTable
// checks it.
void ExpectKeptFields(const DCB& before, const DCB& after, const std::string& row) {
  SCOPED_TRACE(row);
  EXPECT_EQ(after.DCBlength, before.DCBlength);
  EXPECT_EQ(after.fDummy2, before.fDummy2);
  EXPECT_EQ(after.wReserved, before.wReserved);
  EXPECT_EQ(after.XonLim, before.XonLim);
  EXPECT_EQ(after.XoffLim, before.XoffLim);
  EXPECT_EQ(after.XonChar, before.XonChar);
  EXPECT_EQ(after.XoffChar, before.XoffChar);
  EXPECT_EQ(after.ErrorChar, before.ErrorChar);
  EXPECT_EQ(after.EofChar, before.EofChar);
  EXPECT_EQ(after.EvtChar, before.EvtChar);
  EXPECT_EQ(after.wReserved1, before.wReserved1);
}

struct FlowRow {
  int32_t Flow;
  DWORD OutxCtsFlow, RtsControl, OutX, InX;
};

// The flow argument decides four fields; every value but 1 and 2 acts as 0.
TEST(MakeDcb, FlowTable) {
  const FlowRow rows[] = {
      {0, 0, RTS_CONTROL_DISABLE, 0, 0},
      {1, 1, RTS_CONTROL_ENABLE, 0, 0},  // ENABLE (1), never HANDSHAKE (2)
      {2, 0, RTS_CONTROL_DISABLE, 1, 1},
      {3, 0, RTS_CONTROL_DISABLE, 0, 0},
      {-1, 0, RTS_CONTROL_DISABLE, 0, 0},
  };
  // Two starts are needed to see both directions. With flow 1, fOutxCtsFlow must go from 0 to 1 in
  // the all-zero start, and with flow 0 from 1 to 0 in the other; a MakeDcb that could set flags
  // but not clear them would pass with the all-zero start.
  for (const DCB& start : {PortWithEverythingOn(), PortWithEverythingOff()}) {
    for (const FlowRow& row : rows) {
      const std::string name = "flow " + std::to_string(row.Flow) + ", start fBinary " +
                               std::to_string(start.fBinary);
      SCOPED_TRACE(name);
      const DCB d = MakeDcb(start, LineSettings{9600, 8, 0, 0, row.Flow});
      EXPECT_EQ(d.fOutxCtsFlow, row.OutxCtsFlow);
      EXPECT_EQ(d.fRtsControl, row.RtsControl);
      EXPECT_EQ(d.fOutX, row.OutX);
      EXPECT_EQ(d.fInX, row.InX);
      // The same whatever the flow.
      EXPECT_EQ(d.fBinary, 1u);
      EXPECT_EQ(d.fOutxDsrFlow, 0u);
      EXPECT_EQ(d.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
      EXPECT_EQ(d.fDsrSensitivity, 0u);
      // Both starts hold 0 here and in fBinary, so a 1 can come from MakeDcb alone.
      EXPECT_EQ(d.fTXContinueOnXoff, 1u);
      EXPECT_EQ(d.fErrorChar, 0u);
      EXPECT_EQ(d.fNull, 0u);
      EXPECT_EQ(d.fAbortOnError, 0u);
      ExpectKeptFields(start, d, name);
    }
  }
}

struct ParityRow {
  uint8_t Parity;
  DWORD FParity;
  BYTE Expected;  // 0xFF: the port's own value stays
};

TEST(MakeDcb, ParityTable) {
  constexpr BYTE kKept = 0xFF;
  // Arguments 1 to 4 have the same numbers as ODDPARITY to SPACEPARITY. Argument 0 turns checking
  // off through fParity and must not write NOPARITY into the Parity byte.
  const ParityRow rows[] = {
      {0, 0, kKept},           {1, 1, ODDPARITY},   {2, 1, EVENPARITY},
      {3, 1, MARKPARITY},      {4, 1, SPACEPARITY},
  };
  for (const DCB& start : {PortWithEverythingOn(), PortWithEverythingOff()}) {
    for (const ParityRow& row : rows) {
      SCOPED_TRACE("parity " + std::to_string(row.Parity) + ", port's own " +
                   std::to_string(start.Parity));
      const DCB d = MakeDcb(start, LineSettings{9600, 8, row.Parity, 0, 0});
      EXPECT_EQ(d.fParity, row.FParity);
      // For argument 0 the result must be 3 (MARKPARITY) from the first start and 1 (ODDPARITY)
      // from the second, so no fixed value satisfies both.
      EXPECT_EQ(d.Parity, row.Expected == kKept ? start.Parity : row.Expected);
    }
  }
}

TEST(MakeDcb, RateDataBitsAndStopBitsAreCopied) {
  // Stop bits are Win32 codes and not counts: ONESTOPBIT is 0, ONE5STOPBITS 1 and TWOSTOPBITS 2,
  // which is why the 0 in the other tables' settings means one stop bit.
  const LineSettings rows[] = {
      {9600, 8, 0, ONESTOPBIT, 0},
      {19200, 7, 2, TWOSTOPBITS, 0},
      {1200, 5, 0, ONE5STOPBITS, 0},
      {123456, 6, 1, ONESTOPBIT, 0},  // SetCommState decides what the driver takes
  };
  for (const LineSettings& row : rows) {
    SCOPED_TRACE(std::to_string(row.BaudRate));
    const DCB d = MakeDcb(PortWithEverythingOn(), row);
    EXPECT_EQ(d.BaudRate, row.BaudRate);
    EXPECT_EQ(d.ByteSize, row.DataBits);
    EXPECT_EQ(d.StopBits, row.StopBits);
  }
}

// Interval and Constant are milliseconds, Multiplier is milliseconds per byte. Win32 adds
// multiplier times bytes to the constant for the total: with 1 and 10, a request for 8 bytes may
// take 18 ms.
struct TimeoutRow {
  uint32_t Interval, Multiplier, Constant;
};

// Native meaning: the interval as it is (0xFFFF is 65,535 ms, not MAXDWORD),
// the multiplier and the constant for reads and writes alike.
TEST(MakeTimeouts, Table) {
  // MAXDWORD with two zeros is the combination that makes Win32 reads return at once with what has
  // arrived, and it must pass through unchanged. 5, 7 and 1000 all differ, so swapped arguments
  // show.
  const TimeoutRow rows[] = {
      {0xFFFF, 1, 10},  // the link's values
      {0, 0, 0},
      {MAXDWORD, 0, 0},
      {5, 7, 1000},
  };
  for (const TimeoutRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.Interval) + "/" + std::to_string(row.Multiplier) + "/" +
                 std::to_string(row.Constant));
    const COMMTIMEOUTS t = MakeTimeouts(row.Interval, row.Multiplier, row.Constant);
    EXPECT_EQ(t.ReadIntervalTimeout, row.Interval);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, row.Multiplier);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, row.Constant);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, row.Multiplier);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, row.Constant);
  }
}

TEST(FormatComPath, DeviceNamespaceForEveryNumber) {
  const std::pair<int32_t, const char*> rows[] = {
      {1, "\\\\.\\COM1"}, {9, "\\\\.\\COM9"}, {10, "\\\\.\\COM10"},
      {20, "\\\\.\\COM20"}, {0, "\\\\.\\COM0"}, {-3, "\\\\.\\COM-3"},
  };
  for (const auto& [port, expected] : rows) {
    char path[128];
    ASSERT_TRUE(trelk::FormatComPath(port, path, sizeof path)) << port;
    EXPECT_STREQ(path, expected);
  }
  char tiny[8];
  EXPECT_FALSE(trelk::FormatComPath(10, tiny, sizeof tiny));  // "\\.\COM10" needs 9
  // The size of 16 would be enough for COM1, so it is the null pointer that must cause the
  // refusal.
  EXPECT_FALSE(trelk::FormatComPath(1, nullptr, 16));
}

struct ErrorRow {
  DWORD Error;
  OpenStep Step;
  FailureCause Cause;
};

TEST(ClassifyCreateFileError, Table) {
  // Codes for a port that is already held move the step to Exclusive, since Windows opens a serial
  // port for one owner and a second CreateFile ends in ERROR_ACCESS_DENIED. The last two rows are
  // codes that fit neither group: they give Other at the OpenDevice step.
  const ErrorRow rows[] = {
      {ERROR_FILE_NOT_FOUND, OpenStep::OpenDevice, FailureCause::NoDevice},
      {ERROR_PATH_NOT_FOUND, OpenStep::OpenDevice, FailureCause::NoDevice},
      {ERROR_INVALID_NAME, OpenStep::OpenDevice, FailureCause::NoDevice},
      {ERROR_BAD_PATHNAME, OpenStep::OpenDevice, FailureCause::NoDevice},
      {ERROR_BAD_UNIT, OpenStep::OpenDevice, FailureCause::NoDevice},
      {ERROR_DEV_NOT_EXIST, OpenStep::OpenDevice, FailureCause::NoDevice},
      {ERROR_DEVICE_NOT_CONNECTED, OpenStep::OpenDevice, FailureCause::NoDevice},
      {ERROR_NOT_READY, OpenStep::OpenDevice, FailureCause::NoDevice},
      {ERROR_ACCESS_DENIED, OpenStep::Exclusive, FailureCause::InUse},
      {ERROR_SHARING_VIOLATION, OpenStep::Exclusive, FailureCause::InUse},
      {ERROR_BUSY, OpenStep::Exclusive, FailureCause::InUse},
      {ERROR_GEN_FAILURE, OpenStep::OpenDevice, FailureCause::Other},
      {ERROR_NOT_ENOUGH_MEMORY, OpenStep::OpenDevice, FailureCause::Other},
  };
  for (const ErrorRow& row : rows) {
    SCOPED_TRACE(row.Error);
    const trelk::Win32Failure f = ClassifyCreateFileError(row.Error);
    EXPECT_EQ(f.Step, row.Step);
    EXPECT_EQ(f.Cause, row.Cause);
  }
}

TEST(ClassifyCommStateError, Table) {
  const ErrorRow rows[] = {
      {ERROR_INVALID_FUNCTION, OpenStep::Settings, FailureCause::NotATerminal},
      {ERROR_NOT_SUPPORTED, OpenStep::Settings, FailureCause::NotATerminal},
      {ERROR_INVALID_HANDLE, OpenStep::Settings, FailureCause::NotATerminal},
      {ERROR_INVALID_PARAMETER, OpenStep::Settings, FailureCause::SettingsRefused},
      {ERROR_GEN_FAILURE, OpenStep::Settings, FailureCause::SettingsRefused},
  };
  for (const ErrorRow& row : rows) {
    SCOPED_TRACE(row.Error);
    const trelk::Win32Failure f = ClassifyCommStateError(row.Error);
    EXPECT_EQ(f.Step, row.Step);
    EXPECT_EQ(f.Cause, row.Cause);
  }
}

TEST(ClassifyWin32IoError, OnlyPendingRunsOnAndATimeOutEndsNormally) {
  EXPECT_EQ(ClassifyWin32IoError(ERROR_IO_PENDING), Win32IoAction::Pending);
  EXPECT_EQ(ClassifyWin32IoError(ERROR_TIMEOUT), Win32IoAction::TimedOut);
  // ERROR_OPERATION_ABORTED is among the failures, so cancelled I/O is not taken for a time-out
  // that ended normally.
  for (DWORD err : {ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND, ERROR_OPERATION_ABORTED,
                    ERROR_GEN_FAILURE, ERROR_DEVICE_NOT_CONNECTED, ERROR_INVALID_HANDLE}) {
    EXPECT_EQ(ClassifyWin32IoError(err), Win32IoAction::Fail) << err;
  }
}

// What waits is taken in one read, up to the room; an empty queue is read
// only on the first read after a wait, one byte within the time-outs.
TEST(WaitingReadCount, Table) {
  struct Case {
    DWORD Queued;
    int32_t Room;
    bool FirstSinceWait;
    DWORD Count;
  };
  const Case cases[] = {
      {10, 64, false, 10}, {10, 64, true, 10},  // a line waits: all of it, at once
      {100, 64, false, 64}, {64, 64, true, 64},  // more than the room: the room
      {0, 64, false, 0},                         // drained: nothing, no wait
      {0, 64, true, 1},                          // woken with nothing there: one timed byte
      {0, 1, true, 1},   {5, 1, false, 1},
      {5, 0, true, 0},   {0, 0, true, 0},    {5, -1, true, 0},  // no room
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Queued << " queued, room " << c.Room << ", first "
                                    << c.FirstSinceWait);
    EXPECT_EQ(trelk::WaitingReadCount(c.Queued, c.Room, c.FirstSinceWait), c.Count);
  }
}

TEST(ParseComName, OnlyComAndANumber) {
  const std::pair<const wchar_t*, int32_t> good[] = {
      {L"COM1", 1}, {L"com7", 7}, {L"Com20", 20}, {L"COM255", 255},
  };
  for (const auto& [name, number] : good) {
    int32_t n = 0;
    EXPECT_TRUE(trelk::ParseComName(name, n)) << n;
    EXPECT_EQ(n, number);
  }
  // Near misses: COM0 and COM256 lie just outside 1 to 255, COM07 has a leading zero, and xCOM1
  // and COM1A have a character too many at either end.
  for (const wchar_t* bad : {L"COM", L"COM0", L"COM07", L"COM1A", L"COM256", L"LPT1", L"CON",
                             L"xCOM1", L"COM-1", L""}) {
    // A value that no name could give, to prove that a refused name leaves the output untouched.
    int32_t n = -5;
    EXPECT_FALSE(trelk::ParseComName(bad, n));
    EXPECT_EQ(n, -5);
  }
}

}  // namespace
