// What trelk-io prints: JSON that stays valid whatever the text holds, and
// the lines of each command.

#include <gtest/gtest.h>

#include "Format.h"
#include "Json.h"
#include "Table.h"

namespace trelk::cli {
namespace {

// JsonString returns the text with its quotes. Each byte that belongs to no valid UTF-8 sequence
// turns into its own U+FFFD, so the two bytes of a cut-short character give two of them and the
// four bytes above U+10FFFF give four. DEL is escaped as well, though JSON would let it pass.
TEST(OutputTest, JsonStringsEscapeEverythingThatNeedsIt) {
  struct Case {
    std::string In;
    std::string Out;
  };
  // The case with a NUL gives its length, 3; built from the bare literal, the string would end
  // after the "a" and the escape would go untested.
  const Case cases[] = {
      {"", "\"\""},
      {"/dev/ttyUSB0", "\"/dev/ttyUSB0\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\r\n\t\b\f", "\"\\r\\n\\t\\b\\f\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"正常", "\"正常\""},                        // valid UTF-8 passes as it is
      {"\xff", "\"\\ufffd\""},                     // not UTF-8 at all
      {"\xe6\xad", "\"\\ufffd\\ufffd\""},          // cut short
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},          // overlong form of '/'
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // four bytes, valid
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Out);
    EXPECT_EQ(JsonString(c.In), c.Out);
  }
}

TEST(OutputTest, JsonObjectsKeepTheirOrderAndTypes) {
  // The inner object is finished to text first and then goes in through AddRaw, which neither
  // quotes nor escapes. The quote in x"y is therefore escaped once, by the inner Add, and not a
  // second time.
  const std::string inner = JsonObject().Add("pid", int64_t{42}).Add("command", "x\"y").Text();
  // A string literal converts to bool more readily than to std::string, so "a" also checks that
  // Add takes it as text: "1" in quotes, not true.
  const std::string text = JsonObject()
                               .Add("a", "1")
                               .Add("b", 2)
                               .Add("c", true)
                               .AddNull("d")
                               .AddRaw("e", inner)
                               .AddRaw("f", JsonArray(std::vector<std::string>{"1", "2"}))
                               .Text();
  // The members come out in the order of the calls. JsonArray joins its elements as they are, so
  // the strings "1" and "2" become the numbers 1 and 2; text elements have to be JSON already.
  EXPECT_EQ(text,
            "{\"a\":\"1\",\"b\":2,\"c\":true,\"d\":null,\"e\":{\"pid\":42,\"command\":\"x\\\"y\"},"
            "\"f\":[1,2]}");
}

TEST(OutputTest, WatchLinesAndTimes) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so 126 and 11 mean December 2026.
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 15;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  // The second argument is the milliseconds, padded to three digits (4 gives .004). The third is
  // the offset from UTC in seconds: it is only printed, in the ISO form, and does not shift the
  // hour, which stays 09.
  EXPECT_EQ(FormatTime(t, 4, 9 * 3600, false), "2026-12-15 09:05:07.004");
  EXPECT_EQ(FormatTime(t, 4, 9 * 3600, true), "2026-12-15T09:05:07.004+09:00");
  // The sign stands once, before the hours: -12600 s is -03:30. Dividing the negative number
  // straight away would leave a minus on the minutes too.
  EXPECT_EQ(FormatTime(t, 999, -(3 * 3600 + 30 * 60), true), "2026-12-15T09:05:07.999-03:30");

  // Microseconds since the epoch, with the fraction dropped: 45.999999 s still shows :45. 2000 was
  // a leap year and 2100 will not be, so both ends of February are checked, and one time before
  // 1970.
  const std::pair<int64_t, const char*> utc[] = {
      {0, "1970-01-01T00:00:00"},
      {951'782'400'000'000, "2000-02-29T00:00:00"},
      {1'765'800'045'999'999, "2025-12-15T12:00:45"},
      {4'107'542'399'000'000, "2100-02-28T23:59:59"},
      {-1'000'000, "1969-12-31T23:59:59"},
  };
  for (const auto& [us, text] : utc) EXPECT_EQ(UtcSeconds(us), text) << us;
  // Relative stamps (µs) and JUnit's durations (ms): cut, never rounded up.
  struct Seconds {
    int64_t Us;
    int Decimals;
    const char* Text;
  };
  // At three decimals 1'234'999 loses its last 999 µs and gives 1.234, and 999 alone gives 0.000.
  // For -250'000 the whole seconds are 0, which has no sign, so the minus has to be kept apart
  // from the division.
  const Seconds seconds[] = {
      {12'000'350, 6, "12.000350"}, {-250'000, 6, "-0.250000"}, {0, 6, "0.000000"},
      {1'234'999, 3, "1.234"},      {-250'000, 3, "-0.250"},    {999, 3, "0.000"},
  };
  for (const Seconds& c : seconds) EXPECT_EQ(SecondsText(c.Us, c.Decimals), c.Text) << c.Us;

  const std::string time = "2026-12-15 09:05:07.004";
  struct Case {
    WatchRecord Record;
    std::string Text;
    std::string Json;
  };
  // Event and line state are each padded to six characters, the length of "inputs" and "normal",
  // which keeps the bits in one column. A record without inputs shows eight dashes as text and
  // null, not an empty string, in JSON.
  const Case cases[] = {
      {{time, WatchEvent::First, false, "10100000"},
       time + "  first  normal 10100000\n",
       "{\"time\":\"" + time + "\",\"event\":\"first\",\"line\":\"normal\",\"inputs\":\"10100000\"}\n"},
      {{time, WatchEvent::Down, true, ""},
       time + "  down   down   --------\n",
       "{\"time\":\"" + time + "\",\"event\":\"down\",\"line\":\"down\",\"inputs\":null}\n"},
      {{time, WatchEvent::Inputs, false, "00000001"},
       time + "  inputs normal 00000001\n",
       "{\"time\":\"" + time + "\",\"event\":\"inputs\",\"line\":\"normal\",\"inputs\":\"00000001\"}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WatchOutput(false, c.Record), c.Text);
    EXPECT_EQ(WatchOutput(true, c.Record), c.Json);
  }
}

TEST(OutputTest, SelftestTableAndResult) {
  // Output and input 0 stand for the whole unit: "all" in the table, null in JSON. An empty off
  // reading is "-" and null. An empty note leaves no trailing spaces in the table but stays "" in
  // JSON.
  const std::vector<SelftestRow> rows = {
      {0, 0, "0000xxxx", "00000000", "", true, ""},
      {2, 3, "00100000", "01000000", "00000000", false, "input 2 on; input 3 stayed off"},
  };
  EXPECT_EQ(SelftestRowText(rows[0]), "all     all    0000xxxx  00000000  -         PASS\n");
  EXPECT_EQ(SelftestRowText(rows[1]),
            "2       3      00100000  01000000  00000000  FAIL  input 2 on; input 3 stayed off\n");
  // The text form gives the verdict and, if there is one, the reason for the early end; the rows
  // are not repeated in it. JSON carries them in the same object, with "ended" null when the
  // reason is empty.
  EXPECT_EQ(SelftestResult(false, rows, false, ""), "FAIL\n");
  EXPECT_EQ(SelftestResult(false, rows, false, "interrupted"), "FAIL (interrupted)\n");
  EXPECT_EQ(SelftestResult(true, rows, false, ""),
            "{\"result\":\"FAIL\",\"rows\":[{\"output\":null,\"input\":null,\"expected\":"
            "\"0000xxxx\",\"seen\":\"00000000\",\"off_seen\":null,\"verdict\":\"PASS\",\"note\":"
            "\"\"},{\"output\":2,\"input\":3,\"expected\":\"00100000\",\"seen\":\"01000000\","
            "\"off_seen\":\"00000000\",\"verdict\":\"FAIL\",\"note\":\"input 2 on; input 3 "
            "stayed off\"}],\"ended\":null}\n");
}

// Several units at once: each text line led by its port, lined up; JSON
// names the port in the object.
TEST(OutputTest, LinesOfSeveralUnits) {
  // The column is the given width plus two spaces: "COM1" takes 6 characters at width 4 and 7 at
  // width 5.
  EXPECT_EQ(PortColumn("COM1", 4), "COM1  ");
  EXPECT_EQ(PortColumn("COM1", 5), "COM1   ");
  EXPECT_EQ(Prefixed("", "a\nb\n"), "a\nb\n");
  // The prefix goes where a line starts, so the newline at the very end brings no further prefix,
  // a last line without a newline gets one, and empty text stays empty.
  EXPECT_EQ(Prefixed("COM2  ", "a\nb\n"), "COM2  a\nCOM2  b\n");
  EXPECT_EQ(Prefixed("COM2  ", "a"), "COM2  a");
  EXPECT_EQ(Prefixed("COM2  ", ""), "");

  // The last two fields name the time's key and the port. With "time_s" the time is written as a
  // bare JSON number; the records without these fields have "time" as a quoted string and no port.
  // The text form leaves the port out, as the prefix is what shows it there.
  WatchRecord record{"12.000350", WatchEvent::First, false, "10000000", "time_s", "COM3"};
  EXPECT_EQ(WatchOutput(true, record),
            "{\"port\":\"COM3\",\"time_s\":12.000350,\"event\":\"first\",\"line\":"
            "\"normal\",\"inputs\":\"10000000\"}\n");
  EXPECT_EQ(WatchOutput(false, record), "12.000350  first  normal 10000000\n");
  EXPECT_EQ(SelftestResult(true, {}, true, "", "COM3"),
            "{\"port\":\"COM3\",\"result\":\"PASS\",\"rows\":[],\"ended\":null}\n");
  EXPECT_EQ(SelftestResult(false, {}, true, "", "COM3"), "PASS\n");
}

// Columns fit their widest cell: a long network address widens its column,
// the next columns stay in line; short cells keep the narrowest widths.
TEST(OutputTest, TableColumnsFitTheirWidestCell) {
  struct Case {
    std::string Name;
    std::vector<size_t> Widths;
    std::vector<std::vector<std::string>> Rows;
    std::string Text;
  };
  // A width includes the gap to the next column, and a column takes the larger of that width and
  // its longest cell plus one space. The 25-character address makes the second column 26 wide
  // instead of 8, while "COM12" still fits the first column's 6.
  const Case cases[] = {
      {"all within their widths", {6, 8}, {{"port", "device", "what"}, {"COM1", "/dev/x", "-"}},
       "port  device  what\n"
       "COM1  /dev/x  -\n"},
      {"a long address", {6, 8},
       {{"port", "device", "what"}, {"COM1", "/dev/x", "-"},
        {"COM12", "rfc2217://127.0.0.1:40001", "network"}},
       "port  device                    what\n"
       "COM1  /dev/x                    -\n"
       "COM12 rfc2217://127.0.0.1:40001 network\n"},
      {"the last column is never padded", {2},
       {{"a", "b"}, {"a", "a long last cell"}}, "a b\na a long last cell\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(AlignedTable(c.Widths, c.Rows), c.Text);
  }
}

TEST(OutputTest, GetAndSet) {
  EXPECT_EQ(GetOutput(false, "COM1", "/dev/ttyS0", "10000000"), "10000000\n");
  EXPECT_EQ(GetOutput(true, "COM1", "/dev/ttyS0", "10000000"),
            "{\"port\":\"COM1\",\"device\":\"/dev/ttyS0\",\"inputs\":\"10000000\"}\n");
  // A set that is done has nothing to say as text; JSON still prints an object, with the bits
  // under "outputs" where get has "inputs".
  EXPECT_EQ(SetOutput(false, "COM1", "/dev/ttyS0", "10000000"), "");
  EXPECT_EQ(SetOutput(true, "COM1", "/dev/ttyS0", "10000000"),
            "{\"port\":\"COM1\",\"device\":\"/dev/ttyS0\",\"outputs\":\"10000000\"}\n");
}

}  // namespace
}  // namespace trelk::cli
