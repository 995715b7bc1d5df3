/*
 * Builds one table of controls on the first call to Controls() and serves each later lookup from
 * it. Build() writes out the fixed labels, panels and selectors, then generates the lamps and
 * numbers of each channel from the position arrays. FindControl() searches the table by name, and
 * FormRect() uses it to turn a place inside a panel into one inside the window. A selector's items
 * are not in the table: ItemsOf() derives them from its name.
 */
#include "Layout.h"

#include "Version.h"

namespace trelk::view {

namespace {

// Channel 1 at the right; two groups of four, 40 px apart within a group,
// 50 px between lamps 4 and 5. Number "08" sits one pixel right of the step.
constexpr std::array<int, kChannels> kLampLeft = {310, 270, 230, 190, 140, 100, 60, 20};
// A number starts 12 px right of its lamp's left edge, which centres a 12 px box under a 37 px
// lamp: (37 - 12) / 2 = 12. Channel 1 gives 310 + 12 = 322; channel 8 has 13 instead.
constexpr std::array<int, kChannels> kNumberLeft = {322, 282, 242, 202, 152, 112, 72, 33};
constexpr int kLampTop = 32;
constexpr int kNumberTop = 67;
constexpr int kNumberSize = 12;
constexpr int kFirstInputNumber = 1;    // Label1 .. Label8
// Label9 is a heading, so the output numbers start at 10 and end at 10 + 7 = 17, just before the
// heading Label18. More channels would make names collide.
constexpr int kFirstOutputNumber = 10;  // Label10 .. Label17

constexpr FontChoice kHeading{kFontPGothic, 19};
constexpr FontChoice kSmall{kFontPGothic, 12};
constexpr FontChoice kPanelFont{kFontPGothic, 16};
constexpr FontChoice kSelectorFont{kFontGothic, 12};
constexpr FontChoice kWindowsFont{};  // the window's own

Control Label(std::string name, Rect bounds, std::string text, FontChoice font, Colour colour,
              Justify side = Justify::Left) {
  Control c;
  c.Name = std::move(name);
  c.Kind = ControlKind::Label;
  c.Parent = kFormName;
  c.Bounds = bounds;
  c.Text = std::move(text);
  c.Font = font;
  c.FontColour = colour;
  c.Side = side;
  return c;
}

Control Panel(std::string name, Rect bounds, int tabOrder) {
  Control c;
  c.Name = std::move(name);
  c.Kind = ControlKind::Panel;
  c.Parent = kFormName;
  c.Bounds = bounds;
  c.TabOrder = tabOrder;
  return c;
}

Control Selector(std::string name, Rect bounds, std::string text, int tabOrder) {
  Control c;
  c.Name = std::move(name);
  c.Kind = ControlKind::Selector;
  c.Parent = kFormName;
  c.Bounds = bounds;
  c.Text = std::move(text);
  c.Font = kSelectorFont;
  c.TabOrder = tabOrder;
  return c;
}

std::vector<Control> Build() {
  std::vector<Control> out = {
      Label("Label9", {16, 131, 75, 19}, "DI（入力）", kHeading, clBlue),
      Label("Label18", {16, 263, 83, 19}, "DO（出力）", kHeading, clBlue),
      Label("Label19", {159, 16, 48, 19}, "型式：", kHeading, clWindowText),
      Label("Label20", {16, 16, 58, 19}, "ポート：", kHeading, clWindowText),
      Label("Label21", {16, 48, 76, 19}, "回線状態", kHeading, clBlue),
      // The hint line; the refresh sets its caption.
      Label("LabelInfo", {8, 107, 40, 12}, std::string(10, ' '), kSmall, clRed),
      Label("LabelVers", {355, 394, 44, 12}, std::string("Ver. ") + kVersion, kSmall, clBlue,
            Justify::Right),
      Panel("PanelDi", {16, 156, 369, 93}, 3),
      Panel("PanelDo", {16, 288, 369, 97}, 4),
      Selector("ComboBoxType", {208, 16, 177, 20}, std::string(kTypeItems[0]), 1),
      Selector("ComboBoxPort", {80, 16, 68, 20}, PortItem(0), 0),
  };
  Control com = Panel("PanelCom", {16, 73, 369, 28}, 2);
  com.Font = kPanelFont;
  com.Fill = clYellow;
  out.push_back(com);

  Control focus;
  focus.Name = "ButtonFocus";
  focus.Kind = ControlKind::Button;
  focus.Parent = kFormName;
  // Below the client area: it holds the focus out of sight.
  focus.Bounds = {16, 417, 11, 19};
  // Last in the tab order, after the selectors (0 and 1) and the panels (2 to 4).
  focus.TabOrder = 5;
  out.push_back(focus);

  // Lamps from channel 8 to 1, then their numbers from 1 to 8.
  for (int ch = kChannels; ch >= 1; --ch) {
    const Rect box{kLampLeft[ch - 1], kLampTop, kLampWidth, kLampHeight};
    Control in;
    in.Name = InputLampName(ch);
    in.Kind = ControlKind::Lamp;
    in.Parent = "PanelDi";
    in.Bounds = box;
    in.Fill = clGray;
    in.Shape = LampShape::Circle;
    out.push_back(in);

    // The copy keeps the input lamp's bounds and fill, so both panels show the same arrangement;
    // what differs is set below.
    Control lamp = in;
    lamp.Name = OutputLampName(ch);
    lamp.Parent = "PanelDo";
    lamp.Shape = LampShape::RoundSquare;
    lamp.HandCursor = true;
    // Tag counts from 0 while the name counts from 1: ShapeDO8 carries Tag 7.
    lamp.Tag = ch - 1;
    out.push_back(lamp);
  }
  for (int ch = 1; ch <= kChannels; ++ch) {
    const Rect box{kNumberLeft[ch - 1], kNumberTop, kNumberSize, kNumberSize};
    const std::string digits = (ch < 10 ? "0" : "") + std::to_string(ch);
    Control in = Label("Label" + std::to_string(kFirstInputNumber + ch - 1), box, digits,
                       kWindowsFont, clWindowText);
    in.Parent = "PanelDi";
    out.push_back(in);
    Control o = in;
    o.Name = "Label" + std::to_string(kFirstOutputNumber + ch - 1);
    o.Parent = "PanelDo";
    out.push_back(o);
  }
  return out;
}

}  // namespace

std::string PortItem(int index) { return "COM" + std::to_string(index + 1); }

// The names matched here must stay equal to those given in Build(), or the selector gets an empty
// list. The first item of each list is also the selector's text at load.
std::vector<std::string> ItemsOf(const Control& control) {
  std::vector<std::string> items;
  if (control.Name == "ComboBoxType") {
    items.assign(kTypeItems.begin(), kTypeItems.end());
  } else if (control.Name == "ComboBoxPort") {
    for (int i = 0; i < kPortCount; ++i) items.push_back(PortItem(i));
  }
  return items;
}

std::string InputLampName(int channel) { return "ShapeDI" + std::to_string(channel); }

std::string OutputLampName(int channel) { return "ShapeDO" + std::to_string(channel); }

const std::vector<Control>& Controls() {
  static const std::vector<Control> table = Build();
  return table;
}

// The pointer leads into the static table, so the caller must not free it.
const Control* FindControl(std::string_view name) {
  for (const Control& c : Controls()) {
    if (c.Name == name) return &c;
  }
  return nullptr;
}

// Adds one parent level, which is enough because the panels lie directly in the window. ShapeDO8
// at (20, 32) in PanelDo at (16, 288) comes out at (36, 320), its size unchanged.
Rect FormRect(const Control& control) {
  Rect r = control.Bounds;
  if (control.Parent != kFormName) {
    if (const Control* parent = FindControl(control.Parent)) {
      r.Left += parent->Bounds.Left;
      r.Top += parent->Bounds.Top;
    }
  }
  return r;
}

}  // namespace trelk::view
