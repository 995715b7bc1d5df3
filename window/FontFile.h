#pragma once
// A font family's file, read from a mapping the program keeps for its whole
// life, so that the font engine reads only the pages it touches.

#include <QByteArray>
#include <QString>

namespace trelk {

// The bytes of the file the system's font list has for the family, mapped
// read-only and never let go; empty when no such file is found, when the
// toolkit opens that file anyway for its default font, or when mapping is
// not done on this platform (the system's own font loading stays then).
QByteArray MapFontFile(const QString& family);

}  // namespace trelk
