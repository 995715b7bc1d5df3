/*
 * Supplies the picture the window starts from and finds which parts a later picture changes;
 * Compare fills the flags and Any folds them into one answer.
 */
#include "Picture.h"

#include <algorithm>

namespace trelk::view {

Picture PictureAtLoad() {
  Picture p;
  // Both controls must be in the layout, as their fields are read straight away.
  const Control* com = FindControl("PanelCom");
  const Control* info = FindControl("LabelInfo");
  p.Status = LineStatus::PortFailure;
  p.PanelColour = com->Fill;
  p.PanelFontColour = com->FontColour;
  p.Caption = com->Text;
  p.Hint = info->Text;
  p.Inputs.fill(clGray);
  p.Outputs.fill(clGray);
  return p;
}

bool PictureChange::Any() const {
  const auto yes = [](bool b) { return b; };
  return Panel || Hint || std::any_of(Inputs.begin(), Inputs.end(), yes) ||
         std::any_of(Outputs.begin(), Outputs.end(), yes);
}

PictureChange Compare(const Picture& shown, const Picture& next) {
  PictureChange c;
  // Status is left out: two states that look alike repaint nothing.
  c.Panel = shown.PanelColour != next.PanelColour ||
            shown.PanelFontColour != next.PanelFontColour || shown.Caption != next.Caption;
  c.Hint = shown.Hint != next.Hint;
  for (int n = 0; n < kChannels; ++n) {
    c.Inputs[n] = shown.Inputs[n] != next.Inputs[n];
    c.Outputs[n] = shown.Outputs[n] != next.Outputs[n];
  }
  return c;
}

}  // namespace trelk::view
