#pragma once
// Pure mappings from the port's line settings, its time-outs and Win32 error
// codes to what the Win32 CCRsCom does with them. No system calls here, so
// every case is a table test.

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "ComPath.h"
#include "LineSettings.h"
#include "OpenFailure.h"

namespace trelk {

// `current` (as GetCommState read it) with the line settings applied: raw
// bytes, DTR and RTS under program control (RTS held on by the port with
// RTS/CTS flow), DSR ignored, no abort on line errors. Every field the
// settings do not name keeps its value, Parity too while parity is off.
DCB MakeDcb(const DCB& current, const LineSettings& settings);

// The read interval, the per-byte multiplier and the constant with their
// native meaning: the multiplier and the constant serve reads and writes.
COMMTIMEOUTS MakeTimeouts(uint32_t readIntervalMs, uint32_t multiplierMs, uint32_t constantMs);

// GetCommState or SetCommState failed with `err`: a device that is no comm
// port answers "invalid function".
Win32Failure ClassifyCommStateError(DWORD err);

// What a read, a write or a wait does after the call failed with `err`:
// ERROR_IO_PENDING means it runs on (overlapped); ERROR_TIMEOUT means it
// ended by its time-out with the count it has (the driver's STATUS_TIMEOUT is
// a success that Windows' GetOverlappedResult passes as such, while Wine
// reports it as this error); anything else is a failure, a vanished device
// included.
enum class Win32IoAction { Pending, TimedOut, Fail };
Win32IoAction ClassifyWin32IoError(DWORD err);

// How many bytes ReadWaiting asks one ReadFile for, with `queued` bytes in
// the driver's input queue (ClearCommError) and room for `room`: what
// waits, up to the room, which the read finds there and takes at once. When
// nothing waits and this is the first read since the wait said input, one
// byte within the port's time-outs: the wait may have ended for no byte
// (Wine ends every WaitCommEvent on a pseudo-terminal at once), and only a
// read tells a hang-up from a quiet line. 0: nothing to read.
DWORD WaitingReadCount(DWORD queued, int32_t room, bool firstSinceWait);

}  // namespace trelk
