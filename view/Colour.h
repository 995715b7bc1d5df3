#pragma once
// The window's colours as the form toolkit stores them: 32 bits, red in the
// lowest byte, then green, then blue; a highest byte of 0xFF marks a system
// colour whose index stands in the lowest byte. The Win32 window passes a
// plain one to GDI as it is (the same layout as COLORREF) and asks the
// system for the others; the Qt window reads both from its palette.

#include <cstdint>

namespace trelk::view {

using Colour = uint32_t;

inline constexpr Colour kSystemColourFlag = 0xFF000000u;

// System colour indices (GetSysColor's numbering).
inline constexpr uint32_t kSysWindowText = 8;
inline constexpr uint32_t kSysBtnFace = 15;

inline constexpr Colour clBtnFace = kSystemColourFlag | kSysBtnFace;
inline constexpr Colour clWindowText = kSystemColourFlag | kSysWindowText;
inline constexpr Colour clYellow = 0x0000FFFFu;
inline constexpr Colour clRed = 0x000000FFu;
inline constexpr Colour clSkyBlue = 0x00F0CAA6u;
inline constexpr Colour clBlue = 0x00FF0000u;
inline constexpr Colour clLime = 0x0000FF00u;
inline constexpr Colour clGreen = 0x00008000u;
inline constexpr Colour clFuchsia = 0x00FF00FFu;
inline constexpr Colour clGray = 0x00808080u;
inline constexpr Colour clBlack = 0x00000000u;

constexpr bool IsSystemColour(Colour c) { return (c & kSystemColourFlag) == kSystemColourFlag; }
constexpr uint32_t SystemColourIndex(Colour c) { return c & 0xFFu; }
constexpr int RedOf(Colour c) { return static_cast<int>(c & 0xFFu); }
constexpr int GreenOf(Colour c) { return static_cast<int>((c >> 8) & 0xFFu); }
constexpr int BlueOf(Colour c) { return static_cast<int>((c >> 16) & 0xFFu); }

}  // namespace trelk::view
