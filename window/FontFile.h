#pragma once
// A font family's file, read into memory the program keeps for its whole
// life a page at a time as the font engine touches it (posix/LazyFile.h).

#include <QByteArray>
#include <QString>

#include <string>

namespace trelk {

// The bytes of the file the system's font list has for the family, held
// read-only and never let go; empty when no such file is found, when the
// toolkit opens that file anyway for its default font, or when mapping is
// not done on this platform (the system's own font loading stays then).
QByteArray MapFontFile(const QString& family);

// How the face MapFontFile last gave is held, for the tests and whoever
// looks into the window's memory: its file, and "userfaultfd" (read a page
// at a time into memory of the program's own, posix/LazyFile.h) or
// "mapping" (the file mapped); both empty when none was.
struct FontFileHold {
  std::string Path;
  std::string How;
};
FontFileHold MappedFontFileHold();

}  // namespace trelk
