#pragma once
// The loopback harness of the simulated unit: its outputs wired back onto
// its inputs, and the faults a harness check must catch (an input stuck at
// 0 or 1, two inputs' wires crossed). Pure, so the wiring is a table test.

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace trelk::sim {

struct LoopbackWiring {
  bool Enabled = false;
  std::vector<std::pair<int, int>> Pairs;  // output -> input, channels from 1
  int DelayMs = 0;                          // from the output line to the inputs following
  std::array<char, 8> Stuck{};              // per input: '0' or '1' stuck, '\0' free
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

// "1:1,2:2" -> pairs; false on anything malformed, out of 1..8 or repeated.
bool ParseLoopPairs(const std::string& text, std::vector<std::pair<int, int>>& pairs);

}  // namespace trelk::sim
