#pragma once
// The ports file: which COM n is a port on the network. Administrators write
// /etc/trelk-check/ports.conf, a user $XDG_CONFIG_HOME/trelk-check/ports.conf
// (~/.config when unset); the user's line for a COM n wins. One mapping a
// line, '#' starts a comment:
//     COM3 = rfc2217://192.0.2.10:3001
//     COM4 = tcp://[2001:db8::7]:4001
// A file with any malformed line is refused whole, every bad line reported
// with its file, line and reason: a file is never half applied. Nor is a
// refused file ever worked around: each COM n it names is refused with its
// reason (another file's line for it could be another bench's unit), and a
// bad line whose COM n cannot be read refuses every COM n.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/PortAddress.h"

namespace trelk::net {

constexpr int32_t kMaxMappedPort = 256;
// A ports file is a few lines; anything much bigger is no ports file.
constexpr size_t kMaxPortsFileBytes = 64 * 1024;
constexpr size_t kMaxPortsLine = 1024;

struct PortMapping {
  int32_t Port = 0;
  std::string Address;  // as written
  std::string File;     // where it came from, for trelk-io ports
  int Line = 0;
  PortAddress Parsed;   // Address read once; a Port of 0 means not yet
};

// A COM n that may not be opened while a file is refused.
struct PortsFileRefusal {
  int32_t Port = 0;    // 0: every COM n (a bad line names none that can be read)
  std::string Reason;  // "<file>:<line>: <what is wrong>"
};

struct PortsFileProblem {
  std::string File;
  int Line = 0;  // 0: the file as a whole (unreadable, too big)
  std::string Reason;
};

struct PortsFileResult {
  std::vector<PortMapping> Mappings;
  std::vector<PortsFileProblem> Problems;
  std::vector<PortsFileRefusal> Refusals;
};

// Pure: one file's text; Mappings stays empty when any line is bad, and
// Refusals then names every COM n of the file, each with the problem of its
// own line or else the file's first.
PortsFileResult ParsePortsText(std::string_view text, const std::string& file);

// The files in the order they apply: the system's, then the user's. On
// Windows %ProgramData%\trelk-check\ports.conf, then %APPDATA%'s.
std::vector<std::string> PortsFilePaths();

// Reads the files that exist (a missing one is no problem) and merges them.
PortsFileResult LoadPortsFiles(const std::vector<std::string>& paths = PortsFilePaths());

// "<file>:<line>: <reason>", one line, for standard error and trelk-io ports.
std::string ProblemText(const PortsFileProblem& problem);

// Loads the files, applies what may be applied, and writes each problem to
// standard error as "<tag>: <file>:<line>: <reason>; file not applied".
// Returns the problems' texts (for trelk-io ports).
std::vector<std::string> ApplyPortsFiles(const char* tag,
                                         const std::vector<std::string>& paths = PortsFilePaths());

// The process-wide map that COM n resolves through, with the refusals of
// the files that were not applied; set before links start (tests may set it
// again). Safe to read from any thread.
void SetPortsFiles(const PortsFileResult& loaded);
// The same with mappings alone, none refused.
void SetPortMappings(const std::vector<PortMapping>& mappings);
// The address COM n is mapped to; "" when it is a local port.
std::string MappedAddress(int32_t portNo);
// COM n's mapping; false when it has none.
bool MappingOf(int32_t portNo, PortMapping& out);
// Why a refused file keeps COM n from opening; "" when none does.
std::string RefusalOf(int32_t portNo);
std::vector<PortMapping> PortMappings();

}  // namespace trelk::net
