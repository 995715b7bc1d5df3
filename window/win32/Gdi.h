#pragma once
// The shared description of the window (view/) in Win32 terms: colours,
// rectangles and fonts scaled to the screen's dots per inch, text in UTF-16,
// the window's style and where it stands. Pure mappings, tested as tables.

#include <windows.h>

#include <string>
#include <string_view>

#include "Colour.h"
#include "Layout.h"

namespace trelk::win32 {

// UTF-8 (every text of view/) to UTF-16 for the wide API.
std::wstring Widen(std::string_view utf8);

// A plain colour is already a COLORREF; a system colour is the system's.
COLORREF ToColorRef(view::Colour colour);

// The layout is drawn at 96 dpi; the window is system-aware and scales it
// itself as the form toolkit does, by dpi / 96.
int Scaled(int pixels, int dpi);
RECT ToRect(const view::Rect& r, int dpi);

// A font of the layout at the screen's dpi: its character height (negative
// lfHeight), no style, the Japanese character set, under this face name.
LOGFONTW MakeLogFont(const view::FontChoice& font, int dpi, std::wstring_view face);

// Title bar with the system menu and the close box only; a resizable frame;
// children are not painted over.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = 0;

// The window's outer size for a client area of width x height.
SIZE FrameSize(int width, int height, int dpi);

// The top-left corner that centres a window of that size on the desktop.
POINT Centred(const RECT& desktop, SIZE window);

}  // namespace trelk::win32
