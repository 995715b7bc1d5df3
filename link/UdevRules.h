#pragma once
// Which COM<n> aliases the machine's udev rules make: a COM n named by a
// rule belongs to that rule's adapter, whether the adapter is plugged in or
// not, so its absence must never send the port to the built-in ttyS<n-1>.
// Read from the rules files without asking udev (no daemon needed, nothing
// on the line moves). POSIX only (posix/UdevRules.cpp): Windows names its
// ports itself.

#include <climits>
#include <cstdint>
#include <string_view>
#include <vector>

namespace trelk {

// udev's own search order: a file in an earlier directory hides the file of
// the same name in a later one (and a hiding file that is empty or a link
// to /dev/null turns it off).
inline constexpr char kSystemUdevRulesDirs[] =
    "/etc/udev/rules.d:/run/udev/rules.d:/usr/lib/udev/rules.d:/lib/udev/rules.d";

// The COM numbers one rule line gives as SYMLINK names (SYMLINK+="COM3",
// SYMLINK="COM3 unit", SYMLINK+="COM%n" gives none). Comments give none.
std::vector<int32_t> ComAliasesInRuleLine(std::string_view line);

// The rules file in `dirs` (colon-separated, udev's order) that makes the
// alias COM<portNo>: true and its path in `file`, or false.
bool FindComAliasRule(const char* dirs, int32_t portNo, char (&file)[PATH_MAX]);

}  // namespace trelk
