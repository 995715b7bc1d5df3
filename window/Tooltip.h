#pragma once
// A tooltip's text as the Qt window shows it: broken into lines about as wide
// as the window, in the tooltip's own font.

#include <QString>
#include <string_view>

namespace trelk {

// What a tooltip's frame and margins take from the width of its lines.
inline constexpr int kTooltipFramePx = 16;

// text (UTF-8) wrapped in QToolTip's font so that the tooltip is no wider
// than a window of windowWidthPx.
QString WrappedTooltip(std::string_view text, int windowWidthPx);

}  // namespace trelk
