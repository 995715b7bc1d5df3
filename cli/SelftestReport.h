#pragma once
// The self-test's record for CI systems and quality departments: a JSON
// report and a JUnit XML report (the schema of the common JUnit result
// format), one test case per pair (and the all-off baseline) and one suite
// per unit, with the unit's identity, the time and the tool's version. Pure:
// the command gathers the facts, these write them.

#include <cstdint>
#include <string>
#include <vector>

#include "Format.h"  // SelftestRow

namespace trelk::cli {

// What the system knows of a unit: its port, the device, and for a USB
// adapter its IDs and serial number from sysfs ("" where unknown).
struct UnitIdentity {
  std::string Port;    // "COM1" or the path given
  std::string Device;  // the device it resolved to
  std::string Kind;    // "usb", "uart", "pty", "other", "" unknown
  std::string VendorId;
  std::string ProductId;
  std::string Serial;
  std::string Manufacturer;
  std::string Product;
};

// The unit behind `device`, as sysfs shows it (empty where the platform
// cannot tell). Platform part: posix/ and win32/.
UnitIdentity IdentifyUnit(const std::string& port, const std::string& device);
// This machine's name, "" when unknown (platform part too).
std::string HostName();

// One unit's run.
struct SelftestRun {
  UnitIdentity Unit;
  std::string InPort;      // the unit the inputs were read from, "" for the same
  std::string Started;     // ISO 8601 with the offset from UTC
  std::string StartedUtc;  // "2026-12-15T06:00:00", as JUnit's timestamp takes it
  int64_t DurationMs = 0;
  std::string Version;
  std::string Host;
  std::vector<SelftestRow> Rows;
  bool Pass = false;
  std::string Ending;  // why it ended early, "" when it ran to its end
};

// One report for the units of one command, in the order named: one entry
// of "units" and one suite each. durationMs: the whole command's.
std::string SelftestReportJson(const std::vector<SelftestRun>& runs, int64_t durationMs);
std::string SelftestReportJunit(const std::vector<SelftestRun>& runs);

// "output 1 -> input 1", or "all outputs off" for the baseline row.
std::string CaseName(const SelftestRow& row);
// Text made safe for XML attributes and content.
std::string XmlEscape(const std::string& text);

}  // namespace trelk::cli
