#pragma once
// The loopback harness of the simulated unit: its outputs wired back onto
// its inputs, and the faults a harness check must catch (an input stuck at
// 0 or 1, two inputs' wires crossed). Pure, so the wiring is a table test.

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "UnitLine.h"

namespace trelk::sim {

struct LoopbackWiring {
  bool Enabled = false;
  std::vector<std::pair<int, int>> Pairs;  // output -> input, channels from 1
  int DelayMs = 0;                          // from the output line to the inputs following
  std::array<char, kBitCount> Stuck{};      // per input: '0' or '1' stuck, '\0' free
  int CrossA = 0;                           // the wires to inputs CrossA and CrossB are
  int CrossB = 0;                           // swapped (0: none)
};

// The inputs once the wiring has carried `outputs` (eight '0'/'1') over:
// each paired input takes its output's value (through a crossing), the rest
// keep their value in `inputs`; stuck inputs are applied last.
std::string ReflectOutputs(const std::string& outputs, const std::string& inputs,
                           const LoopbackWiring& wiring);

// `inputs` with the stuck inputs forced: what the unit really reports.
std::string ApplyStuck(const std::string& inputs, const LoopbackWiring& wiring);

// Output lines on their way through the harness: each reaches the inputs
// after the wiring's delay, in the order the unit received them.
class WiringDelay {
 public:
  // A line the unit received at `nowUs`; only a valid output line starts
  // through, and only while the wiring is enabled.
  void Note(const std::string& line, int64_t nowUs, const LoopbackWiring& wiring);
  // `inputs` once every line due by `nowUs` has arrived; `nextDueUs` is
  // when the next one does (0: none on its way).
  std::string Apply(int64_t nowUs, std::string inputs, const LoopbackWiring& wiring,
                    int64_t& nextDueUs);
  void Clear() { Pending.clear(); }

 private:
  std::deque<std::pair<int64_t, std::string>> Pending;  // (due, outputs)
};

// "1:1,2:2" -> pairs; false on anything malformed, out of 1..8 or repeated.
bool ParseLoopPairs(const std::string& text, std::vector<std::pair<int, int>>& pairs);

}  // namespace trelk::sim
