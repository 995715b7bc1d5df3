#pragma once
// Draws the window as the Qt window draws it, with GDI: the form's face, the
// panels in their lowered bevel, the captions in their fonts and colours and
// the lamps, from the layout table and the picture shown. Text sizes come
// from the fonts the system gives, so the labels size themselves as there.

#include <windows.h>

#include <map>
#include <string>

#include "Layout.h"
#include "Picture.h"

namespace trelk::win32 {

// The layout's fonts at one dpi, made once; the face each family gets is the
// family itself when the system has it, else its fallback, else whatever the
// system maps the Japanese character set to.
class FontSet {
 public:
  explicit FontSet(int dpi);
  ~FontSet();
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;

  // The control's font; the window's when it names none.
  HFONT Get(const view::FontChoice& font);
  // The face name a family is drawn with here.
  static std::wstring FaceFor(std::string_view family);

 private:
  int Dpi;
  std::map<std::pair<std::string, int>, HFONT> Made;
};

// Where a label's text lies in the client area: its designed corner (or right
// edge when right-justified), the size of its text in its font.
RECT LabelRect(HDC dc, const view::Control& label, std::string_view text, FontSet& fonts,
               int dpi);

// The text a label shows under the picture: the hint line's from the
// picture, every other label's from the layout.
std::string_view LabelText(const view::Control& label, const view::Picture& shown);

// Paints the whole client area (clipped by the device context) into dc.
void PaintForm(HDC dc, const RECT& client, const view::Picture& shown, FontSet& fonts, int dpi);

}  // namespace trelk::win32
