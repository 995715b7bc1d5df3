#pragma once
// The window's named colours as Qt colours, mapped from the shared ones
// (view/Colour.h). The plain ones are fixed values; the two system colours
// follow the palette the application runs with.

#include <QColor>

#include "Colour.h"

namespace trelk {

// A plain colour as it is; a system colour from the application's palette.
QColor ToQColor(view::Colour colour);

inline QColor PlainColour(view::Colour c) {
  return QColor(view::RedOf(c), view::GreenOf(c), view::BlueOf(c));
}

inline const QColor clYellow = PlainColour(view::clYellow);
inline const QColor clRed = PlainColour(view::clRed);
inline const QColor clSkyBlue = PlainColour(view::clSkyBlue);
inline const QColor clBlue = PlainColour(view::clBlue);
inline const QColor clLime = PlainColour(view::clLime);
inline const QColor clGreen = PlainColour(view::clGreen);
inline const QColor clFuchsia = PlainColour(view::clFuchsia);
inline const QColor clGray = PlainColour(view::clGray);
inline const QColor clBlack = PlainColour(view::clBlack);

// Button face: the window's and the panels' background.
QColor clBtnFace();
// Window text: the default colour of every caption.
QColor clWindowText();

}  // namespace trelk
