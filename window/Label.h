#pragma once
// A caption that sizes itself to its text in its font. It keeps its left
// edge when the text or the font changes, or its right edge when it is
// right-justified. Draws on its parent's background.

#include <QColor>
#include <QString>
#include <QWidget>

class QEvent;
class QPaintEvent;

namespace trelk {

class TLabel : public QWidget {
  Q_OBJECT

 public:
  enum class Justify { Left, Right };

  explicit TLabel(QWidget* parent = nullptr);

  // Places the label as designed, then sizes it to its text: the edge that
  // the justification keeps stays where the designed bounds put it.
  void SetBounds(const QRect& designed);

  Justify Alignment() const { return Side; }
  void SetAlignment(Justify side);

  // Setters given the value already shown change nothing and repaint nothing.
  QString Caption() const { return Text; }
  void SetCaption(const QString& caption);

  QColor FontColor() const { return TextColor; }
  void SetFontColor(const QColor& color);

  // The size the text takes in the label's font.
  QSize TextSize() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void AutoSize();

  Justify Side = Justify::Left;
  QString Text;
  QColor TextColor;
};

}  // namespace trelk
