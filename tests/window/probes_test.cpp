// The window's pixels at the points the shared layout fixes (view/Probes.h),
// in each line state: the same points the Win32 window is checked at under
// Wine, so both windows are held to one table.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <cstdlib>
#include <string>

#include "Colors.h"
#include "Picture.h"
#include "Probes.h"
#include "support/LinkAnswers.h"
#include "support/UnitWindow.h"

namespace trelk {
namespace {

using test::kGenerousMs;
using test::PumpUntil;

using Answers = test::LinkAnswers;

class ProbesTest : public test::UnitWindowTest {
 protected:
  // Every probe of the picture against the window's pixels; the failures, one
  // per line.
  std::string Mismatches(const view::Picture& picture) {
    const QImage shot = Form->grab().toImage();
    std::string out;
    for (const view::Probe& p : view::ProbesOf(picture)) {
      const QColor want = ToQColor(p.Expected);
      const QColor got = shot.pixelColor(p.X, p.Y);
      if (got.rgb() != want.rgb()) {
        out += p.What + " at " + std::to_string(p.X) + "," + std::to_string(p.Y) + ": " +
               got.name().toStdString() + " not " + want.name().toStdString() + "\n";
      }
    }
    return out;
  }
  bool ShowsPicture(const view::Picture& picture) { return Mismatches(picture).empty(); }

  // The manual's pictures of the window (scripts/window-shots.sh): taken once
  // the pixels match the state, into the folder TRELK_WINDOW_SHOTS names.
  void Photograph(const char* name) {
    const char* folder = std::getenv("TRELK_WINDOW_SHOTS");
    if (folder == nullptr) return;
    const QString file = QString::fromUtf8(folder) + "/" + QString::fromUtf8(name);
    EXPECT_TRUE(Form->grab().save(file, "PNG")) << file.toStdString();
  }
};

TEST_F(ProbesTest, PortFailure) {
  Form = std::make_unique<TFormMain>();
  ASSERT_TRUE(test::ShowAndWait(*Form));
  const view::Picture want = view::Decide(Answers{false, false, "", ""}, 0);
  ASSERT_TRUE(PumpUntil([&] { return ShowsPicture(want); })) << Mismatches(want);
  Photograph("window-port-failure.png");
}

TEST_F(ProbesTest, NormalUnderEachModelThenLinkDown) {
  StartUnit(Unit, "10100001");
  ShowNormal();
  for (int model : {0, 1, 2}) {
    SCOPED_TRACE(model);
    Form->ComboBoxType->setCurrentIndex(model);
    Form->ComboBoxTypeChange();
    // Output 2 on from the output model on; the mixed model shows it too.
    if (model == 1) test::Click(Form->ShapeDO2, Qt::LeftButton);
    const view::Picture want =
        view::Decide(Answers{true, false, "10100001", model == 0 ? "00000000" : "01000000"}, model);
    EXPECT_TRUE(PumpUntil([&] { return ShowsPicture(want); })) << Mismatches(want);
  }
  if (!HasFailure()) Photograph("window-normal.png");
  Unit.SetMode(sim::Mode::Silent);
  const view::Picture down = view::Decide(Answers{true, true, "", ""}, 2);
  ASSERT_TRUE(PumpUntil([&] { return ShowsPicture(down); }, 2 * kGenerousMs)) << Mismatches(down);
  Photograph("window-link-down.png");
}

}  // namespace
}  // namespace trelk
