/*
 * Computes the inputs that result from a line of outputs, keeping no state between calls.
 * ReflectOutputs starts from the present inputs, copies the paired outputs over them and finishes
 * with ApplyStuck, so a stuck input wins over the wiring. Enabled and DelayMs are not consulted
 * here; they are left to the caller.
 */
#include "Loopback.h"

#include <set>

namespace trelk::sim {

namespace {
constexpr int kChannels = 8;

bool Channel(const std::string& text, int& value) {
  if (text.size() != 1 || text[0] < '1' || text[0] > '0' + kChannels) return false;
  value = text[0] - '0';
  return true;
}

int Crossed(int input, const LoopbackWiring& wiring) {
  if (wiring.CrossA == 0 || wiring.CrossB == 0) return input;
  if (input == wiring.CrossA) return wiring.CrossB;
  if (input == wiring.CrossB) return wiring.CrossA;
  return input;
}
}  // namespace

std::string ApplyStuck(const std::string& inputs, const LoopbackWiring& wiring) {
  std::string out = inputs;
  for (size_t i = 0; i < out.size() && i < wiring.Stuck.size(); ++i) {
    if (wiring.Stuck[i] == '0' || wiring.Stuck[i] == '1') out[i] = wiring.Stuck[i];
  }
  return out;
}

std::string ReflectOutputs(const std::string& outputs, const std::string& inputs,
                           const LoopbackWiring& wiring) {
  std::string out = inputs;
  // Without eight outputs and eight inputs no pair is applied, only the stuck inputs.
  if (outputs.size() != static_cast<size_t>(kChannels) || out.size() != outputs.size()) {
    return ApplyStuck(out, wiring);
  }
  for (const auto& [output, input] : wiring.Pairs) {
    if (output < 1 || output > kChannels || input < 1 || input > kChannels) continue;
    // With pair 1:1 and inputs 1 and 2 crossed, output 1 lands on input 2, which is out[1].
    out[Crossed(input, wiring) - 1] = outputs[output - 1];
  }
  return ApplyStuck(out, wiring);
}

bool ParseLoopPairs(const std::string& text, std::vector<std::pair<int, int>>& pairs) {
  pairs.clear();
  std::set<int> outputs, inputs;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t colon = item.find(':');
    int output = 0, input = 0;
    // insert().second is false for a channel already used, so "1:1,1:2" fails at its second pair.
    // Empty text or a trailing comma leaves an item without a colon and fails too.
    if (colon == std::string::npos || !Channel(item.substr(0, colon), output) ||
        !Channel(item.substr(colon + 1), input) || !outputs.insert(output).second ||
        !inputs.insert(input).second) {
      pairs.clear();
      return false;
    }
    pairs.emplace_back(output, input);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

}  // namespace trelk::sim
