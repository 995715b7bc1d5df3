// The window drawn under the offscreen platform: lamps, panel and Japanese
// captions really reach the pixels, in the IPA fonts that stand in for the
// window's families.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QImage>
#include <QRawFont>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "FontFile.h"
#include "UnitMain.h"
#include "support/DeviceDir.h"
#include "support/TestApp.h"

namespace trelk {
namespace {

const QColor kGray(128, 128, 128);
const QColor kYellow(255, 255, 0);
const QColor kBlack(0, 0, 0);

// From the layout: panels' places, lamps' left edges, lamp size 37 x 29 at 32.
const QPoint kPanelDi(16, 156);
const QPoint kPanelDo(16, 288);
const int kLampLeft[8] = {310, 270, 230, 190, 140, 100, 60, 20};

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TestApp();
    Form = std::make_unique<TFormMain>();
    ASSERT_TRUE(test::ShowAndWait(*Form));
    Picture = Form->grab().toImage();
    ASSERT_EQ(Picture.size(), QSize(402, 409) * Picture.devicePixelRatio());
  }
  QColor At(int x, int y) const { return Picture.pixelColor(x, y); }

  test::PrivateDeviceDir Devices;
  std::unique_ptr<TFormMain> Form;
  QImage Picture;
};

TEST_F(RenderTest, LampRowsAreGreyCirclesAndRoundedSquares) {
  for (int ch = 1; ch <= 8; ++ch) {
    SCOPED_TRACE(ch);
    for (const QPoint panel : {kPanelDi, kPanelDo}) {
      const int left = panel.x() + kLampLeft[ch - 1];
      const int top = panel.y() + 32;
      EXPECT_EQ(At(left + 18, top + 14), kGray);      // centre
      EXPECT_EQ(At(left + 4, top + 14), kBlack);      // left outline of the figure
      EXPECT_EQ(At(left + 32, top + 14), kBlack);     // right outline
      EXPECT_NE(At(left + 2, top + 14), kGray);       // beside the figure: the panel
    }
    // Circles leave the corner of their square bare, rounded squares fill it.
    const int left = kLampLeft[ch - 1] + 7;
    const int top = 32 + 3;
    EXPECT_NE(At(kPanelDi.x() + left, kPanelDi.y() + top), kGray);
    EXPECT_EQ(At(kPanelDo.x() + left, kPanelDo.y() + top), kGray);
  }
}

TEST_F(RenderTest, LineStatePanelIsYellowInsideItsBevel) {
  const QColor face = QApplication::palette().color(QPalette::Button);
  EXPECT_EQ(At(16 + 184, 73 + 14), kYellow);
  EXPECT_EQ(At(16 + 2, 73 + 2), kYellow);
  EXPECT_NE(At(16, 73), kYellow);  // the bevel
  EXPECT_EQ(Picture.pixel(395, 60), face.rgb());  // the window around it
}

TEST_F(RenderTest, JapaneseCaptionsDrawInTheIpaFonts) {
  const QRgb background = QApplication::palette().color(QPalette::Button).rgb();
  for (TLabel* label : {Form->Label9, Form->Label18, Form->Label19, Form->Label20, Form->Label21}) {
    SCOPED_TRACE(label->objectName().toStdString());
    // The font resolved to the IPA stand-in, and that very font holds a
    // glyph for every character (no box, no fallback to another font).
    const QFontInfo info(label->font());
    EXPECT_TRUE(info.family() == "IPAPGothic" || info.family() == "IPA Pゴシック")
        << info.family().toStdString();
    EXPECT_EQ(info.pixelSize(), 19);
    const QRawFont raw = QRawFont::fromFont(label->font());
    for (const QChar ch : label->Caption()) EXPECT_TRUE(raw.supportsCharacter(ch)) << int(ch.unicode());

    // Ink in the label's area.
    const QRect area = label->geometry();
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) ink += Picture.pixel(x, y) != background;
    }
    EXPECT_GT(ink, area.width() * area.height() / 10);
  }
  // The window's caption and every selector item have glyphs as well.
  const QRawFont windowFont = QRawFont::fromFont(Form->font());
  for (const QChar ch : Form->windowTitle()) EXPECT_TRUE(windowFont.supportsCharacter(ch));
  const QFontInfo selector(Form->ComboBoxType->font());
  EXPECT_TRUE(selector.family() == "IPAGothic" || selector.family() == "IPAゴシック")
      << selector.family().toStdString();
}

TEST_F(RenderTest, BlueCaptionsAreBlue) {
  // The heading "回線状態": some of its ink is pure blue.
  const QRect area = Form->Label21->geometry();
  int blue = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = At(x, y);
      blue += c.blue() > 200 && c.red() < 60 && c.green() < 60;
    }
  }
  EXPECT_GT(blue, 10);
}

// Every mapping of a font file in this process, by path, with whether the
// kernel was told its reads are random (smaps' VmFlags "rr").
std::multimap<std::string, bool> FontFileMappings() {
  std::multimap<std::string, bool> mappings;
  std::ifstream smaps("/proc/self/smaps");
  std::string fontFile;
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first == "VmFlags:") {
      if (fontFile.empty()) continue;
      bool random = false;
      for (std::string flag; fields >> flag;) random = random || flag == "rr";
      mappings.emplace(fontFile, random);
      fontFile.clear();
    } else if (first.find('-') != std::string::npos && first.back() != ':') {
      // A mapping's first line: range, perms, offset, device, inode, path.
      std::string perms, offset, device, inode, path;
      fields >> perms >> offset >> device >> inode >> path;
      const auto endsWith = [&](std::string_view end) {
        return path.size() > end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
      };
      fontFile = endsWith(".ttf") || endsWith(".otf") || endsWith(".ttc") ? path : std::string();
    }
  }
  return mappings;
}

TEST_F(RenderTest, TheFormFaceIsReadFromOneMappingWithoutReadAhead) {
  // The window is painted, so its faces drew their glyphs. The form's face
  // reads its file through one mapping without read-ahead (a few hundred
  // glyphs must not take megabytes), and no other loader mapped the file
  // again with read-ahead.
  const FontFileHold face = MappedFontFileHold();
  ASSERT_FALSE(face.Path.empty());
  std::map<std::string, std::pair<int, int>> files;  // random, other
  for (const auto& [path, random] : FontFileMappings()) ++(random ? files[path].first : files[path].second);
  const std::pair<int, int> counts = files[face.Path];
  EXPECT_EQ(counts.first, 1) << face.Path;
  EXPECT_EQ(counts.second, 0) << face.Path;
}

}  // namespace
}  // namespace trelk
