// The layout table as both windows read it: the controls that must be
// there, where they land in the window, and the order the front ends rely on.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "Layout.h"

namespace trelk::view {
namespace {

// The set starts with the form's own name, so a top-level control passes only if its Parent is
// kFormName. Each parent is looked up before the control's own name goes in, so a control that
// names itself or a later entry as parent fails.
TEST(LayoutTableTest, EveryControlOnceWithItsParentMadeBeforeIt) {
  std::set<std::string> made = {std::string(kFormName)};
  std::map<ControlKind, int> kinds;
  for (const Control& c : Controls()) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(made.count(c.Parent)) << "parent " << c.Parent << " not made before";
    EXPECT_TRUE(made.insert(c.Name).second) << "twice";
    ++kinds[c.Kind];
  }
  // 16 lamps; 21 numbered labels with the hint and version lines; 3 panels.
  EXPECT_EQ(kinds[ControlKind::Lamp], 16);
  EXPECT_EQ(kinds[ControlKind::Label], 23);
  EXPECT_EQ(kinds[ControlKind::Panel], 3);
  EXPECT_EQ(kinds[ControlKind::Selector], 2);
  EXPECT_EQ(kinds[ControlKind::Button], 1);
  // The totals alone would accept a gap in the numbering filled by some other label; looking up
  // Label1 to Label21 by name rules that out.
  for (int n = 1; n <= 21; ++n) EXPECT_NE(FindControl("Label" + std::to_string(n)), nullptr) << n;
}

TEST(LayoutTableTest, PlacesInTheWindow) {
  struct Case {
    const char* name;
    Rect form;  // in the window's client area
  };
  // Places are left, top, width, height. The sums are the panel's origin plus the offset inside
  // it: ShapeDI1 stands at 310, 32 in a panel at 16, 156, so FormRect must give 326, 188.
  const Case cases[] = {
      {"PanelCom", {16, 73, 369, 28}},     {"LabelInfo", {8, 107, 40, 12}},
      {"ComboBoxPort", {80, 16, 68, 20}},  {"ComboBoxType", {208, 16, 177, 20}},
      {"ShapeDI1", {16 + 310, 156 + 32, 37, 29}}, {"ShapeDI8", {16 + 20, 156 + 32, 37, 29}},
      {"ShapeDO1", {16 + 310, 288 + 32, 37, 29}}, {"ShapeDO5", {16 + 140, 288 + 32, 37, 29}},
      {"Label8", {16 + 33, 156 + 67, 12, 12}},    {"Label10", {16 + 322, 288 + 67, 12, 12}},
      {"ButtonFocus", {16, 417, 11, 19}},  {"LabelVers", {355, 394, 44, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Control* control = FindControl(c.name);
    // The pointer is dereferenced next, so a missing control has to end the test here.
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(FormRect(*control), c.form);
  }
  // The focus holder lies below the client area; everything else inside it.
  for (const Control& c : Controls()) {
    const Rect r = FormRect(c);
    if (c.Name == "ButtonFocus") {
      // With the places above, LabelVers ends at 394 + 12 = 406 and ButtonFocus starts at 417, so
      // kClientHeight must lie from 406 to 417 for both checks to hold.
      EXPECT_GE(r.Top, kClientHeight);
    } else {
      EXPECT_LE(r.Right(), kClientWidth) << c.Name;
      EXPECT_LE(r.Bottom(), kClientHeight) << c.Name;
    }
  }
}

TEST(LayoutTableTest, LampsChannelsTagsAndShapes) {
  for (int ch = 1; ch <= kChannels; ++ch) {
    SCOPED_TRACE(ch);
    const Control* in = FindControl(InputLampName(ch));
    const Control* out = FindControl(OutputLampName(ch));
    ASSERT_TRUE(in && out);
    EXPECT_EQ(in->Parent, "PanelDi");
    EXPECT_EQ(out->Parent, "PanelDo");
    EXPECT_EQ(in->Shape, LampShape::Circle);
    EXPECT_EQ(out->Shape, LampShape::RoundSquare);
    EXPECT_FALSE(in->HandCursor);
    EXPECT_TRUE(out->HandCursor);
    EXPECT_EQ(in->Tag, 0);
    // Names count channels from 1, tags from 0: ShapeDO1 carries 0 and ShapeDO8 carries 7. Input
    // lamps all carry 0, so a tag cannot tell them apart.
    EXPECT_EQ(out->Tag, ch - 1);
    EXPECT_EQ(in->Fill, clGray);
    // Bounds are relative to the parent panel, so equal bounds still give different places in the
    // window: channel 1 is at top 188 for the input and 320 for the output.
    EXPECT_EQ(in->Bounds, out->Bounds);
    // Channel 1 at the right: each lower channel stands further right.
    if (ch > 1) {
      EXPECT_LT(in->Bounds.Left, FindControl(InputLampName(ch - 1))->Bounds.Left);
    }
  }
}

TEST(LayoutTableTest, TabOrderSelectorsTextsAndItems) {
  std::map<int, std::string> order;
  for (const Control& c : Controls()) {
    if (c.TabOrder >= 0) {
      // A negative TabOrder keeps a control out of the order. The result of emplace is checked
      // because the map would otherwise silently keep the first of two controls sharing a number.
      EXPECT_TRUE(order.emplace(c.TabOrder, c.Name).second) << c.Name;
    }
  }
  const std::map<int, std::string> want = {{0, "ComboBoxPort"}, {1, "ComboBoxType"},
                                           {2, "PanelCom"},     {3, "PanelDi"},
                                           {4, "PanelDo"},      {5, "ButtonFocus"}};
  EXPECT_EQ(order, want);

  const auto ports = ItemsOf(*FindControl("ComboBoxPort"));
  // front() and back() are undefined on an empty vector, so a wrong size stops the test first.
  ASSERT_EQ(ports.size(), 20u);
  EXPECT_EQ(ports.front(), "COM1");
  EXPECT_EQ(ports.back(), "COM20");
  const auto types = ItemsOf(*FindControl("ComboBoxType"));
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[1], "Trelk-OUT8 / Trelk-OUT8R");
  EXPECT_TRUE(ItemsOf(*FindControl("PanelCom")).empty());

  EXPECT_EQ(FindControl("LabelVers")->Text, "Ver. 1.03");
  EXPECT_EQ(FindControl("LabelVers")->Side, Justify::Right);
  EXPECT_EQ(FindControl("Label21")->Text, "回線状態");
  EXPECT_EQ(FindControl("Label8")->Text, "08");
  // Number labels take the window's font; the selectors the fixed-pitch one.
  EXPECT_TRUE(FindControl("Label8")->Font.Family.empty());
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(FindControl("ComboBoxPort")->Font, (FontChoice{kFontGothic, 12}));
  EXPECT_EQ(FindControl("PanelCom")->Font, (FontChoice{kFontPGothic, 16}));
}

}  // namespace
}  // namespace trelk::view
