#pragma once
// What the window is, free of any toolkit: the window's own settings and
// every control with its place, size, font, colours, text at load, shape,
// cursor, Tag and tab order. Both front ends build themselves from this
// table; places are in pixels at 96 dpi, relative to the parent's client
// area (the window, or PanelDi / PanelDo for the lamps and their numbers).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Colour.h"
#include "UnitLine.h"

namespace trelk::view {

struct Rect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  constexpr int Right() const { return Left + Width; }    // one past the last column
  constexpr int Bottom() const { return Top + Height; }  // one past the last row
  constexpr bool Contains(int x, int y) const {
    return x >= Left && x < Right() && y >= Top && y < Bottom();
  }
  constexpr bool operator==(const Rect&) const = default;
};

// Character heights in pixels (12 px is 9 pt at 96 dpi); the family names
// are those the form asks for, in UTF-8. A front end falls back to what its
// system has (kFontFallbacks).
struct FontChoice {
  std::string_view Family;  // empty: the window's font
  int Px = 0;
  constexpr bool operator==(const FontChoice&) const = default;
};

// Proportional Gothic: the window's font and most captions.
inline constexpr std::string_view kFontPGothic = "ＭＳ Ｐゴシック";
// Fixed-pitch Gothic: the selectors.
inline constexpr std::string_view kFontGothic = "ＭＳ ゴシック";

// The metric-compatible IPA Gothic fonts (Debian's fonts-ipafont-gothic),
// under both their Latin and their Japanese family names.
struct FontFallback {
  std::string_view Family;
  std::array<std::string_view, 2> Instead;
};
inline constexpr std::array<FontFallback, 2> kFontFallbacks = {{
    {kFontPGothic, {"IPAPGothic", "IPA Pゴシック"}},
    {kFontGothic, {"IPAGothic", "IPAゴシック"}},
}};

enum class ControlKind { Label, Panel, Lamp, Selector, Button };
enum class LampShape { None, Circle, RoundSquare };
enum class Justify { Left, Right };

struct Control {
  std::string Name;
  ControlKind Kind = ControlKind::Label;
  std::string Parent;  // kFormName, "PanelDi" or "PanelDo"
  Rect Bounds;         // as designed; a label's size follows its text
  std::string Text;    // at load
  FontChoice Font;
  Colour FontColour = clWindowText;
  Colour Fill = clBtnFace;  // panel background, lamp brush
  LampShape Shape = LampShape::None;
  bool HandCursor = false;
  int Tag = 0;
  Justify Side = Justify::Left;
  int TabOrder = -1;  // -1: no place in the tab order
};

inline constexpr std::string_view kFormName = "FormMain";

// The window.
inline constexpr std::string_view kCaption = "Trelk-xx / Trelk-xxR 動作確認ツール";
inline constexpr int kClientWidth = 402;
inline constexpr int kClientHeight = 409;
inline constexpr int kDesignDpi = 96;
inline constexpr Colour kFormColour = clBtnFace;
inline constexpr FontChoice kFormFont{kFontPGothic, 12};
inline constexpr Colour kFormFontColour = clWindowText;
inline constexpr int kTimerIntervalMs = 100;

// Lamps and their number labels.
inline constexpr int kChannels = kBitCount;
inline constexpr int kLampWidth = 37;
inline constexpr int kLampHeight = 29;
inline constexpr int kLampPenWidth = 1;
inline constexpr Colour kLampPenColour = clBlack;
// Corner radius of a rounded square: an eighth of its side.
inline constexpr int kCornerDivisor = 8;
inline constexpr int kPanelBevelWidth = 1;
// A selector's list: its item height, and its line in the closed box.
inline constexpr int kSelectorItemHeight = 12;

// The selectors' items.
inline constexpr int kPortCount = 20;
inline constexpr std::array<std::string_view, 3> kTypeItems = {
    "Trelk-IN8 / Trelk-IN8R", "Trelk-OUT8 / Trelk-OUT8R", "Trelk-IO44 / Trelk-IO44R"};
// "COM1" for index 0 up to "COM20" for index 19.
std::string PortItem(int index);
// The items of a selector, in their order; none for any other control.
std::vector<std::string> ItemsOf(const Control& control);

// Every control, in the order the layout creates them; a lamp or number
// label comes after its panel.
const std::vector<Control>& Controls();

// The control of that name; null when there is none.
const Control* FindControl(std::string_view name);

// Names: ShapeDI<ch>, ShapeDO<ch>, Label<n>.
std::string InputLampName(int channel);
std::string OutputLampName(int channel);

// Where a control lies in the window's client area (its parent's place
// added), at its designed size.
Rect FormRect(const Control& control);

}  // namespace trelk::view
