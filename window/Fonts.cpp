#include "Fonts.h"

#include <QStringList>

namespace trelk {

void InstallFontSubstitutes() {
  // Both the Latin and the Japanese family names, as fontconfig knows either.
  static const bool installed = [] {
    for (const view::FontFallback& f : view::kFontFallbacks) {
      QStringList instead;
      for (std::string_view name : f.Instead) instead << FromUtf8(name);
      QFont::insertSubstitutions(FromUtf8(f.Family), instead);
    }
    return true;
  }();
  (void)installed;
}

QFont MakeFont(const QString& family, int pixelSize) {
  QFont font(family);
  font.setPixelSize(pixelSize);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace trelk
