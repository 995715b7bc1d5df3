#pragma once
// What a port is, told to the operator in a word: the tooltip of each COM n
// in the port selector, from its resolution (PortNaming.h), beside the
// naming that made it. Plain text, UTF-8, pure: both windows show them.

#include <cstdint>
#include <string>
#include <string_view>

#include "OpenFailure.h"
#include "PortResolution.h"

namespace trelk {

// The tooltip of COM<portNo> in the port selector: the device it resolves to
// now and whether it is there.
std::string PortItemNote(int32_t portNo, const PortResolution& where);
// The same for a COM n of the ports file: its address and whether its
// server answered the last probe (known false: not probed yet).
std::string NetworkItemNote(int32_t portNo, std::string_view address, bool known,
                            FailureCause answer);

// A text shown in one line stays one line whatever a path or a command name
// holds: control characters become '?'.
std::string OneLine(std::string_view text);

}  // namespace trelk
