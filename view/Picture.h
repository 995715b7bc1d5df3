#pragma once
// The refresh decision: from the link and the selected model, what the
// panel, the hint line and the sixteen lamps show; and, against what is
// shown, which of them changed, so that a steady display paints nothing.
// Link is anything with the link's four questions (TCom, or a table row).

#include <array>
#include <cstdint>
#include <string_view>

#include "Colour.h"
#include "Layout.h"
#include "LineLook.h"
#include "Models.h"

namespace trelk::view {

struct Picture {
  LineStatus Status = LineStatus::PortFailure;
  Colour PanelColour = clYellow;
  Colour PanelFontColour = clWindowText;
  std::string_view Caption;  // of PanelCom
  std::string_view Hint;     // of LabelInfo
  std::array<Colour, kChannels> Inputs{};   // ShapeDI1 .. ShapeDI8
  std::array<Colour, kChannels> Outputs{};  // ShapeDO1 .. ShapeDO8
  bool operator==(const Picture&) const = default;
};

// What the window shows as laid out, before its first refresh.
Picture PictureAtLoad();

// One refresh. The port's state first (the silence is asked only of an open
// port); a faulty line shows every lamp grey under every model and asks no
// channel; a normal one asks each lamp in use for its channel, inputs 1 to 8
// then outputs 1 to 8, and shows the others grey. No state is kept.
template <class Link>
Picture Decide(const Link& link, int32_t typeNo) {
  Picture p;
  const bool open = link.IsPortOpen();
  p.Status = StatusOf(open, open && link.IsLinkDown());
  const StatusLook& look = LookOf(p.Status);
  p.PanelColour = look.Panel;
  p.PanelFontColour = look.Font;
  p.Caption = look.Caption;
  p.Hint = look.Hint;
  p.Inputs.fill(clGray);
  p.Outputs.fill(clGray);
  if (p.Status != LineStatus::Normal) return p;
  const LampsInUse& inUse = LampsOf(typeNo);
  for (int n = 0; n < inUse.Inputs; ++n) p.Inputs[n] = link.GetDi(n) ? clLime : clGreen;
  for (int n = 0; n < inUse.Outputs; ++n) p.Outputs[n] = link.GetDo(n) ? clFuchsia : clSkyBlue;
  return p;
}

// Which parts of the window a new picture changes.
struct PictureChange {
  bool Panel = false;  // PanelCom: colour, font colour or caption
  bool Hint = false;   // LabelInfo's caption
  std::array<bool, kChannels> Inputs{};
  std::array<bool, kChannels> Outputs{};
  bool Any() const;
};

PictureChange Compare(const Picture& shown, const Picture& next);

}  // namespace trelk::view
