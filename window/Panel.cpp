/*
 * Paints a filled rectangle, its bevel and a centred caption from three stored values. The setters
 * store a changed value and ask for a repaint, and paintEvent draws back to front, so the bevel
 * lies over the fill.
 */
#include "Panel.h"

#include <QPainter>
#include <QPalette>

#include "Colors.h"

namespace trelk {

namespace {
constexpr int kBevelWidth = 1;
}  // namespace

TPanel::TPanel(QWidget* parent)
    : QWidget(parent), Background(clBtnFace()), TextColor(clWindowText()) {
  setFocusPolicy(Qt::NoFocus);
}

void TPanel::SetColor(const QColor& color) {
  if (color == Background) return;
  Background = color;
  update();
}

void TPanel::SetFontColor(const QColor& color) {
  if (color == TextColor) return;
  TextColor = color;
  // The font colour shows only in the caption; without one it is just kept for the next paint that
  // has text.
  if (!Text.isEmpty()) update();
}

void TPanel::SetCaption(const QString& caption) {
  if (caption == Text) return;
  Text = caption;
  update();
}

int TPanel::BevelWidth() const { return kBevelWidth; }

void TPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect all = rect();
  painter.fillRect(all, Background);

  // Lowered: shadow on the top and left edges, light on the bottom and right.
  const QPalette& pal = palette();
  for (int i = 0; i < kBevelWidth; ++i) {
    const QRect edge = all.adjusted(i, i, -i, -i);
    painter.setPen(pal.color(QPalette::Dark));
    painter.drawLine(edge.topLeft(), edge.topRight());
    painter.drawLine(edge.topLeft(), edge.bottomLeft());
    painter.setPen(pal.color(QPalette::Light));
    // Drawn after the dark lines, so the light colour takes the two corners they share, bottom
    // left and top right.
    painter.drawLine(edge.bottomLeft(), edge.bottomRight());
    painter.drawLine(edge.topRight(), edge.bottomRight());
  }

  if (Text.isEmpty()) return;
  painter.setFont(font());
  painter.setPen(TextColor);
  // Keeps the text off the bevel: a 40 by 20 panel leaves it 38 by 18.
  painter.drawText(all.adjusted(kBevelWidth, kBevelWidth, -kBevelWidth, -kBevelWidth),
                   Qt::AlignCenter | Qt::TextSingleLine, Text);
}

}  // namespace trelk
