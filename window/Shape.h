#pragma once
// A lamp: a circle or a rounded square, the largest that fits the control,
// centred, filled with the brush colour and outlined 1 px black.

#include <QColor>
#include <QWidget>

class QMouseEvent;
class QPaintEvent;

namespace trelk {

class TShape : public QWidget {
  Q_OBJECT

 public:
  enum class ShapeType { Circle, RoundSquare };

  explicit TShape(QWidget* parent = nullptr);

  ShapeType Shape() const { return Kind; }
  void SetShape(ShapeType kind);

  QColor BrushColor() const { return Brush; }
  // A colour that is already shown changes nothing and repaints nothing.
  void SetBrushColor(const QColor& color);

  QColor PenColor() const;
  int PenWidth() const;

  // Free for the owner; tells like controls apart in a shared handler.
  int Tag() const { return TagValue; }
  void SetTag(int tag) { TagValue = tag; }

  // The square, in the control's coordinates, that the figure fills
  // outline included.
  QRect FigureRect() const;

 signals:
  // Every press of any button, with the keys held and where it hit.
  void MouseDown(trelk::TShape* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                 int X, int Y);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  ShapeType Kind = ShapeType::RoundSquare;
  QColor Brush;
  int TagValue = 0;
};

}  // namespace trelk
