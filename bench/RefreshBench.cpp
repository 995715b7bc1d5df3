/*
 * Shows the main window against a simulated unit and finds out what RefreshView costs while the
 * display stays the same, and whether it causes paints. MeasureRefresh waits for the normal
 * caption, takes its runs, and then moves the link to a port that does not exist to time the fault
 * display. That step must stay last, since the runs need the normal display. RefreshRows turns the
 * result into table rows, and an error reaches the table as a note.
 */
#include "PortNaming.h"
#include "RefreshBench.h"

#include <cstdio>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>

#include "AppHost.h"
#include "Proc.h"
#include "TempDir.h"
#include "RsCom.h"
#include "SimUnit.h"
#include "Stats.h"
#include "ThreadCom.h"
#include "UnitMain.h"
#include "Targets.h"

namespace trelk::bench {

namespace {

constexpr int kComNo = 1;
constexpr int kNoSuchCom = 20;  // nothing is published under this number
constexpr int kModels = 3;
constexpr int kCallsPerBatch = 20000;
constexpr int kBatches = 5;
constexpr int kSteadyRefreshes = 100;
constexpr int kSettleMs = 300;
constexpr int kAfterMs = 100;
constexpr int kNormalWaitMs = 5000;
constexpr char kInputs[] = "10100101";
const QString kNormalCaption = QStringLiteral("正常");
const QString kPortFaultCaption = QStringLiteral("ポートオープン異常");

class PaintCounter : public QObject {
 public:
  int Count = 0;

 protected:
  // Returning false passes the event on, so counting leaves the painting itself as it was.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Count;
    return false;
  }
};

// No event loop runs between the calls, so paints they schedule are not part of the time. The
// median of five batches of 20000 calls keeps one disturbed batch from moving the figure.
double MicrosPerCall(TFormMain& form) {
  std::vector<double> batches;
  for (int b = 0; b < kBatches; ++b) {
    const SteadyTime start = Now();
    for (int i = 0; i < kCallsPerBatch; ++i) form.RefreshView();
    batches.push_back(MicrosBetween(start, Now()) / kCallsPerBatch);
  }
  return Median(batches);
}

// The model as the operator picks it, then the paints that this causes.
void SelectModel(TFormMain& form, int model) {
  form.ComboBoxType->setCurrentIndex(model);
  form.ComboBoxTypeChange();
  form.TypeNo = model;  // the same as the handler's; kept should it lag behind
  form.RefreshView();
  Pump(kAfterMs);
}

}  // namespace

RefreshResult MeasureRefresh(int runs) {
  RefreshResult result;
  EnsureApplication();
  test::TempDir dir;
  SetSerialDeviceDir(dir.path().c_str());
  sim::SimUnit unit;
  unit.SetInputs(kInputs);
  if (!unit.Start(dir.path(), kComNo)) {
    result.Error = "the simulated unit did not start";
    SetSerialDeviceDir(nullptr);
    return result;
  }
  {
    // The form lives in this block so that it is gone before the unit stops and the device
    // directory is reset.
    TFormMain form;
    if (!ShowExposed(form)) result.Error = "the window was never exposed";
    if (result.Error.empty() &&
        !PumpUntil([&] { return form.PanelCom->Caption() == kNormalCaption; }, kNormalWaitMs)) {
      result.Error = "the display never showed \"正常\" (RefreshView not driving it yet?)";
    }
    PaintCounter paints;
    form.installEventFilter(&paints);
    // Each widget gets its own paint events, so a filter on the form alone would miss those of its
    // children.
    for (QWidget* child : form.findChildren<QWidget*>()) child->installEventFilter(&paints);

    for (int r = 0; r < runs && result.Error.empty(); ++r) {
      RefreshRun run;
      for (int model = 0; model < kModels; ++model) {
        SelectModel(form, model);
        run.PerModel.push_back(MicrosPerCall(form));
      }
      run.WorstMicrosPerCall = *std::max_element(run.PerModel.begin(), run.PerModel.end());

      // Steady: the unit repeats the same line, the timer keeps ticking.
      SelectModel(form, 0);
      Pump(kSettleMs);
      // Zeroed once the paints of the model change have had time to run, so they do not count as
      // steady ones.
      paints.Count = 0;
      for (int i = 0; i < kSteadyRefreshes; ++i) {
        form.RefreshView();
        // Paints are delivered after each call; left to pile up, Qt would merge many update
        // requests into one event and hide repeats.
        QCoreApplication::processEvents();
      }
      Pump(kAfterMs);
      run.SteadyPaints = paints.Count;

      // Control: a refresh that does change lamps must show up as paints, or
      // the zero above would prove nothing.
      paints.Count = 0;
      SelectModel(form, 1);
      run.ControlPaints = paints.Count;
      SelectModel(form, 0);
      result.Runs.push_back(run);
    }

    // The port-failure display: every lamp grey, no state queried.
    if (result.Error.empty()) {
      form.TimerCom->stop();
      form.Com->ChangePort(kNoSuchCom);
      // A timeout is not an error here: the caption test below decides, and without the fault
      // caption FailedMicrosPerCall stays 0.
      PumpUntil([&] { return form.Com->CurrentState() == kStateFailed; }, kNormalWaitMs);
      form.RefreshView();
      Pump(kAfterMs);
      if (form.PanelCom->Caption() == kPortFaultCaption) {
        const double failed = MicrosPerCall(form);
        // The fault display is timed once and the figure copied to every run, so its row shows no
        // spread.
        for (RefreshRun& run : result.Runs) run.FailedMicrosPerCall = failed;
      }
    }
  }
  unit.Stop();
  SetSerialDeviceDir(nullptr);
  return result;
}

Rows RefreshRows(const Plan& plan) {
  Row cost("RefreshView per call, steady normal display (dearest model)", "µs");
  cost.Target = kRefreshUs;
  Row paints("Paint events from 100 steady refreshes", "events");
  paints.Target = kSteadyPaints;
  paints.AtMost = true;
  Row failed("RefreshView per call, steady port-failure display", "µs");
  failed.HasTarget = false;
  const RefreshResult result = MeasureRefresh(plan.Runs);
  if (!result.Error.empty()) {
    // One error voids all three rows, but the note goes to the first so it prints once.
    cost.Valid = paints.Valid = failed.Valid = false;
    cost.Note = result.Error;
  }
  for (size_t r = 0; r < result.Runs.size(); ++r) {
    const RefreshRun& run = result.Runs[r];
    cost.Runs.push_back(run.WorstMicrosPerCall);
    paints.Runs.push_back(run.SteadyPaints);
    if (run.FailedMicrosPerCall > 0) failed.Runs.push_back(run.FailedMicrosPerCall);
    std::fprintf(stderr,
                 "  refresh run %zu: %.3f / %.3f / %.3f µs per call (models 0/1/2), %d paints from "
                 "100 steady refreshes, %d from one changing refresh (control)\n",
                 r + 1, run.PerModel[0], run.PerModel[1], run.PerModel[2], run.SteadyPaints,
                 run.ControlPaints);
    // One run without control paints voids the row, even if other runs saw some.
    if (run.ControlPaints == 0) {
      paints.Valid = false;
      paints.Note = "the control refresh painted nothing: paint events are not observable here";
    }
  }
  if (failed.Runs.empty()) failed.Valid = false;
  return {cost, failed, paints};
}

}  // namespace trelk::bench
