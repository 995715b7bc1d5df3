#pragma once
// Points of the window whose colour the layout and a picture fix, in the
// client area at 96 dpi: every lamp's centre, its outline and the corners of
// its box, the line-state panel inside its bevel, the lamp panels' inner
// corners and the window around them. Both windows are checked against the
// same points; text is left out (font rendering differs by toolkit).

#include <string>
#include <vector>

#include "Colour.h"
#include "Picture.h"

namespace trelk::view {

struct Probe {
  std::string What;  // control and place, for a failure message
  int X = 0;
  int Y = 0;
  Colour Expected = clBtnFace;  // a system colour as the toolkit resolves it
};

std::vector<Probe> ProbesOf(const Picture& picture);

}  // namespace trelk::view
