/*
 * Reads the system colours from the application's palette at each call, so none is kept.
 */
#include "Colors.h"

#include <QGuiApplication>
#include <QPalette>

namespace trelk {

QColor clBtnFace() { return QGuiApplication::palette().color(QPalette::Button); }

QColor clWindowText() { return QGuiApplication::palette().color(QPalette::WindowText); }

QColor ToQColor(view::Colour colour) {
  if (!view::IsSystemColour(colour)) return PlainColour(colour);
  switch (view::SystemColourIndex(colour)) {
    case view::kSysBtnFace: return clBtnFace();
    case view::kSysWindowText: return clWindowText();
    default: break;
  }
  // A system colour with no case above gets the window text colour.
  return clWindowText();
}

}  // namespace trelk
