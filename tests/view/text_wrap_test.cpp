// Wrapping the tooltips' texts to a width in columns: the width classes, the
// break rules as a table, and every reason the window can show kept whole
// and within the width.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FailureText.h"
#include "LineReport.h"
#include "TextWrap.h"

namespace trelk {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::string WithoutLineEnds(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  return text;
}

// Columns a line shows: trailing spaces show nothing.
int ShownColumns(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return TextColumns(line);
}

TEST(TextWrapTest, WidthClasses) {
  struct Case {
    char32_t c;
    int columns;
  };
  const Case cases[] = {
      {U'A', 1},  {U' ', 1},  {U'~', 1},  {U'é', 1},   // ASCII and Latin
      {U'あ', 2}, {U'ア', 2}, {U'漢', 2}, {U'　', 2},  // kana, kanji, ideographic space
      {U'（', 2}, {U'、', 2}, {U'。', 2}, {U'！', 2},  // full-width punctuation
      {U'ｱ', 1},  {U'ﾞ', 1},                           // half-width katakana
      {U'→', 2},  {U'…', 2},                           // drawn full-width by Japanese fonts
      {U'한', 2}, {U'\U00020B9F', 2},                  // Hangul, CJK extension B
  };
  for (const Case& c : cases) EXPECT_EQ(CharColumns(c.c), c.columns) << static_cast<long>(c.c);
  EXPECT_EQ(TextColumns("abc"), 3);
  EXPECT_EQ(TextColumns("COM3 → /dev/ttyUSB0"), 20);
  EXPECT_EQ(TextColumns("使用中です。"), 12);
  EXPECT_EQ(TextColumns("\xff\xfe" "a"), 3);  // bytes that start no character: one each
  EXPECT_EQ(TextColumns("\xe3\x81"), 2);       // a character cut short
}

TEST(TextWrapTest, BreakRules) {
  struct Case {
    const char* what;
    const char* text;
    int columns;
    const char* wrapped;
  };
  const Case cases[] = {
      {"fits", "あいう abc", 20, "あいう abc"},
      {"at a space, kept at the line's end", "aaa bbb ccc", 6, "aaa \nbbb \nccc"},
      {"full at a space", "aaaa bbbb", 4, "aaaa \nbbbb"},
      {"between full-width characters", "あいうえお", 4, "あい\nうえ\nお"},
      {"never before 。", "あいう。", 6, "あい\nう。"},
      {"never before 、 or ）", "あ（い）、う", 8, "あ\n（い）、\nう"},
      {"never after （", "ああ（いう", 6, "ああ\n（いう"},
      {"a word stays whole", "は /dev/ttyUSB0 を", 14, "は \n/dev/ttyUSB0 \nを"},
      {"between ASCII and kana", "COM3を", 5, "COM3\nを"},
      {"a word wider than a line is cut", "/dev/serial/by-id/usb", 8, "/dev/ser\nial/by-i\nd/usb"},
      {"where the line is full", "は /dev/serial/by-id", 8, "は /dev/\nserial/b\ny-id"},
      {"a line end of the text stays", "ab\ncd ef", 4, "ab\ncd \nef"},
      {"no width: unchanged", "あいうえお", 1, "あいうえお"},
      {"empty", "", 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WrapToColumns(c.text, c.columns), c.wrapped);
  }
}

// A font whose ASCII half is wider than half its kana: each class by its own
// width, so a line of either kind comes near the width and none goes over.
TEST(TextWrapTest, EachClassByItsOwnWidth) {
  struct Case {
    const char* text;
    int width;
    const char* wrapped;
  };
  // ASCII 7 px, full-width 12 px.
  const Case cases[] = {
      {"abcdefghij", 50, "abcdefg\nhij"},
      {"あいうえおかきく", 50, "あいうえ\nおかきく"},
      {"ab あいう", 50, "ab あい\nう"},
      {"あいう", 11, "あいう"},  // narrower than one character: unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WrapToWidth(c.text, c.width, 7, 12), c.wrapped);
  }
}

void Copy(char* to, size_t size, const char* from) {
  std::strncpy(to, from, size - 1);
  to[size - 1] = '\0';
}

// Every reason the window can show, with a long device path and holder:
// each line within the width, none opening with closing punctuation or a
// space, and nothing lost.
TEST(TextWrapTest, EveryReasonFitsAndStaysWhole) {
  const FailureCause causes[] = {
      FailureCause::NoDevice,     FailureCause::AliasGone,       FailureCause::NoUart,
      FailureCause::Permission,   FailureCause::InUse,           FailureCause::NotATerminal,
      FailureCause::SettingsRefused, FailureCause::Other,
  };
  std::vector<std::string> texts;
  for (const FailureCause cause : causes) {
    for (const char* command : {"minicom", "ModemManager", "brltty"}) {
      OpenFailure f;
      f.Cause = cause;
      f.Step = OpenStep::OpenDevice;
      f.Errno = 5;
      Copy(f.Device, sizeof f.Device, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
      f.HolderPid = 123456;
      Copy(f.HolderCommand, sizeof f.HolderCommand, command);
      texts.push_back(PortFailureNote(f));
      texts.push_back(LinkDownNote(f));
    }
  }
  texts.push_back(LinkDownNote(OpenFailure{}));
  for (const int columns : {24, 40, 64}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      const std::string wrapped = WrapToColumns(text, columns);
      EXPECT_EQ(WithoutLineEnds(wrapped), text);
      const std::vector<std::string> lines = Lines(wrapped);
      for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(ShownColumns(lines[i]), columns) << lines[i];
        if (i == 0) {
          continue;
        }
        EXPECT_FALSE(lines[i].empty());
        for (const char* closing : {"。", "、", "）", " "}) {
          EXPECT_NE(lines[i].rfind(closing, 0), 0u) << lines[i];
        }
        EXPECT_FALSE(lines[i - 1].size() >= 3 && lines[i - 1].substr(lines[i - 1].size() - 3) == "（")
            << lines[i - 1];
      }
    }
  }
}

}  // namespace
}  // namespace trelk
