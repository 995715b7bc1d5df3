/*
 * Turns the layout and a picture into points with the colour expected at each. ProbesOf goes from
 * the line-state panel over the lamp panels and two bare spots to the lamps, and its helpers
 * append to the same list. The picture gives the line-state panel's colour and the lamps' fills;
 * the other colours are fixed.
 */
#include "Probes.h"

namespace trelk::view {

namespace {

void Corners(std::vector<Probe>& out, const std::string& name, const Rect& r, int inset,
             Colour colour) {
  const int l = r.Left + inset;
  const int t = r.Top + inset;
  // Right() and Bottom() lie one past the box: with Left 10, Right() 50 and inset 2 the points are
  // at x 12 and 47.
  const int right = r.Right() - 1 - inset;
  const int bottom = r.Bottom() - 1 - inset;
  out.push_back({name + " top-left", l, t, colour});
  out.push_back({name + " top-right", right, t, colour});
  out.push_back({name + " bottom-left", l, bottom, colour});
  out.push_back({name + " bottom-right", right, bottom, colour});
}

void Lamp(std::vector<Probe>& out, const std::string& name, Colour fill) {
  const Rect r = FormRect(*FindControl(name));
  // The figure is the largest square centred in the box: 40 by 30 gives side 30 and outlines at
  // Left + 5 and Left + 34.
  const int side = r.Height < r.Width ? r.Height : r.Width;
  const int figureLeft = r.Left + (r.Width - side) / 2;
  const int middleY = r.Top + r.Height / 2;
  out.push_back({name + " centre", r.Left + r.Width / 2, middleY, fill});
  out.push_back({name + " left outline", figureLeft, middleY, kLampPenColour});
  out.push_back({name + " right outline", figureLeft + side - 1, middleY, kLampPenColour});
  // The box's corners lie outside both figures: the panel shows there.
  Corners(out, name, r, 0, clBtnFace);
}

}  // namespace

std::vector<Probe> ProbesOf(const Picture& picture) {
  std::vector<Probe> out;
  const Rect com = FormRect(*FindControl("PanelCom"));
  // Inside the bevel, and beside the caption on the left and right.
  Corners(out, "PanelCom", com, kPanelBevelWidth + 1, picture.PanelColour);
  const int middleY = com.Top + com.Height / 2;
  out.push_back({"PanelCom left of the caption", com.Left + 6, middleY, picture.PanelColour});
  out.push_back({"PanelCom right of the caption", com.Right() - 7, middleY, picture.PanelColour});
  for (const char* panel : {"PanelDi", "PanelDo"}) {
    Corners(out, panel, FormRect(*FindControl(panel)), kPanelBevelWidth + 1, clBtnFace);
  }
  // Fixed coordinates, not looked up: they must stay clear of controls when the layout changes.
  out.push_back({"window right of the line-state heading", 395, 60, kFormColour});
  out.push_back({"window under the lamp panels", 200, 400, kFormColour});
  for (int ch = 1; ch <= kChannels; ++ch) {
    Lamp(out, InputLampName(ch), picture.Inputs[ch - 1]);
    Lamp(out, OutputLampName(ch), picture.Outputs[ch - 1]);
  }
  return out;
}

}  // namespace trelk::view
