// The native window's mappings of the shared layout to Win32, as tables:
// colours, dpi scaling, fonts, the frame and the centring.

#include <gtest/gtest.h>

#include <string>

#include "Gdi.h"

namespace trelk::win32 {
namespace {

TEST(GdiTest, ColoursKeepTheirValuesSystemColoursComeFromTheSystem) {
  struct Case {
    view::Colour colour;
    COLORREF want;
  };
  // RGB puts red in the lowest byte, so clRed, clBlue and the three different parts of clSkyBlue
  // show a swap of red and blue. The last two rows are read from the system when the test runs, so
  // they hold under any colour scheme.
  const Case cases[] = {
      {view::clYellow, RGB(255, 255, 0)},  {view::clRed, RGB(255, 0, 0)},
      {view::clSkyBlue, RGB(166, 202, 240)}, {view::clBlue, RGB(0, 0, 255)},
      {view::clLime, RGB(0, 255, 0)},      {view::clGreen, RGB(0, 128, 0)},
      {view::clFuchsia, RGB(255, 0, 255)}, {view::clGray, RGB(128, 128, 128)},
      {view::clBtnFace, GetSysColor(COLOR_BTNFACE)},
      {view::clWindowText, GetSysColor(COLOR_WINDOWTEXT)},
  };
  for (const Case& c : cases) EXPECT_EQ(ToColorRef(c.colour), c.want) << std::hex << c.colour;
}

TEST(GdiTest, TheLayoutScalesWithTheScreensDpi) {
  struct Case {
    int dpi;
    view::Rect in;
    RECT out;
    int fontPx;
  };
  // The layout gives x, y, width and height, while a RECT gives edges: right is 16 + 369 = 385. At
  // 144 dpi 73 * 1.5 = 109.5 must become 110, so halves round up; at 120 dpi 385 * 1.25 = 481.25
  // becomes 481.
  const Case cases[] = {
      {96, {16, 73, 369, 28}, {16, 73, 385, 101}, 12},
      {120, {16, 73, 369, 28}, {20, 91, 481, 126}, 15},
      {144, {16, 73, 369, 28}, {24, 110, 578, 152}, 18},
      {192, {16, 73, 369, 28}, {32, 146, 770, 202}, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    const RECT r = ToRect(c.in, c.dpi);
    EXPECT_EQ(r.left, c.out.left);
    EXPECT_EQ(r.top, c.out.top);
    EXPECT_EQ(r.right, c.out.right);
    EXPECT_EQ(r.bottom, c.out.bottom);
    const LOGFONTW lf = MakeLogFont(view::FontChoice{view::kFontPGothic, 12}, c.dpi, L"x");
    EXPECT_EQ(lf.lfHeight, -c.fontPx);  // negative: a character height
  }
}

TEST(GdiTest, FontsAreJapanesePlainAndNamedAsAsked) {
  const std::wstring face = Widen(view::kFontGothic);
  EXPECT_EQ(face, L"\xFF2D\xFF33 \x30B4\x30B7\x30C3\x30AF");  // ＭＳ ゴシック
  const LOGFONTW lf = MakeLogFont(view::FontChoice{view::kFontGothic, 12}, 96, face);
  EXPECT_EQ(std::wstring(lf.lfFaceName), face);
  EXPECT_EQ(lf.lfCharSet, SHIFTJIS_CHARSET);
  EXPECT_EQ(lf.lfWeight, FW_NORMAL);
  EXPECT_FALSE(lf.lfItalic || lf.lfUnderline || lf.lfStrikeOut);
  // A face name too long for the record is cut, never overruns it.
  const LOGFONTW longer = MakeLogFont(view::FontChoice{view::kFontGothic, 12}, 96,
                                      std::wstring(100, L'x'));
  // LF_FACESIZE counts the terminator, so the longest name is one shorter; without a terminator
  // this conversion would read past the array.
  EXPECT_EQ(std::wstring(longer.lfFaceName).size(), static_cast<size_t>(LF_FACESIZE - 1));
}

TEST(GdiTest, FrameAroundTheClientAreaAndCentredOnTheDesktop) {
  EXPECT_EQ(kFormStyle & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_VSCROLL | WS_HSCROLL), 0u);
  EXPECT_NE(kFormStyle & WS_SYSMENU, 0u);
  EXPECT_NE(kFormStyle & WS_THICKFRAME, 0u);
  // Border and caption sizes depend on the system, so the test asks just for a frame larger than
  // the client area.
  const SIZE frame = FrameSize(view::kClientWidth, view::kClientHeight, 96);
  EXPECT_GT(frame.cx, view::kClientWidth);
  EXPECT_GT(frame.cy, view::kClientHeight);
  const POINT at = Centred(RECT{0, 0, 1024, 768}, SIZE{420, 450});
  EXPECT_EQ(at.x, 302);
  EXPECT_EQ(at.y, 159);
  // The same desktop size moved by 100 and 50: (1024 - 420) / 2 + 100 = 402. Taking the right edge
  // for the width would give 352 before the offset.
  const POINT offset = Centred(RECT{100, 50, 1124, 818}, SIZE{420, 450});
  EXPECT_EQ(offset.x, 402);
  EXPECT_EQ(offset.y, 209);
}

}  // namespace
}  // namespace trelk::win32
