/*
 * Turns the layout's units into what GDI takes. Scaled carries the dpi arithmetic that the
 * rectangle, font and frame mappings build on. Nothing is kept between calls, so a result depends
 * on its arguments and, for system colours and the frame, on the system's current settings.
 */
#include "Gdi.h"

#include <algorithm>

namespace trelk::win32 {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The length is passed explicitly, so the text needs no terminator and none is counted. A failed
  // conversion gives 0 and ends as an empty string.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                    nullptr, 0);
  std::wstring out(static_cast<size_t>(std::max(n, 0)), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  }
  return out;
}

COLORREF ToColorRef(view::Colour colour) {
  if (view::IsSystemColour(colour)) {
    return GetSysColor(static_cast<int>(view::SystemColourIndex(colour)));
  }
  return RGB(view::RedOf(colour), view::GreenOf(colour), view::BlueOf(colour));
}

int Scaled(int pixels, int dpi) { return MulDiv(pixels, dpi, view::kDesignDpi); }

RECT ToRect(const view::Rect& r, int dpi) {
  // Edges are scaled, not sizes, so neighbours still meet: at 120 dpi, left 10 and width 10 become
  // 13 to 25.
  return RECT{Scaled(r.Left, dpi), Scaled(r.Top, dpi), Scaled(r.Right(), dpi),
              Scaled(r.Bottom(), dpi)};
}

LOGFONTW MakeLogFont(const view::FontChoice& font, int dpi, std::wstring_view face) {
  LOGFONTW lf{};
  lf.lfHeight = -Scaled(font.Px, dpi);  // negative: the character height
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = SHIFTJIS_CHARSET;
  lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
  lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  lf.lfQuality = DEFAULT_QUALITY;
  lf.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
  const size_t n = std::min(face.size(), static_cast<size_t>(LF_FACESIZE - 1));
  std::copy_n(face.data(), n, lf.lfFaceName);
  lf.lfFaceName[n] = L'\0';
  return lf;
}

SIZE FrameSize(int width, int height, int dpi) {
  RECT r{0, 0, Scaled(width, dpi), Scaled(height, dpi)};
  AdjustWindowRectEx(&r, kFormStyle, FALSE, kFormExStyle);
  // The adjusted rectangle grows outward from 0,0, so its left and top can be negative.
  return SIZE{r.right - r.left, r.bottom - r.top};
}

POINT Centred(const RECT& desktop, SIZE window) {
  return POINT{desktop.left + (desktop.right - desktop.left - window.cx) / 2,
               desktop.top + (desktop.bottom - desktop.top - window.cy) / 2};
}

}  // namespace trelk::win32
