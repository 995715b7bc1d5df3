#pragma once
// One unit's port as trelk-io uses it: opened by COM number or by path with
// the link's settings, read line by line in event-driven waits that a stop or
// a deadline ends, written one whole line at a time.

#include <cstdint>
#include <string>

#include "LineReader.h"
#include "OpenFailure.h"
#include "RsCom.h"
#include "Waker.h"

namespace trelk::cli {

// Where the unit is: COM Port, or Device when that is not empty.
struct PortTarget {
  int Port = 1;
  std::string Device;
};

// "COM3", or the path given.
std::string TargetLabel(const PortTarget& target);

class UnitPort {
 public:
  explicit UnitPort(Waker& waker);
  ~UnitPort() { Close(); }
  UnitPort(const UnitPort&) = delete;
  UnitPort& operator=(const UnitPort&) = delete;

  // Opens the port and raises DTR and RTS as the window does; sends nothing.
  // On false, Failure() says why.
  bool Open(const PortTarget& target);
  void Close() { Com.Close(); }
  const OpenFailure& Failure() const { return LastFailure; }
  // The device the target resolved to ("" when unknown).
  const std::string& Device() const { return DevicePath; }

  enum class Next { Line, Down, Timeout, Stopped, Failed };
  // Waits for the next valid line until deadlineMs (SteadyClock ms). Down
  // (when tellDown): the silence limit passed since the open or the last
  // valid line, once a silence. Failed: the device hung up or went away;
  // Failure() then describes it.
  Next NextLine(int64_t deadlineMs, BitLine& bits, bool tellDown = false);
  // Down by the silence rule, as last told.
  bool Down() const { return Reader.Down(); }

  // Eight '0'/'1' then CR LF in one write. False when it did not all go;
  // Failure() then describes it.
  bool SendLine(const BitLine& bits);
  // Closes once what was written has gone, at most timeoutMs; false (and
  // Failure() set) when it had not gone by then.
  bool CloseAfterSent(uint32_t timeoutMs);

 private:
  void NoteIoFailure(const IoFault& fault);

  Waker& Wake;
  CCRsCom Com;
  LineReader Reader;
  OpenFailure LastFailure;
  std::string DevicePath;
};

}  // namespace trelk::cli
