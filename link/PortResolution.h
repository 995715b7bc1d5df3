#pragma once
// What a port's name stands for: a device of this machine or a serial
// server on the network. Made once per open attempt (PortNaming.h); the
// open takes the backend it names and nothing reads a name again after it.
// The type alone, for the backends that open what it names.

#include <climits>
#include <cstddef>
#include <cstdint>

#include "OpenFailure.h"
#include "net/PortAddress.h"

namespace trelk {

enum class PortKind : uint8_t { Local, Network };

// Room for a refused ports file's reason: its path, line and what is wrong.
constexpr size_t kPortsFileReasonSize = PATH_MAX + 512;

struct PortResolution {
  PortKind Kind = PortKind::Local;
  char Device[PATH_MAX] = {};  // Local: the path it resolves to now; "" when it names nothing
  net::PortAddress Address;    // Network: the server, parsed
  bool Present = false;        // there now and may be opened
  FailureCause Problem = FailureCause::None;  // why not, when Present is false
  char Rule[PATH_MAX] = {};  // the udev rules file that makes the COM<n> alias; "" none
  // Problem PortsFile: "<file>:<line>: <what is wrong>".
  char PortsFileReason[kPortsFileReasonSize] = {};
  // A --device written as a network address that is not one: why.
  const char* AddressError = nullptr;
};

}  // namespace trelk
