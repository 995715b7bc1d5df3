/*
 * Keeps the widget exactly as large as its one line of text: a new caption, font or designed
 * position leads to AutoSize, which measures the text and moves the edge that is not held.
 * Painting then only has to fill the widget's own rectangle.
 */
#include "Label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include "Colors.h"

namespace trelk {

TLabel::TLabel(QWidget* parent) : QWidget(parent), TextColor(clWindowText()) {
  setFocusPolicy(Qt::NoFocus);
}

void TLabel::SetBounds(const QRect& designed) {
  setGeometry(designed);
  AutoSize();
}

void TLabel::SetAlignment(Justify side) {
  if (side == Side) return;
  // The size already fits the text, so nothing moves now; the side decides which edge the next
  // AutoSize holds.
  Side = side;
  update();
}

void TLabel::SetCaption(const QString& caption) {
  if (caption == Text) return;
  Text = caption;
  AutoSize();
  update();
}

void TLabel::SetFontColor(const QColor& color) {
  if (color == TextColor) return;
  TextColor = color;
  update();
}

QSize TLabel::TextSize() const {
  const QFontMetrics metrics(font());
  return QSize(metrics.horizontalAdvance(Text), metrics.height());
}

void TLabel::AutoSize() {
  const QSize wanted = TextSize();
  if (wanted == size()) return;
  QRect bounds = geometry();
  if (Side == Justify::Right) {
    // Not QRect::right(), which is one less. With x 10, width 50 and a wanted width of 30, right
    // is 60 and the new x is 30.
    const int right = bounds.x() + bounds.width();
    bounds.setRect(right - wanted.width(), bounds.y(), wanted.width(), wanted.height());
  } else {
    bounds.setSize(wanted);
  }
  setGeometry(bounds);
}

void TLabel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) AutoSize();
  QWidget::changeEvent(event);
}

void TLabel::paintEvent(QPaintEvent*) {
  if (Text.isEmpty()) return;
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(TextColor);
  const Qt::Alignment side = Side == Justify::Right ? Qt::AlignRight : Qt::AlignLeft;
  painter.drawText(rect(), side | Qt::AlignTop | Qt::TextSingleLine, Text);
}

}  // namespace trelk
