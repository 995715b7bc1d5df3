#pragma once
// The client ID a bench's connection gives the broker. The broker keeps one
// session per ID and throws the older connection off when a second one comes
// with the same ID, so the ID must tell apart every program that publishes
// at once (two serves of one bench on one host, for other units), yet stay
// the same across restarts of the same one, whose persistent session
// depends on it.

#include <string>
#include <vector>

namespace trelk::line {

// MQTT 3.1.1 guarantees a broker takes an ID of 1 to 23 bytes of
// [0-9a-zA-Z]; longer IDs or other bytes are the broker's choice to refuse.
inline constexpr size_t kClientIdBytes = 23;
// The readable part: the program's tag as far as it fits beside the hash.
inline constexpr size_t kClientIdTagBytes = 10;

// The tag's letters and digits (at most kClientIdTagBytes), then a hash of
// the tag, the bench, the host, the units' names taken as a set (their
// order on the command line does not matter) and `instance` in hex,
// kClientIdBytes in all.
std::string MakeClientId(const std::string& tag, const std::string& bench,
                         const std::string& host, std::vector<std::string> units,
                         const std::string& instance = "");

}  // namespace trelk::line
