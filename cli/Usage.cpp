// --help and the manual page's option list, both printed from the tables so
// that neither can leave an option out.

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "OptionTable.h"

namespace trelk::cli {

namespace {

// Where the help of each option or command starts in --help.
constexpr size_t kHelpColumn = 18;

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string> Forms(const OptionRow& row) {
  if (row.Forms != nullptr) {
    const std::vector<std::string_view> lines = Lines(row.Forms);
    return {lines.begin(), lines.end()};
  }
  std::string form = row.Short != nullptr ? std::string(row.Short) + ", " + row.Name : row.Name;
  if (row.Value != nullptr) form += std::string(" ") + row.Value;
  return {form};
}

// Each form on its own line, with the next help line beside it where the
// form leaves room; the rest of the help below, at the help's column.
void AppendEntry(std::string& out, const std::vector<std::string>& forms, const char* help) {
  const std::vector<std::string_view> lines = Lines(help);
  size_t next = 0;
  for (const std::string& form : forms) {
    std::string head = "  " + form;
    if (head.size() + 2 <= kHelpColumn && next < lines.size()) {
      head.resize(kHelpColumn, ' ');
      head += lines[next++];
    }
    out += head + '\n';
  }
  for (; next < lines.size(); ++next) {
    out += std::string(kHelpColumn, ' ');
    out += lines[next];
    out += '\n';
  }
}

std::string BuildUsage() {
  std::string text =
      "Usage: trelk-io [--port N[,N...] | --device PATH...] [--json] COMMAND [ARGS]\n"
      "\n"
      "Reads and switches the digital I/O unit on a serial line, from a shell.\n"
      "\n"
      "Options:\n";
  for (const OptionRow& row : OptionRows()) {
    if (row.Owners == kGlobal) AppendEntry(text, Forms(row), row.Help);
  }
  text += "\nCommands:\n";
  for (const CommandRow& row : CommandRows()) {
    const std::vector<std::string_view> forms = Lines(row.Forms);
    AppendEntry(text, {forms.begin(), forms.end()}, row.Help);
  }
  text +=
      "\n"
      "Exit codes:\n"
      "  0   done, check passed (watch: also when interrupted)\n"
      "  1   the check failed (selftest), or was interrupted before its end\n"
      "  2   the port failed: the reason on standard error\n"
      "  3   no valid line from the unit in time (get: also when interrupted first)\n"
      "  64  bad usage; nothing was sent\n"
      "  74  an output could not be written (standard output, the record file, a\n"
      "      report): the file and the reason on standard error\n"
      "\n"
      "COM N is the alias COM<N> when it is there. A COM<N> that a udev rule makes\n"
      "names that rule's adapter only: while it is unplugged, COM N names no device.\n"
      "Otherwise COM N is ttyS<N-1> when a UART answers there.\n"
      "\n"
      "The environment variable TRELK_DEVICE_DIR points COM N at another directory\n"
      "than /dev, and TRELK_UDEV_RULES_DIRS names the udev rules directories\n"
      "(colon-separated), as for trelk-check. The ports file maps COM N to a\n"
      "network address, as for trelk-check: /etc/trelk-check/ports.conf, then\n"
      "$XDG_CONFIG_HOME/trelk-check/ports.conf, lines \"COM3 = rfc2217://HOST:PORT\".\n";
  return text;
}

// Text for roff: a leading dot or quote would be read as a request, and a
// plain '-' may print as a hyphen, which a reader cannot paste.
std::string RoffText(std::string_view text) {
  std::string out;
  if (!text.empty() && (text[0] == '.' || text[0] == '\'')) out += "\\&";
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// "--port N,N,..." -> option names (also "-h,") bold, their values italic.
std::string RoffForm(std::string_view form) {
  std::string out;
  size_t start = 0;
  while (start < form.size()) {
    size_t end = form.find(' ', start);
    if (end == std::string_view::npos) end = form.size();
    const std::string_view word = form.substr(start, end - start);
    if (!out.empty()) out += ' ';
    const bool name = word.size() > 1 && word[0] == '-';
    out += name ? "\\fB" : "\\fI";
    out += RoffText(word);
    out += "\\fR";
    start = end + 1;
  }
  return out;
}

}  // namespace

const char* UsageText() {
  static const std::string text = BuildUsage();
  return text.c_str();
}

std::string ManOptions() {
  std::string out;
  for (const OptionRow& row : OptionRows()) {
    out += ".TP\n";
    std::string tag;
    for (const std::string& form : Forms(row)) {
      if (!tag.empty()) tag += ", ";
      tag += RoffForm(form);
    }
    if (row.Owners != kGlobal) tag += " (" + OwnerNames(row.Owners) + ")";
    out += tag + '\n';
    // The help's lines as sentences; roff fills them into the page's width.
    const std::vector<std::string_view> lines =
        Lines(row.PageHelp != nullptr ? row.PageHelp : row.Help);
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string line = RoffText(lines[i]);
      if (i == 0 && !line.empty()) {
        line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
      }
      if (i + 1 == lines.size() && !line.empty() && line.back() != '.') line += '.';
      out += line + '\n';
    }
  }
  return out;
}

}  // namespace trelk::cli
