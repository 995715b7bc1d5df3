#include "Colors.h"

#include <QGuiApplication>
#include <QPalette>

namespace trelk {

QColor clBtnFace() { return QGuiApplication::palette().color(QPalette::Button); }

QColor clWindowText() { return QGuiApplication::palette().color(QPalette::WindowText); }

}  // namespace trelk
