/*
 * Draws the form in two passes over the layout table: face, panels and labels first, then the
 * lamps on top. The picture supplies whatever changes at run time, the table the rest. FontSet
 * creates each font on first use and hands the same handle to painting and to LabelRect, so
 * measured and drawn text agree.
 */
#include "Painter.h"

#include <algorithm>

#include "Gdi.h"

namespace trelk::win32 {

namespace {

int CALLBACK FoundFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;  // one is enough
}

// Matches the face in any character set. A long name is cut to the same length as in MakeLogFont,
// so the search and the font created use the same name.
bool HasFace(const std::wstring& face) {
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  const size_t n = std::min(face.size(), static_cast<size_t>(LF_FACESIZE - 1));
  std::copy_n(face.data(), n, lf.lfFaceName);
  bool found = false;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &lf, FoundFace, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

// A GDI object selected for one scope.
class Selected {
 public:
  // Remembers the object it displaces and puts it back at scope end; nested ones unwind in reverse
  // order.
  Selected(HDC dc, HGDIOBJ object) : Dc(dc), Old(SelectObject(dc, object)) {}
  ~Selected() { SelectObject(Dc, Old); }
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;

 private:
  HDC Dc;
  HGDIOBJ Old;
};

void FillSolid(HDC dc, const RECT& r, COLORREF colour) {
  SetDCBrushColor(dc, colour);
  // The stock brush takes its colour from the DC, so there is no brush to create or delete.
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void Line(HDC dc, int x0, int y0, int x1, int y1) {
  MoveToEx(dc, x0, y0, nullptr);
  // LineTo leaves out the end point, which is why PaintPanel passes one pixel more.
  LineTo(dc, x1, y1);
}

// Lowered: shadow on the top and left edges, light on the bottom and right.
void PaintPanel(HDC dc, const RECT& r, COLORREF fill, int bevel) {
  FillSolid(dc, r, fill);
  Selected pen(dc, GetStockObject(DC_PEN));
  for (int i = 0; i < bevel; ++i) {
    // Each pass draws a ring one pixel further in. For a 10 x 10 panel at 0,0 the first ring runs
    // from 0 to 9 on both axes.
    const int l = r.left + i, t = r.top + i, rt = r.right - 1 - i, b = r.bottom - 1 - i;
    SetDCPenColor(dc, GetSysColor(COLOR_BTNSHADOW));
    Line(dc, l, t, rt + 1, t);
    Line(dc, l, t, l, b + 1);
    // Light is drawn second, so it takes the bottom-left and top-right corners that both colours
    // reach.
    SetDCPenColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    Line(dc, l, b, rt + 1, b);
    Line(dc, rt, t, rt, b + 1);
  }
}

void PaintLamp(HDC dc, const RECT& box, view::LampShape shape, COLORREF fill, int dpi) {
  // The largest square that fits, centred; outline on its outermost pixels.
  const int side = std::min(box.right - box.left, box.bottom - box.top);
  // A 30 x 20 box gives side 20, moved 5 right and 0 down.
  const int l = box.left + (box.right - box.left - side) / 2;
  const int t = box.top + (box.bottom - box.top - side) / 2;
  HPEN pen = CreatePen(PS_SOLID, Scaled(view::kLampPenWidth, dpi),
                       ToColorRef(view::kLampPenColour));
  Selected usePen(dc, pen);
  Selected useBrush(dc, GetStockObject(DC_BRUSH));
  SetDCBrushColor(dc, fill);
  if (shape == view::LampShape::Circle) {
    Ellipse(dc, l, t, l + side, t + side);
  } else {
    // RoundRect takes the full width and height of the corner ellipse, hence twice the radius.
    const int corner = 2 * side / view::kCornerDivisor;
    RoundRect(dc, l, t, l + side, t + side, corner, corner);
  }
  DeleteObject(pen);
}

}  // namespace

FontSet::FontSet(int dpi) : Dpi(dpi) {}

// The set owns its fonts: callers of Get must not delete them or use them after it is gone.
FontSet::~FontSet() {
  for (auto& [key, font] : Made) DeleteObject(font);
}

// Each check asks the system for its fonts again; nothing is remembered here. Get calls this only
// when it has to make a font. Alternatives are tried in table order and the first one present
// wins.
std::wstring FontSet::FaceFor(std::string_view family) {
  const std::wstring face = Widen(family);
  if (HasFace(face)) return face;
  for (const view::FontFallback& f : view::kFontFallbacks) {
    if (f.Family != family) continue;
    for (std::string_view other : f.Instead) {
      if (HasFace(Widen(other))) return Widen(other);
    }
  }
  return face;  // the font mapper picks by the character set
}

HFONT FontSet::Get(const view::FontChoice& font) {
  // An empty family replaces the whole choice, so its size is ignored too.
  const view::FontChoice use = font.Family.empty() ? view::kFormFont : font;
  // Keyed by the family asked for, not the face found, so a repeated request skips the font
  // search.
  const auto key = std::make_pair(std::string(use.Family), use.Px);
  const auto it = Made.find(key);
  if (it != Made.end()) return it->second;
  const LOGFONTW lf = MakeLogFont(use, Dpi, FaceFor(use.Family));
  HFONT made = CreateFontIndirectW(&lf);
  Made.emplace(key, made);
  return made;
}

std::string_view LabelText(const view::Control& label, const view::Picture& shown) {
  if (label.Name == "LabelInfo") return shown.Hint;
  return label.Text;
}

RECT LabelRect(HDC dc, const view::Control& label, std::string_view text, FontSet& fonts,
               int dpi) {
  const RECT designed = ToRect(view::FormRect(label), dpi);
  // The font must be selected before measuring, because both the extent and the metrics come from
  // the DC's current font.
  Selected font(dc, fonts.Get(label.Font));
  const std::wstring wide = Widen(text);
  SIZE extent{};
  GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  // Only the anchored edge and the top come from the design. Text 60 wide spans 100 to 160 from a
  // left edge of 100, or 240 to 300 against a right edge of 300. Empty text gives no width but
  // keeps the line height.
  RECT r = designed;
  if (label.Side == view::Justify::Right) {
    r.left = designed.right - extent.cx;
  } else {
    r.right = designed.left + extent.cx;
  }
  r.bottom = designed.top + metrics.tmHeight;
  return r;
}

void PaintForm(HDC dc, const RECT& client, const view::Picture& shown, FontSet& fonts, int dpi) {
  FillSolid(dc, client, ToColorRef(view::kFormColour));
  // Text is drawn without a background box, so the panel or form colour shows between the strokes.
  SetBkMode(dc, TRANSPARENT);
  const int bevel = Scaled(view::kPanelBevelWidth, dpi);
  for (const view::Control& c : view::Controls()) {
    const RECT r = ToRect(view::FormRect(c), dpi);
    switch (c.Kind) {
      case view::ControlKind::Panel: {
        // This one panel takes its fill, caption and caption colour from the picture; the others
        // use the table's fill and carry no text.
        const bool com = c.Name == "PanelCom";
        PaintPanel(dc, r, ToColorRef(com ? shown.PanelColour : c.Fill), bevel);
        if (!com || shown.Caption.empty()) break;
        Selected font(dc, fonts.Get(c.Font));
        SetTextColor(dc, ToColorRef(shown.PanelFontColour));
        // DrawText places its line by the DC's alignment: left, as measured.
        SetTextAlign(dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
        // The caption is centred and clipped within the bevel, so long text cannot overwrite the
        // edges.
        RECT inside{r.left + bevel, r.top + bevel, r.right - bevel, r.bottom - bevel};
        const std::wstring caption = Widen(shown.Caption);
        DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &inside,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        break;
      }
      case view::ControlKind::Label: {
        const std::string_view text = LabelText(c, shown);
        if (text.empty()) break;
        Selected font(dc, fonts.Get(c.Font));
        SetTextColor(dc, ToColorRef(c.FontColour));
        const std::wstring wide = Widen(text);
        const bool right = c.Side == view::Justify::Right;
        // With TA_RIGHT the x given is the text's right edge, so the text grows leftwards as
        // LabelRect computes. The alignment stays set on the DC, so each text drawn sets its own
        // first.
        SetTextAlign(dc, (right ? TA_RIGHT : TA_LEFT) | TA_TOP | TA_NOUPDATECP);
        TextOutW(dc, right ? r.right : r.left, r.top, wide.c_str(), static_cast<int>(wide.size()));
        break;
      }
      // Selectors and the button are child windows that paint themselves; lamps wait for the loop
      // below.
      case view::ControlKind::Lamp:
      case view::ControlKind::Selector:
      case view::ControlKind::Button:
        break;
    }
  }
  // Channels count from 1 and the picture's arrays from 0: channel 1 reads Inputs[0]. The table
  // must hold both lamps for every channel, as the lookups are dereferenced directly.
  for (int ch = 1; ch <= view::kChannels; ++ch) {
    const view::Control& in = *view::FindControl(view::InputLampName(ch));
    const view::Control& out = *view::FindControl(view::OutputLampName(ch));
    PaintLamp(dc, ToRect(view::FormRect(in), dpi), in.Shape, ToColorRef(shown.Inputs[ch - 1]), dpi);
    PaintLamp(dc, ToRect(view::FormRect(out), dpi), out.Shape, ToColorRef(shown.Outputs[ch - 1]),
              dpi);
  }
}

}  // namespace trelk::win32
