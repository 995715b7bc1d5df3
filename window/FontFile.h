#pragma once
// A font family's file, mapped for the program's whole life without
// read-ahead, so only the pages the font engine touches are resident.

#include <QByteArray>
#include <QString>

#include <string>

namespace trelk {

// The bytes of the file the system's font list has for the family, held
// read-only and never let go; empty when no such file is found, when the
// toolkit opens that file anyway for its default font, or when mapping is
// not done on this platform (the system's own font loading stays then).
QByteArray MapFontFile(const QString& family);

// The face MapFontFile last gave, for the tests and whoever looks into the
// window's memory: its file; empty when none was mapped.
struct FontFileHold {
  std::string Path;
};
FontFileHold MappedFontFileHold();

}  // namespace trelk
