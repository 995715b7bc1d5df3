// The refresh decision as a table: what the panel, the hint line and the
// sixteen lamps show for each line state, model and channel state; which
// questions reach the link; and which parts a new picture changes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Picture.h"
#include "support/LinkAnswers.h"

namespace trelk::view {
namespace {

using Answers = test::LinkAnswers;

// Each string holds one character per channel, channel 1 first and '1' for on. Give all eight:
// LinkAnswers reads with at(), which throws when a channel beyond the end is asked for.
Answers Link(bool open, bool down, std::string di = "00000000", std::string outs = "00000000") {
  Answers a;
  a.Open = open;
  a.Down = down;
  a.Di = std::move(di);
  a.Do = std::move(outs);
  return a;
}

constexpr std::array<bool, kChannels> kNone{};

// One letter per lamp, channel 1 first: G grey, L lime, g green, F fuchsia,
// S sky blue.
std::string Letters(const std::array<Colour, kChannels>& lamps) {
  std::string out;
  for (Colour c : lamps) {
    switch (c) {
      case clGray: out += 'G'; break;
      case clLime: out += 'L'; break;
      case clGreen: out += 'g'; break;
      case clFuchsia: out += 'F'; break;
      case clSkyBlue: out += 'S'; break;
      // A colour outside the five shows up as "?" in the failed comparison instead of shortening
      // the string and shifting the later lamps.
      default: out += '?'; break;
    }
  }
  return out;
}

TEST(PictureTest, PanelAndLampsForEveryLineStateAndModel) {
  struct Case {
    const char* what;
    // A closed port outranks a down link: the second case sets both and still expects the port
    // failure caption.
    bool open, down;
    int32_t model;
    const char* di;
    const char* outs;
    const char* caption;
    Colour panel, font;
    const char* inputs;
    const char* outputs;
  };
  // The failure cases switch every channel on, so grey lamps prove that the line state overrides
  // the channels. On a normal line inputs are lime or green and outputs fuchsia or sky blue for on
  // and off. The mixed model reads only the first four of each: inputs 01101111 give gLLg and
  // outputs 10011111 give FSSF, with grey for the rest. A model index out of range behaves like
  // the nearest valid one.
  const Case cases[] = {
      {"port failure, input model", false, false, 0, "11111111", "11111111", "ポートオープン異常",
       clYellow, clRed, "GGGGGGGG", "GGGGGGGG"},
      {"port failure, output model", false, true, 1, "11111111", "11111111", "ポートオープン異常",
       clYellow, clRed, "GGGGGGGG", "GGGGGGGG"},
      {"link down, mixed model", true, true, 2, "11111111", "11111111", "接続断", clYellow, clRed,
       "GGGGGGGG", "GGGGGGGG"},
      {"normal, input model", true, false, 0, "10100001", "11111111", "正常", clSkyBlue, clBlue,
       "LgLggggL", "GGGGGGGG"},
      {"normal, output model", true, false, 1, "11111111", "01000011", "正常", clSkyBlue, clBlue,
       "GGGGGGGG", "SFSSSSFF"},
      {"normal, mixed model: channels 1 to 4 of each", true, false, 2, "01101111", "10011111",
       "正常", clSkyBlue, clBlue, "gLLgGGGG", "FSSFGGGG"},
      {"model index below the table: the input model", true, false, -1, "10000000", "10000000",
       "正常", clSkyBlue, clBlue, "Lggggggg", "GGGGGGGG"},
      {"model index above the table: the mixed model", true, false, 7, "10000000", "10000000",
       "正常", clSkyBlue, clBlue, "LgggGGGG", "FSSSGGGG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answers link = Link(c.open, c.down, c.di, c.outs);
    const Picture p = Decide(link, c.model);
    EXPECT_EQ(p.Caption, c.caption);
    EXPECT_EQ(p.PanelColour, c.panel);
    EXPECT_EQ(p.PanelFontColour, c.font);
    EXPECT_EQ(Letters(p.Inputs), c.inputs);
    EXPECT_EQ(Letters(p.Outputs), c.outputs);
  }
}

TEST(PictureTest, HintsOfEachLineState) {
  Answers failed = Link(false, false);
  Answers down = Link(true, true);
  Answers normal = Link(true, false);
  EXPECT_EQ(Decide(failed, 0).Hint, "■ユニットが割り当てられているポート番号を確認して下さい。");
  EXPECT_EQ(Decide(down, 0).Hint, "■ユニットとの接続を確認して下さい。");
  EXPECT_EQ(Decide(normal, 0).Hint, "");
}

TEST(PictureTest, AsksOnlyWhatTheRefreshNeedsInItsOrder) {
  struct Case {
    const char* what;
    bool open, down;
    int32_t model;
    std::vector<std::string> asked;
  };
  // The lists are compared whole, so an extra, repeated or reordered question fails too. The mixed
  // model makes ten: two about the line, then four inputs and four outputs.
  const Case cases[] = {
      {"a closed port is not asked for silence or channels", false, true, 2, {"open"}},
      {"a down link asks no channel", true, true, 1, {"open", "down"}},
      {"the input model asks the eight inputs",
       true,
       false,
       0,
       {"open", "down", "di1", "di2", "di3", "di4", "di5", "di6", "di7", "di8"}},
      {"the mixed model asks four of each, inputs first",
       true,
       false,
       2,
       {"open", "down", "di1", "di2", "di3", "di4", "do1", "do2", "do3", "do4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case starts with an empty record; a reused one would still hold the
    // previous case's questions.
    Answers link = Link(c.open, c.down);
    Decide(link, c.model);
    EXPECT_EQ(link.Asked, c.asked);
  }
}

TEST(PictureTest, ASteadyDisplayChangesNothingAndOneLampChangesOnlyItself) {
  Answers link = Link(true, false, "10000000", "01000000");
  const Picture first = Decide(link, 2);
  EXPECT_FALSE(Compare(first, Decide(link, 2)).Any());

  // Only the third character changes, which is channel 3 and index 2 in the arrays.
  link.Do = "01100000";
  const PictureChange one = Compare(first, Decide(link, 2));
  EXPECT_TRUE(one.Any());
  EXPECT_FALSE(one.Panel);
  EXPECT_FALSE(one.Hint);
  for (int n = 0; n < kChannels; ++n) {
    EXPECT_FALSE(one.Inputs[n]) << n;
    EXPECT_EQ(one.Outputs[n], n == 2) << n;
  }

  // The line going down changes the panel, the hint and every lamp that was
  // not grey already.
  link.Down = true;
  // The comparison is still with the first picture, not with the one after the lamp change.
  const PictureChange down = Compare(first, Decide(link, 2));
  EXPECT_TRUE(down.Panel);
  EXPECT_TRUE(down.Hint);
  // In the mixed model channels 5 to 8 were grey on a normal line as well, so only the first four
  // change.
  EXPECT_EQ(down.Inputs, (std::array<bool, 8>{true, true, true, true, false, false, false, false}));
  EXPECT_EQ(down.Outputs, (std::array<bool, 8>{true, true, true, true, false, false, false, false}));
}

TEST(PictureTest, TheLayoutsLooksComeBeforeTheFirstRefresh) {
  const Picture load = PictureAtLoad();
  EXPECT_EQ(load.PanelColour, clYellow);
  EXPECT_EQ(load.PanelFontColour, clWindowText);
  EXPECT_EQ(load.Caption, "");
  // Ten spaces, unlike the empty hint that Decide gives for a normal line.
  EXPECT_EQ(load.Hint, std::string(10, ' '));
  EXPECT_EQ(Letters(load.Inputs), "GGGGGGGG");
  EXPECT_EQ(Letters(load.Outputs), "GGGGGGGG");
  // The first refresh with the port not yet open changes the panel and the
  // hint only.
  Answers opening = Link(false, false);
  const PictureChange first = Compare(load, Decide(opening, 0));
  // The background is yellow before and after; the panel counts as changed because its caption and
  // font colour differ.
  EXPECT_TRUE(first.Panel);
  EXPECT_TRUE(first.Hint);
  EXPECT_EQ(first.Inputs, kNone);
  EXPECT_EQ(first.Outputs, kNone);
}

TEST(ModelsTest, WhichOutputAPressSwitches) {
  struct Case {
    int32_t model;
    int tag;
    std::optional<int> output;
  };
  // Tags count from 0. The input model has no output to switch, the output model takes tags 0 to 7
  // and the mixed model 0 to 3. Model 9 acts as the mixed model, so tag 3 switches output 3 and
  // tag 4 nothing. Model -1 acts as the input model.
  const Case cases[] = {
      {0, 0, std::nullopt}, {0, 7, std::nullopt}, {1, 0, 0},  {1, 7, 7},
      {2, 3, 3},            {2, 4, std::nullopt}, {1, -1, std::nullopt}, {1, 8, std::nullopt},
      {-1, 0, std::nullopt}, {9, 3, 3},           {9, 4, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutputOfPress(c.model, c.tag), c.output) << "model " << c.model << " tag " << c.tag;
  }
  EXPECT_EQ(ClampModel(-1), 0);
  // 3 is the first index past the table, which has as many models as the type selector has items.
  EXPECT_EQ(ClampModel(3), 2);
  EXPECT_EQ(ClampModel(1), 1);
}

}  // namespace
}  // namespace trelk::view
