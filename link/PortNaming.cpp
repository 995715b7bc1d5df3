// The parts of port naming that are the same on every platform: the ports
// files first, then each platform's file for the devices themselves.

#include "PortNaming.h"

#include <cstdio>
#include <string>

#include "net/PortsFile.h"

namespace trelk {

namespace {
template <size_t N>
void CopyText(char (&to)[N], const char* text) {
  std::snprintf(to, N, "%s", text == nullptr ? "" : text);
}

// What the ports files say of COM n (its network address, or the refusal of
// the file that names it). False, `r` untouched, when they say nothing of it.
bool ResolveConfiguredPort(int32_t portNo, PortResolution& r) {
  // A refused file's COM n is not looked for anywhere else: the system
  // file's line or a local device of that name could be another unit.
  if (const std::string reason = net::RefusalOf(portNo); !reason.empty()) {
    r = PortResolution{};
    r.Problem = FailureCause::PortsFile;
    CopyText(r.PortsFileReason, reason.c_str());
    return true;
  }
  net::PortMapping mapping;
  if (!net::MappingOf(portNo, mapping)) return false;
  r = PortResolution{};
  r.Kind = PortKind::Network;
  r.Address = mapping.Parsed;
  r.Present = true;  // the open tells whether it answers
  return true;
}

}  // namespace

PortResolution ResolvePort(int32_t portNo) {
  PortResolution r;
  if (ResolveConfiguredPort(portNo, r)) return r;
  return ResolveLocalPort(portNo);
}

PortResolution ResolveDevice(const char* text) {
  PortResolution r;
  if (net::LooksLikeAddress(text)) {
    r.Kind = PortKind::Network;
    r.Present = net::ParseAddress(text, r.Address, &r.AddressError);
    if (!r.Present) r.Problem = FailureCause::NameNotFound;
    return r;
  }
  CopyText(r.Device, text);
  r.Present = true;  // the open tells the rest
  return r;
}

std::string ResolvedName(const PortResolution& where) {
  if (where.Kind == PortKind::Network) {
    return where.Address.Port != 0 ? net::FormatAddress(where.Address) : std::string();
  }
  return std::string(where.Device);
}

}  // namespace trelk
