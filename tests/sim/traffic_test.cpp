// The bytes the simulated unit sends in each mode and what it takes for an
// output line, without a pty: the test bed's promises to the link's tests
// (valid lines where claimed, never a valid line where not) as tables.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Traffic.h"

namespace trelk::sim {
namespace {

// The lines of `stream` (from one LF to the next) that are exactly eight
// bits, CR, LF: what a reader takes.
std::vector<std::string> WholeValidLines(const std::string& stream) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t lf = stream.find('\n'); lf != std::string::npos; lf = stream.find('\n', start)) {
    const std::string line = stream.substr(start, lf + 1 - start);
    if (!OutputBitsOf(line).empty()) lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

// Every LF right after eight bits and CR, whatever came before them: the
// stricter rule garbage keeps, so that no reader, however it frames lines,
// takes a valid line from it.
std::vector<std::string> BitsCrLfAnywhere(const std::string& stream) {
  std::vector<std::string> lines;
  for (size_t i = kLineLength - 1; i < stream.size(); ++i) {
    if (stream[i] != '\n' || stream[i - 1] != '\r') continue;
    const std::string bits = stream.substr(i + 1 - kLineLength, kBitCount);
    if (IsBitLine(bits)) lines.push_back(bits);
  }
  return lines;
}

TEST(TrafficTest, EachModeSendsItsBytesAndCountsOnlyItsValidLines) {
  const std::string bits = "10100001";
  const std::string line = bits + "\r\n";
  std::string flood;
  std::vector<size_t> floodEnds;
  for (int i = 0; i < kFloodBatchLines; ++i) {
    flood += line;
    floodEnds.push_back(flood.size());
  }
  struct Case {
    Mode mode;
    std::string bytes;
    std::vector<size_t> lineEnds;
  };
  const Case cases[] = {
      {Mode::Normal, line, {kLineLength}},
      {Mode::Flood, flood, floodEnds},
      {Mode::Silent, "", {}},
      {Mode::Overlong, std::string(kOverlongOnes, '1') + "\r\n", {}},
      {Mode::NoCr, bits + "\n", {}},
  };
  std::minstd_rand rng(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(ModeName(c.mode));
    const Chunk chunk = TimedChunk(c.mode, bits, "", rng);
    EXPECT_EQ(chunk.Bytes, c.bytes);
    EXPECT_EQ(chunk.LineEnds, c.lineEnds);
    // The counted ends are exactly the valid lines a reader sees.
    EXPECT_EQ(WholeValidLines(chunk.Bytes).size(), c.lineEnds.size());
  }
}

TEST(TrafficTest, GarbageNeverMakesAValidLineNotEvenWithWhatWentBefore) {
  // Tails that a single LF would turn into a valid line, and harmless ones.
  const std::string tails[] = {"", "\r\n", "0101010\r", "01010101\r", "x11110000\r",
                               "1111000\n", "0000000011\r"};
  for (const std::string& tail : tails) {
    SCOPED_TRACE(testing::PrintToString(tail));
    std::minstd_rand rng(7);
    std::string stream = tail;
    size_t bytes = 0;
    for (int i = 0; i < 2000; ++i) {
      const Chunk chunk = TimedChunk(Mode::Garbage, "11111111", stream.substr(
          stream.size() > kLineLength ? stream.size() - kLineLength : 0), rng);
      EXPECT_TRUE(chunk.LineEnds.empty());
      stream += chunk.Bytes;
      bytes += chunk.Bytes.size();
    }
    // Random enough to contain the near misses that matter.
    EXPECT_GT(bytes, 2000u * 4);
    EXPECT_NE(stream.find("\r\n"), std::string::npos);
    EXPECT_EQ(BitsCrLfAnywhere(stream), std::vector<std::string>{});
  }
}

TEST(TrafficTest, OnlyEightBitsThenCrLfIsAnOutputLine) {
  struct Case {
    std::string line;
    std::string bits;
  };
  const Case cases[] = {
      {"10100000\r\n", "10100000"},
      {"00000000\r\n", "00000000"},
      {"11111111\r\n", "11111111"},
      {"1010000\r\n", ""},      // seven bits
      {"101000001\r\n", ""},    // nine
      {"10100000\n", ""},       // no CR
      {"10100000\r", ""},       // no LF yet
      {"1010x000\r\n", ""},     // not a bit
      {"10100000\n\r", ""},     // wrong order
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    EXPECT_EQ(OutputBitsOf(c.line), c.bits);
  }
}

TEST(TrafficTest, AStreamEndingInBitsAndCrAwaitsOnlyItsLf) {
  struct Case {
    std::string stream;
    bool ends;
  };
  const Case cases[] = {
      {"01010101\r", true},   {"xx01010101\r", true}, {"0101010\r", false},
      {"01010101", false},    {"0101x101\r", false},  {"01010101\r\n", false},
      {"", false},            {"\r", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.stream));
    EXPECT_EQ(EndsInBitsAndCr(c.stream), c.ends);
  }
}

TEST(TrafficTest, ModeNamesAndBitLinesAreReadAsTheProgramTakesThem) {
  const Mode all[] = {Mode::Normal, Mode::Silent,  Mode::Garbage,
                      Mode::Overlong, Mode::NoCr, Mode::Flood};
  for (const Mode mode : all) {
    Mode parsed = mode == Mode::Normal ? Mode::Flood : Mode::Normal;
    EXPECT_TRUE(ParseMode(ModeName(mode), parsed)) << ModeName(mode);
    EXPECT_EQ(parsed, mode);
  }
  Mode untouched = Mode::Silent;
  for (const char* bad : {"", "Normal", "normal ", "?", "flooding"}) {
    EXPECT_FALSE(ParseMode(bad, untouched)) << bad;
    EXPECT_EQ(untouched, Mode::Silent);
  }
  for (const char* good : {"00000000", "11111111", "10100001"}) EXPECT_TRUE(IsBitLine(good));
  for (const char* bad : {"", "0000000", "000000000", "0000000x", "0000 000"}) {
    EXPECT_FALSE(IsBitLine(bad)) << bad;
  }
}

}  // namespace
}  // namespace trelk::sim
