// The floor for the tool's memory and start-up figures: a Qt 6 window of the
// same size showing Japanese text, and nothing else.

#include <QApplication>
#include <QLabel>
#include <QPalette>

namespace {
constexpr int kWidth = 402;   // as the tool's window
constexpr int kHeight = 409;
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel window(QStringLiteral("正常 ポートオープン異常 接続断"));
  window.setWindowTitle(QStringLiteral("動作確認ツール"));
  window.setAlignment(Qt::AlignCenter);
  // Yellow like the tool's line-state panel, so the benchmark sees it painted.
  QPalette pal = window.palette();
  pal.setColor(QPalette::Window, QColor(255, 255, 0));
  window.setPalette(pal);
  window.setAutoFillBackground(true);
  window.resize(kWidth, kHeight);
  window.show();
  return QApplication::exec();
}
