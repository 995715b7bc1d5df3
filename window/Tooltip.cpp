#include "Tooltip.h"

#include <QChar>
#include <QFontMetrics>
#include <QToolTip>
#include <string>

#include "TextWrap.h"

namespace trelk {

QString WrappedTooltip(std::string_view text, int windowWidthPx) {
  // The classes' widths in the tooltip's font: a kana, and a digit for the
  // ASCII half (as wide as most letters of a proportional font, and the
  // frame's margin takes the rest).
  const QFontMetrics metrics(QToolTip::font());
  const int wide = metrics.horizontalAdvance(QChar(0x3042));  // あ
  const int narrow = metrics.horizontalAdvance(QChar('0'));
  return QString::fromStdString(
      WrapToWidth(text, windowWidthPx - kTooltipFramePx, narrow, wide));
}

}  // namespace trelk
