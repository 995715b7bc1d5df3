/*
 * Builds the window's controls from layout tables and turns the link's events into a chart that
 * can be scrolled, zoomed and saved. A refresh pulls from Ring into Events, makes a frame from
 * Events and Chart, and hands it to ChartArea. Buttons, keys and the wheel change Chart and then
 * refresh, so their effect shows without waiting for a tick. Show, hide and window state events
 * meet in StartOrStop, which runs Timer only while there is something to see. A CSV or VCD file
 * takes its span from the frame ChartArea holds.
 */
#include "HistoryWindow.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include "Colors.h"
#include "EventRing.h"
#include "Export.h"
#include "Fonts.h"
#include "Frame.h"
#include "HistoryChart.h"
#include "Label.h"
#include "Layout.h"
#include "Version.h"
#include "WallClock.h"

namespace trelk {

namespace {

QRect ToRect(const history::Box& b) { return QRect(b.Left, b.Top, b.Width, b.Height); }

int64_t Now() { return MonoNowUs(); }

}  // namespace

HistoryWindow::HistoryWindow(const EventRing& ring, std::function<int32_t()> model,
                             std::function<std::string()> port, QWidget* parent)
    : QWidget(parent, Qt::Window),
      Ring(ring),
      Model(std::move(model)),
      Port(std::move(port)),
      Events(ring.Capacity(), [] {
        // Both clocks come from one stamp, so their difference is the offset from monotonic to
        // wall time: wall 10,000 and monotonic 2,000 give 8,000.
        const EventTime now = StampNow();
        return now.WallUs - now.MonoUs;
      }()) {
  setObjectName(FromUtf8(history::kHistoryName));
  setWindowTitle(FromUtf8(history::kHistoryCaption));
  resize(history::kHistoryWidth, history::kHistoryHeight);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, ToQColor(view::kFormColour));
  pal.setColor(QPalette::WindowText, ToQColor(view::kFormFontColour));
  setPalette(pal);
  setAutoFillBackground(true);
  setFont(MakeFont(kFontPGothic, view::kFormFont.Px));

  for (size_t i = 0; i < history::kButtons.size(); ++i) {
    const history::HistoryButton& item = history::kButtons[i];
    auto* button = new QPushButton(FromUtf8(item.Text), this);
    button->setObjectName(FromUtf8(item.Name));
    button->setToolTip(FromUtf8(item.Tip));
    button->setGeometry(ToRect(item.Bounds));
    button->setAutoDefault(false);
    // The keys of the window stay with it, not with the last button pressed.
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QPushButton::clicked, this, [this, which = item.Which] { Pressed(which); });
    // SaveAs looks a button up by its enum value, so kButtons must keep the order of
    // history::Button.
    Buttons[i] = button;
  }
  SpanLabel = new TLabel(this);
  SpanLabel->setObjectName(QStringLiteral("LabelSpan"));
  // Only the position lasts: the label takes its size from its text, and as it is left-justified
  // the left edge stays.
  SpanLabel->SetBounds(ToRect(history::kSpanLabel));

  ChartArea = new HistoryChart(this);
  ChartArea->setGeometry(ToRect(history::kChartBounds));
  connect(ChartArea, &HistoryChart::Wheel, this, [this](int notches, bool zoom) {
    if (zoom) {
      Zoom(notches);
    } else {
      // The sign turns: one notch up the positive way scrolls by -1, as the Back button does,
      // while for zoom a positive notch zooms in.
      Scroll(-notches);
    }
  });

  Timer = new QTimer(this);
  Timer->setObjectName(QStringLiteral("TimerHistory"));
  Timer->setInterval(view::kTimerIntervalMs);
  connect(Timer, &QTimer::timeout, this, &HistoryWindow::Refresh);
  // The window itself must be able to hold the focus, or keyPressEvent would get no keys.
  setFocusPolicy(Qt::StrongFocus);
}

HistoryWindow::~HistoryWindow() { Timer->stop(); }

void HistoryWindow::Refresh() {
  // Pulled before the frame is made, so new events show in this refresh and not in the next.
  Events.Pull(Ring);
  history::Frame next = history::MakeFrame(Events, Model(), Chart, Now(), WallClockAt);
  // Has to read SpanText before the frame is moved into the chart.
  SpanLabel->SetCaption(FromUtf8(next.SpanText));
  ChartArea->Show(std::move(next));
}

void HistoryWindow::StartOrStop() {
  // A minimised window still counts as visible in Qt, so both are asked.
  const bool seen = isVisible() && !isMinimized();
  // Checking the timer's state makes repeated calls harmless, as when a show and a state change
  // arrive together. The refresh comes first because the timer's first tick is a whole interval
  // away.
  if (seen && !Timer->isActive()) {
    Refresh();
    Timer->start();
  } else if (!seen && Timer->isActive()) {
    Timer->stop();
  }
}

void HistoryWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  StartOrStop();
}

void HistoryWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  StartOrStop();
}

void HistoryWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Minimising need not bring a hide event, so the state change is watched as well.
  if (event->type() == QEvent::WindowStateChange) StartOrStop();
}

void HistoryWindow::Scroll(int quarters) {
  Chart.Scroll(Now(), quarters);
  Refresh();
}

void HistoryWindow::Zoom(int steps) {
  // At most one of the two loops runs: 3 zooms in three times, -2 zooms out twice, and 0 only
  // refreshes.
  for (; steps > 0; --steps) Chart.ZoomIn(Now());
  for (; steps < 0; ++steps) Chart.ZoomOut(Now());
  Refresh();
}

void HistoryWindow::Pressed(history::Button which) {
  switch (which) {
    case history::Button::Back: Scroll(-1); break;
    case history::Button::Forward: Scroll(1); break;
    case history::Button::ZoomIn: Zoom(1); break;
    case history::Button::ZoomOut: Zoom(-1); break;
    case history::Button::Present:
      Chart.Follow();
      Refresh();
      break;
    case history::Button::SaveCsv:
    case history::Button::SaveVcd:
    case history::Button::SavePng: SaveAs(which); break;
  }
}

void HistoryWindow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left: Scroll(-1); break;
    case Qt::Key_Right: Scroll(1); break;
    case Qt::Key_Plus:
    case Qt::Key_Up: Zoom(1); break;
    case Qt::Key_Minus:
    case Qt::Key_Down: Zoom(-1); break;
    case Qt::Key_End:
      Chart.Follow();
      Refresh();
      break;
    // Returns before the accept below, so that a key not used here stays ignored and can go on to
    // a parent.
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

void HistoryWindow::SaveAs(history::Button which) {
  const char* suffix = which == history::Button::SaveCsv   ? "csv"
                       : which == history::Button::SaveVcd ? "vcd"
                                                           : "png";
  // The three values go in with one arg call, so a percent sign in the port's label is not taken
  // for a place marker. For COM1 and CSV the name is trelk-COM1-, the time, then .csv.
  const QString name = QStringLiteral("trelk-%1-%2.%3")
                           .arg(FromUtf8(Port()),
                                QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")),
                                QString::fromLatin1(suffix));
  const QString path = QFileDialog::getSaveFileName(
      this, Buttons[static_cast<size_t>(which)]->text(), name,
      QStringLiteral("%1 (*.%2)").arg(QString::fromLatin1(suffix).toUpper(), QString::fromLatin1(suffix)));
  // An empty path means the operator cancelled, which is no error and gets no message.
  if (path.isEmpty()) return;
  QString error;
  const bool saved = which == history::Button::SavePng
                         ? SavePng(path, error)
                         : SaveSpan(which == history::Button::SaveCsv ? RecordFormat::Csv : RecordFormat::Vcd,
                                    path, error);
  if (!saved) QMessageBox::warning(this, FromUtf8(history::kHistoryCaption), error);
}

bool HistoryWindow::SaveSpan(RecordFormat format, const QString& path, QString& error) {
  // What the operator sees: the span and the model of the last refresh.
  const history::Span span = ChartArea->Shown().Shown;
  const std::string text = history::SpanFile(format, Events, Model(), span, Port(),
                                             std::string("trelk-check ") + kVersion, WallClockAt);
  QFile file(path);
  // Opened without the Text flag, so line ends go out as SpanFile made them. A failed write
  // returns -1 and a short one fewer bytes, and both fail the comparison. The flush is part of the
  // test because QFile buffers: a full disk may show only there.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
      !file.flush()) {
    error = QStringLiteral("%1 に保存できませんでした：%2").arg(path, file.errorString());
    return false;
  }
  return true;
}

bool HistoryWindow::SavePng(const QString& path, QString& error) {
  // The format is named, so the image is a PNG whatever suffix the operator typed.
  if (!ChartArea->grab().save(path, "PNG")) {
    error = QStringLiteral("%1 に保存できませんでした。").arg(path);
    return false;
  }
  return true;
}

}  // namespace trelk
