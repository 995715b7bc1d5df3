#pragma once
// A panel: a background colour inside a lowered 1 px bevel, with a caption
// centred in its own font and font colour. Takes no keyboard focus.

#include <QColor>
#include <QString>
#include <QWidget>

class QPaintEvent;

namespace trelk {

class TPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TPanel(QWidget* parent = nullptr);

  // Setters given the value already shown change nothing and repaint nothing.
  QColor Color() const { return Background; }
  void SetColor(const QColor& color);

  QColor FontColor() const { return TextColor; }
  void SetFontColor(const QColor& color);

  QString Caption() const { return Text; }
  void SetCaption(const QString& caption);

  // Width of the lowered outer bevel.
  int BevelWidth() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor Background;
  QColor TextColor;
  QString Text;
};

}  // namespace trelk
