#include "Shape.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "Colors.h"

namespace trelk {

namespace {
constexpr int kPenWidth = 1;
// Corner radius of a rounded square: an eighth of its side.
constexpr int kCornerDivisor = 8;
}  // namespace

TShape::TShape(QWidget* parent) : QWidget(parent), Brush(Qt::white) {}

void TShape::SetShape(ShapeType kind) {
  if (kind == Kind) return;
  Kind = kind;
  update();
}

void TShape::SetBrushColor(const QColor& color) {
  if (color == Brush) return;
  Brush = color;
  update();
}

QColor TShape::PenColor() const { return clBlack; }

int TShape::PenWidth() const { return kPenWidth; }

QRect TShape::FigureRect() const {
  const int side = std::min(width(), height());
  return QRect((width() - side) / 2, (height() - side) / 2, side, side);
}

void TShape::paintEvent(QPaintEvent*) {
  const QRect figure = FigureRect();
  if (figure.isEmpty()) return;
  QPainter painter(this);
  // Crisp 1 px outline: the rectangle of a non-antialiased 1 px pen covers
  // width + 1 pixels, so the outline lies on the figure's outermost pixels.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(PenColor(), PenWidth()));
  painter.setBrush(Brush);
  const QRect outline = figure.adjusted(0, 0, -PenWidth(), -PenWidth());
  if (Kind == ShapeType::Circle) {
    painter.drawEllipse(outline);
  } else {
    const qreal radius = static_cast<qreal>(figure.width()) / kCornerDivisor;
    painter.drawRoundedRect(outline, radius, radius);
  }
}

void TShape::mousePressEvent(QMouseEvent* event) {
  event->accept();
  const QPoint at = event->position().toPoint();
  emit MouseDown(this, event->button(), event->modifiers(), at.x(), at.y());
}

}  // namespace trelk
