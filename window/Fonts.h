#pragma once
// The window's two Japanese font families (view/Layout.h) as Qt fonts, and
// where they come from on a system that does not have them.

#include <QFont>
#include <QString>

#include "Layout.h"

namespace trelk {

inline QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Proportional Gothic: the window's font and most captions.
inline const QString kFontPGothic = FromUtf8(view::kFontPGothic);
// Fixed-pitch Gothic: the selectors.
inline const QString kFontGothic = FromUtf8(view::kFontGothic);

// Maps the two families to the metric-compatible IPA Gothic fonts
// (fonts-ipafont-gothic). Safe to call more than once.
void InstallFontSubstitutes();

// A plain font of the family at a character height in pixels.
QFont MakeFont(const QString& family, int pixelSize);

}  // namespace trelk
