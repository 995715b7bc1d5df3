#pragma once
// The window's two Japanese font families and where they come from on a
// system that does not have them.

#include <QFont>
#include <QString>

namespace trelk {

// Proportional Gothic: the window's font and most captions.
inline const QString kFontPGothic = QStringLiteral("ＭＳ Ｐゴシック");
// Fixed-pitch Gothic: the selectors.
inline const QString kFontGothic = QStringLiteral("ＭＳ ゴシック");

// Maps the two families to the metric-compatible IPA Gothic fonts
// (fonts-ipafont-gothic). Safe to call more than once.
void InstallFontSubstitutes();

// A plain font of the family at a character height in pixels.
QFont MakeFont(const QString& family, int pixelSize);

}  // namespace trelk
