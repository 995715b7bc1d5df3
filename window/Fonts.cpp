#include "Fonts.h"

#include <QStringList>

namespace trelk {

void InstallFontSubstitutes() {
  // Both the Latin and the Japanese family names, as fontconfig knows either.
  static const bool installed = [] {
    QFont::insertSubstitutions(kFontPGothic,
                               {QStringLiteral("IPAPGothic"), QStringLiteral("IPA Pゴシック")});
    QFont::insertSubstitutions(kFontGothic,
                               {QStringLiteral("IPAGothic"), QStringLiteral("IPAゴシック")});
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
