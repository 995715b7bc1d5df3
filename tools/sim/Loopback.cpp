/*
 * Carries output lines back onto the inputs. Note stores a line's output bits with a due time;
 * Apply later plays the due ones through ReflectOutputs, which sends each pair through the
 * crossing and forces stuck inputs last. The wiring is passed in on each call, so the delay is
 * fixed at Note while pairs, crossing and stuck inputs are those in force at Apply.
 */
#include "Loopback.h"

#include <set>

#include "Traffic.h"

namespace trelk::sim {

namespace {

bool Channel(const std::string& text, int& value) {
  if (text.size() != 1 || text[0] < '1' || text[0] > '0' + kBitCount) return false;
  value = text[0] - '0';
  return true;
}

// With CrossA 2 and CrossB 5, a pair ending at input 2 lands on 5 and the reverse; input 3 stays
// 3. A zero at either end turns the crossing off.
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
    if (wiring.Stuck[i] == kBitOff || wiring.Stuck[i] == kBitOn) out[i] = wiring.Stuck[i];
  }
  return out;
}

std::string ReflectOutputs(const std::string& outputs, const std::string& inputs,
                           const LoopbackWiring& wiring) {
  std::string out = inputs;
  // A wrong length on either side carries nothing over, which keeps the indexing below in range;
  // stuck inputs still apply.
  if (outputs.size() != static_cast<size_t>(kBitCount) || out.size() != outputs.size()) {
    return ApplyStuck(out, wiring);
  }
  for (const auto& [output, input] : wiring.Pairs) {
    if (output < 1 || output > kBitCount || input < 1 || input > kBitCount) continue;
    out[Crossed(input, wiring) - 1] = outputs[output - 1];
  }
  return ApplyStuck(out, wiring);
}

void WiringDelay::Note(const std::string& line, int64_t nowUs, const LoopbackWiring& wiring) {
  if (!wiring.Enabled) return;
  std::string outputs = OutputBitsOf(line);
  if (outputs.empty()) return;
  Pending.emplace_back(nowUs + int64_t{wiring.DelayMs} * 1000, std::move(outputs));
}

std::string WiringDelay::Apply(int64_t nowUs, std::string inputs, const LoopbackWiring& wiring,
                               int64_t& nextDueUs) {
  // Each due entry builds on the result of the one before, so when two set the same input the
  // later line wins.
  while (!Pending.empty() && Pending.front().first <= nowUs) {
    inputs = ReflectOutputs(Pending.front().second, inputs, wiring);
    Pending.pop_front();
  }
  nextDueUs = Pending.empty() ? 0 : Pending.front().first;
  return inputs;
}

// An empty text or a trailing comma yields an item without a colon and fails. "1:2,1:3" fails too,
// as output 1 repeats, and the pair already parsed is dropped.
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
