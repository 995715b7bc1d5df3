// What record writes for a fixed run of events, in each format and time
// style: the exact text, so a changed column or a lost CR shows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordWriter.h"

namespace trelk {
namespace {

constexpr int64_t kStartWallUs = 1'765'800'000'000'000;  // 2025-12-15T12:00:00Z
// Not zero, so a relative time that forgot to subtract the start would read 5.008000 for the first
// event and not 0.008000.
constexpr int64_t kStartMonoUs = 5'000'000;

// A fixed zone (UTC) so that the expected text does not depend on the machine.
std::string UtcIso(int64_t wallUs, bool withOffset) {
  // Only the seconds field is computed; date, hour and minute are fixed text. The result is right
  // from 0 to 59 s after the start, so events added to the run must stay in that minute.
  const int64_t s = wallUs / 1'000'000 - kStartWallUs / 1'000'000;
  char out[64];
  // Milliseconds are cut, not rounded: 150'250 µs after the start prints as .150.
  std::snprintf(out, sizeof out, withOffset ? "2025-12-15T12:00:%02d.%03d+00:00"
                                            : "2025-12-15 12:00:%02d.%03d",
                static_cast<int>(s), static_cast<int>(wallUs / 1000 % 1000));
  return out;
}

// The text needs at least kBitCount characters, as the loop does not look for its end. The
// leftmost character is index 0, which the writer prints as input 1.
BitLine Bits(const char* text) {
  BitLine bits;
  for (int i = 0; i < kBitCount; ++i) bits[i] = text[i];
  return bits;
}

// Both clocks move by the same amount, so a difference between two events is the same on either
// one.
EventTime At(int64_t afterUs) { return {kStartMonoUs + afterUs, kStartWallUs + afterUs}; }

// The unit comes up, input 3 pulses for 50 ms twice, the line goes silent,
// then the device goes away; an output line in between is not written.
std::vector<Event> RunOfEvents() {
  // The order matters beyond the times: other tests take element 1 as the first rising edge of
  // input 3.
  std::vector<Event> events;
  Event normal;
  normal.Kind = EventKind::Line;
  normal.State = LineState::Normal;
  normal.Bits = Bits("10000000");
  normal.Time = At(8'000);
  events.push_back(normal);
  // The channel counts from 0, so 2 is printed as in3. The bits are the whole line after the edge
  // and must agree with the level, as CSV and JSON print both.
  const auto edge = [&](int64_t at, int channel, bool level, const char* bits) {
    Event e;
    e.Kind = EventKind::Edge;
    e.Time = At(at);
    e.Channel = static_cast<uint8_t>(channel);
    e.Level = level;
    e.Bits = Bits(bits);
    events.push_back(e);
  };
  // The extra 250 µs of the second edge shows that deltas keep microseconds (50.250 ms) where an
  // ISO stamp has only milliseconds.
  edge(100'000, 2, true, "10100000");
  edge(150'250, 2, false, "10000000");
  // All ones, unlike any input line of the run, so that an output written by mistake is easy to
  // see in the text.
  Event out;
  out.Kind = EventKind::Output;
  out.Time = At(160'000);
  out.Bits = Bits("11111111");
  events.push_back(out);
  // Two edges at the same microsecond: separate rows in text, CSV and JSON, but one shared stamp
  // in the value change dump.
  edge(1'150'250, 2, true, "10100000");
  edge(1'150'250, 7, true, "10100001");
  Event down;
  down.Kind = EventKind::Line;
  down.State = LineState::Down;
  down.Bits = Bits("10100001");
  down.Time = At(2'150'250);
  events.push_back(down);
  // The same event again with only cause and time changed. The first one, with its cause left at
  // the default, prints as silent; this one gives a new reason for a line that is already down.
  down.Cause = FailureCause::AliasGone;
  down.Time = At(2'500'000);
  events.push_back(down);
  return events;
}

// Header, events in time order, then Finish: the writer keeps each channel's last edge between
// calls, so one writer must see the whole run. The 0 given to Write is the index into ports.
std::string WriteAll(RecordFormat format, TimeStyle times,
                     const std::vector<std::string>& ports = {"COM1"}) {
  RecordWriter writer(format, times, ports, At(0), "trelk-io 1.03", UtcIso);
  std::string text = writer.Header();
  for (const Event& e : RunOfEvents()) text += writer.Write(0, e);
  text += writer.Finish(At(3'000'000));
  return text;
}

TEST(RecordWriterTest, TextOneLinePerEdgeWithTheChannelsDelta) {
  EXPECT_EQ(WriteAll(RecordFormat::Text, TimeStyle::Iso),
            "2025-12-15 12:00:00.008  COM1  line  normal 10000000\n"
            "2025-12-15 12:00:00.100  COM1  in3   1  first\n"
            "2025-12-15 12:00:00.150  COM1  in3   0  +50.250 ms\n"
            "2025-12-15 12:00:01.150  COM1  in3   1  +1000.000 ms\n"
            "2025-12-15 12:00:01.150  COM1  in8   1  first\n"
            "2025-12-15 12:00:02.150  COM1  line  down   silent\n"
            "2025-12-15 12:00:02.500  COM1  line  down   alias-gone\n");
}

// A column that does not apply stays empty but keeps its comma, so each row has nine fields. An
// edge without a predecessor has an empty delta, not 0.
TEST(RecordWriterTest, CsvHasAHeaderAndCrLfAndEachTimeStyle) {
  EXPECT_EQ(WriteAll(RecordFormat::Csv, TimeStyle::Epoch),
            "time_us,port,event,channel,level,delta_us,state,reason,inputs\r\n"
            "1765800000008000,COM1,line,,,,normal,,10000000\r\n"
            "1765800000100000,COM1,edge,3,1,,,,10100000\r\n"
            "1765800000150250,COM1,edge,3,0,50250,,,10000000\r\n"
            "1765800001150250,COM1,edge,3,1,1000000,,,10100000\r\n"
            "1765800001150250,COM1,edge,8,1,,,,10100001\r\n"
            "1765800002150250,COM1,line,,,,down,silent,10100001\r\n"
            "1765800002500000,COM1,line,,,,down,alias-gone,10100001\r\n");
  // The first column is named time_us for epoch stamps and time here; the + 2 takes the CR LF into
  // the comparison.
  const std::string iso = WriteAll(RecordFormat::Csv, TimeStyle::Iso);
  EXPECT_EQ(iso.substr(0, iso.find("\r\n") + 2),
            "time,port,event,channel,level,delta_us,state,reason,inputs\r\n");
  EXPECT_NE(iso.find("2025-12-15T12:00:00.150+00:00,COM1,edge,3,0,50250,"), std::string::npos);
  // The leading line end pins the stamp to the start of a row: seconds since the writer's start
  // with six decimals.
  const std::string relative = WriteAll(RecordFormat::Csv, TimeStyle::Relative);
  EXPECT_NE(relative.find("\r\n0.150250,COM1,edge,3,0,"), std::string::npos) << relative;
}

TEST(RecordWriterTest, CsvQuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(CsvField("COM1"), "COM1");
  EXPECT_EQ(CsvField("/dev/a,b"), "\"/dev/a,b\"");
  EXPECT_EQ(CsvField("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(CsvField("a\nb"), "\"a\nb\"");
  // The port name goes through the same quoting when it is part of a row. Write returns just that
  // row, so no header is needed first.
  RecordWriter writer(RecordFormat::Csv, TimeStyle::Epoch, {"/tmp/odd,name"}, At(0), "trelk-io 1", UtcIso);
  EXPECT_NE(writer.Write(0, RunOfEvents()[1]).find(",\"/tmp/odd,name\",edge,"), std::string::npos);
}

// What is missing is null, not an empty string or a left-out key, and times are bare numbers in
// seconds.
TEST(RecordWriterTest, JsonLinesOneObjectPerEvent) {
  EXPECT_EQ(WriteAll(RecordFormat::Jsonl, TimeStyle::Relative),
            "{\"time_s\":0.008000,\"port\":\"COM1\",\"event\":\"line\",\"state\":\"normal\","
            "\"reason\":null,\"inputs\":\"10000000\"}\n"
            "{\"time_s\":0.100000,\"port\":\"COM1\",\"event\":\"edge\",\"channel\":3,\"level\":1,"
            "\"delta_us\":null,\"inputs\":\"10100000\"}\n"
            "{\"time_s\":0.150250,\"port\":\"COM1\",\"event\":\"edge\",\"channel\":3,\"level\":0,"
            "\"delta_us\":50250,\"inputs\":\"10000000\"}\n"
            "{\"time_s\":1.150250,\"port\":\"COM1\",\"event\":\"edge\",\"channel\":3,\"level\":1,"
            "\"delta_us\":1000000,\"inputs\":\"10100000\"}\n"
            "{\"time_s\":1.150250,\"port\":\"COM1\",\"event\":\"edge\",\"channel\":8,\"level\":1,"
            "\"delta_us\":null,\"inputs\":\"10100001\"}\n"
            "{\"time_s\":2.150250,\"port\":\"COM1\",\"event\":\"line\",\"state\":\"down\","
            "\"reason\":\"silent\",\"inputs\":\"10100001\"}\n"
            "{\"time_s\":2.500000,\"port\":\"COM1\",\"event\":\"line\",\"state\":\"down\","
            "\"reason\":\"alias-gone\",\"inputs\":\"10100001\"}\n");
}

TEST(RecordWriterTest, ValueChangeDumpOneStampPerMomentOnlyChangesAndTheEnd) {
  const std::string vcd = WriteAll(RecordFormat::Vcd, TimeStyle::Iso);
  // Codes ! to ( are inputs 1 to 8 and ) is the line. All start as x, so the first normal line
  // writes all nine. Going down at 2'150'250 changes only the line's value, and the second down at
  // 2'500'000 changes none, so it gets no stamp. Finish adds the last one, #3000000.
  const std::string body = vcd.substr(vcd.find("$enddefinitions"));
  EXPECT_EQ(body,
            "$enddefinitions $end\n#0\n$dumpvars\nx!\nx\"\nx#\nx$\nx%\nx&\nx'\nx(\nx)\n$end\n"
            "#8000\n1!\n0\"\n0#\n0$\n0%\n0&\n0'\n0(\n1)\n"
            "#100000\n1#\n"
            "#150250\n0#\n"
            "#1150250\n1#\n1(\n"
            "#2150250\n0)\n"
            "#3000000\n");
  EXPECT_NE(vcd.find("$timescale 1 us $end"), std::string::npos);
  EXPECT_NE(vcd.find("$scope module COM1 $end\n$var wire 1 ! in1 $end"), std::string::npos);
  EXPECT_NE(vcd.find("$var wire 1 ) line $end"), std::string::npos);
  EXPECT_NE(vcd.find("2025-12-15T12:00:00.000+00:00"), std::string::npos);
}

TEST(RecordWriterTest, ValueChangeDumpOfSeveralPortsNamesEachPortsVariables) {
  RecordWriter writer(RecordFormat::Vcd, TimeStyle::Iso, {"COM1", "/dev/pts/7"}, At(0), "trelk-io 1",
                      UtcIso);
  // Each port takes nine codes, so the second begins nine after '!', at '*'. Slashes in its name
  // become underscores, and with several ports each variable carries its port's name, where a
  // single port has plain in1.
  const std::string header = writer.Header();
  EXPECT_NE(header.find("$scope module _dev_pts_7 $end\n$var wire 1 * _dev_pts_7_in1 $end"),
            std::string::npos)
      << header;
  EXPECT_NE(header.find("$var wire 1 ! COM1_in1 $end"), std::string::npos);
  // Input 3 of the second port is '*' plus 2, a comma. An edge writes its own channel only: input
  // 1 is also set in the bits but is not printed.
  Event e = RunOfEvents()[1];
  EXPECT_EQ(writer.Write(1, e), "#100000\n1,\n");
}

}  // namespace
}  // namespace trelk
