#pragma once
// The named colours of the window. The plain ones are fixed values; the two
// system colours follow the palette the application runs with.

#include <QColor>

namespace trelk {

inline const QColor clYellow{255, 255, 0};
inline const QColor clRed{255, 0, 0};
inline const QColor clSkyBlue{166, 202, 240};
inline const QColor clBlue{0, 0, 255};
inline const QColor clLime{0, 255, 0};
inline const QColor clGreen{0, 128, 0};
inline const QColor clFuchsia{255, 0, 255};
inline const QColor clGray{128, 128, 128};
inline const QColor clBlack{0, 0, 0};

// Button face: the window's and the panels' background.
QColor clBtnFace();
// Window text: the default colour of every caption.
QColor clWindowText();

}  // namespace trelk
