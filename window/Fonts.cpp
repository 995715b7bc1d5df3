#include "Fonts.h"

#include <QFontDatabase>
#include <QStringList>

#include "FontFile.h"

namespace trelk {

namespace {

// The family as the font database knows it once the face is loaded from a
// mapping of its file (FontFile.h); empty when it could not be.
QString LoadMapped(const QString& family) {
  const QByteArray data = MapFontFile(family);
  if (data.isEmpty()) return {};
  const int id = QFontDatabase::addApplicationFontFromData(data);
  if (id < 0) return {};
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  return families.isEmpty() ? QString() : families.front();
}

}  // namespace

void InstallFontSubstitutes() {
  // Both the Latin and the Japanese family names, as fontconfig knows either.
  static const bool installed = [] {
    for (const view::FontFallback& f : view::kFontFallbacks) {
      QStringList instead;
      // The face from our own mapping first: the system's loading would map
      // the whole file with read-ahead, megabytes for a few glyphs.
      const QString mapped = LoadMapped(FromUtf8(f.Instead.front()));
      if (!mapped.isEmpty()) instead << mapped;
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
