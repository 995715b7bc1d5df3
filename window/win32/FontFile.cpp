#include "FontFile.h"

namespace trelk {

// Windows loads the fonts it has itself; nothing is mapped here.
QByteArray MapFontFile(const QString&) { return {}; }

FontFileHold MappedFontFileHold() { return {}; }

}  // namespace trelk
