#include "SelftestReport.h"

#include "Json.h"
#include "Utf8.h"

namespace trelk::cli {

namespace {

// JUnit's durations: seconds to the millisecond.
std::string Seconds(int64_t ms) { return SecondsText(ms * 1000, 3); }

std::string Property(const std::string& name, const std::string& value) {
  return "      <property name=\"" + XmlEscape(name) + "\" value=\"" + XmlEscape(value) + "\"/>\n";
}

// A suite's class name: the tool, then the port with its dots and slashes
// as a report viewer groups them.
std::string ClassName(const UnitIdentity& unit) { return "trelk-io.selftest." + unit.Port; }

}  // namespace

std::string CaseName(const SelftestRow& row) {
  if (row.Output == 0) return "all outputs off";
  return "output " + std::to_string(row.Output) + " -> input " + std::to_string(row.Input);
}

// The report is declared UTF-8 and a strict reader rejects it whole for one
// bad byte: a device path in Latin-1 or a name in a Windows code page must
// not reach it as it is.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char u = static_cast<unsigned char>(text[i]);
    if (u >= 0x80) {
      const size_t len = Utf8Length(text, i);
      if (len == 0) {
        out += kReplacementUtf8;
        ++i;
        continue;
      }
      // U+FFFE and U+FFFF are valid UTF-8 but no characters to XML 1.0.
      const bool nonCharacter = len == 3 && u == 0xEF &&
                                static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                                static_cast<unsigned char>(text[i + 2]) >= 0xBE;
      if (nonCharacter) {
        out += '?';
      } else {
        out.append(text, i, len);
      }
      i += len;
      continue;
    }
    switch (u) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += "&#9;"; break;
      default:
        // Other control characters have no place in XML 1.0 at all.
        out += u < 0x20 ? '?' : static_cast<char>(u);
    }
    ++i;
  }
  return out;
}

namespace {

std::string UnitJson(const SelftestRun& run) {
  const UnitIdentity& u = run.Unit;
  JsonObject usb;
  usb.Add("vendor_id", u.VendorId).Add("product_id", u.ProductId).Add("serial", u.Serial);
  usb.Add("manufacturer", u.Manufacturer).Add("product", u.Product);
  JsonObject unit;
  unit.Add("port", u.Port).Add("device", u.Device).Add("kind", u.Kind);
  if (u.VendorId.empty()) {
    unit.AddNull("usb");
  } else {
    unit.AddRaw("usb", usb.Text());
  }
  if (run.InPort.empty()) {
    unit.AddNull("input_port");
  } else {
    unit.Add("input_port", run.InPort);
  }
  std::vector<std::string> cases;
  for (const SelftestRow& row : run.Rows) {
    JsonObject c;
    c.Add("name", CaseName(row));
    AddSelftestRow(c, row);
    cases.push_back(c.Text());
  }
  unit.Add("result", run.Pass ? "PASS" : "FAIL");
  // Each unit's own ending: with several, one may be cut short (unplugged)
  // while the others ran to their end.
  if (run.Ending.empty()) {
    unit.AddNull("ended");
  } else {
    unit.Add("ended", run.Ending);
  }
  unit.AddRaw("cases", JsonArray(cases));
  return unit.Text();
}

// Why the command ended early: one unit's ending as it is; with several,
// each unit that ended early with its port ("COM3: port failed; ...");
// "" when every unit ran to its end.
std::string CommandEnding(const std::vector<SelftestRun>& runs) {
  if (runs.size() == 1) return runs.front().Ending;
  std::string ending;
  for (const SelftestRun& run : runs) {
    if (run.Ending.empty()) continue;
    if (!ending.empty()) ending += "; ";
    ending += run.Unit.Port + ": " + run.Ending;
  }
  return ending;
}

}  // namespace

std::string SelftestReportJson(const std::vector<SelftestRun>& runs, int64_t durationMs) {
  if (runs.empty()) return "";
  bool pass = true;
  std::vector<std::string> units;
  for (const SelftestRun& run : runs) {
    pass = pass && run.Pass;
    units.push_back(UnitJson(run));
  }
  const SelftestRun& first = runs.front();
  JsonObject report;
  report.Add("tool", "trelk-io").Add("version", first.Version).Add("host", first.Host);
  report.Add("started", first.Started).AddRaw("duration_s", Seconds(durationMs));
  report.Add("result", pass ? "PASS" : "FAIL");
  const std::string ending = CommandEnding(runs);
  if (ending.empty()) {
    report.AddNull("ended");
  } else {
    report.Add("ended", ending);
  }
  report.AddRaw("units", JsonArray(units));
  return report.Text() + "\n";
}

namespace {

// One unit's suite: its identity as properties, a case per pair and the
// all-off baseline, and an error case when its run was cut short.
std::string UnitSuite(const SelftestRun& run, size_t id) {
  const UnitIdentity& u = run.Unit;
  int failures = 0;
  for (const SelftestRow& row : run.Rows) failures += row.Pass ? 0 : 1;
  // A run cut short (interrupted, no line, a failed port) is an error of
  // the suite: the pairs it did not reach have no verdict.
  const int errors = run.Ending.empty() ? 0 : 1;
  const size_t tests = run.Rows.size() + static_cast<size_t>(errors);
  const std::string className = XmlEscape(ClassName(u));
  std::string x = "  <testsuite name=\"" + XmlEscape("selftest " + u.Port) +
                  "\" package=\"trelk-io\" id=\"" + std::to_string(id) + "\"" +
                  " timestamp=\"" + XmlEscape(run.StartedUtc) + "\" hostname=\"" +
                  XmlEscape(run.Host.empty() ? "localhost" : run.Host) + "\" tests=\"" +
                  std::to_string(tests) + "\" failures=\"" + std::to_string(failures) +
                  "\" errors=\"" + std::to_string(errors) + "\" time=\"" +
                  Seconds(run.DurationMs) + "\">\n";
  x += "    <properties>\n";
  x += Property("tool", "trelk-io");
  x += Property("version", run.Version);
  x += Property("started", run.Started);
  x += Property("port", u.Port);
  x += Property("device", u.Device);
  if (!u.Kind.empty()) x += Property("kind", u.Kind);
  if (!u.VendorId.empty()) {
    x += Property("usb.vendor_id", u.VendorId);
    x += Property("usb.product_id", u.ProductId);
    x += Property("usb.serial", u.Serial);
    x += Property("usb.manufacturer", u.Manufacturer);
    x += Property("usb.product", u.Product);
  }
  if (!run.InPort.empty()) x += Property("input_port", run.InPort);
  x += "    </properties>\n";
  for (const SelftestRow& row : run.Rows) {
    x += "    <testcase name=\"" + XmlEscape(CaseName(row)) + "\" classname=\"" + className +
         "\" time=\"" + Seconds(row.DurationMs) + "\"";
    if (row.Pass) {
      x += "/>\n";
      continue;
    }
    const std::string detail = "expected " + row.Expected + ", seen " + row.Seen +
                               (row.OffSeen.empty() ? "" : ", off " + row.OffSeen);
    x += ">\n      <failure message=\"" + XmlEscape(row.Note) + "\" type=\"mismatch\">" +
         XmlEscape(detail) + "</failure>\n    </testcase>\n";
  }
  if (errors != 0) {
    x += "    <testcase name=\"run\" classname=\"" + className + "\" time=\"0\">\n" +
         "      <error message=\"" + XmlEscape(run.Ending) + "\" type=\"ended\">" +
         XmlEscape("the run ended early: " + run.Ending) + "</error>\n    </testcase>\n";
  }
  x += "    <system-out></system-out>\n    <system-err></system-err>\n";
  x += "  </testsuite>\n";
  return x;
}

}  // namespace

std::string SelftestReportJunit(const std::vector<SelftestRun>& runs) {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
  for (size_t i = 0; i < runs.size(); ++i) x += UnitSuite(runs[i], i);
  return x + "</testsuites>\n";
}

}  // namespace trelk::cli
