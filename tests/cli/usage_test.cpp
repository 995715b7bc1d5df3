// trelk-io's --help and its manual page are printed from the option table:
// the help keeps its layout, and the page the build makes reads clean under
// groff and lists every option the parser takes.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "Child.h"
#include "Files.h"
#include "OptionTable.h"
#include "TempDir.h"

namespace trelk::cli {
namespace {

std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t start = text.find(from);
  const size_t end = text.find(to, start);
  if (start == std::string::npos || end == std::string::npos) return "";
  return text.substr(start, end - start);
}

// Rows added later (a new command and its options) must fit the parser:
// names unique and long, owners that are commands, a required option that
// its command owns and that takes a value.
TEST(UsageTest, TablesHoldTogether) {
  CommandSet commands = 0;
  std::set<std::string> words;
  for (const CommandRow& row : CommandRows()) {
    EXPECT_TRUE(words.insert(row.Name).second) << row.Name;
    commands |= Of(row.Cmd);
  }
  std::set<std::string> names;
  for (const OptionRow& row : OptionRows()) {
    if (row.Name == nullptr) {
      EXPECT_NE(row.Forms, nullptr) << "a note shows how it is written";
      continue;
    }
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(std::string(row.Name).rfind("--", 0), 0u);
    EXPECT_TRUE(names.insert(row.Name).second);
    EXPECT_EQ(row.Owners & ~commands, 0u) << "owned by a command with no row";
    EXPECT_TRUE(row.Take != nullptr || row.Ends != ParseOutcome::Run);
    EXPECT_STRNE(row.Help, "");
  }
  for (const CommandRow& row : CommandRows()) {
    if (row.Requires == nullptr) continue;
    SCOPED_TRACE(row.Name);
    const auto named = [&](const OptionRow& o) {
      return o.Name != nullptr && std::string(o.Name) == row.Requires;
    };
    const auto found = std::find_if(OptionRows().begin(), OptionRows().end(), named);
    ASSERT_NE(found, OptionRows().end());
    EXPECT_NE(found->Value, nullptr);
    EXPECT_NE(found->Owners & Of(row.Cmd), 0u);
  }
}

TEST(UsageTest, HelpKeepsItsLayout) {
  const std::string usage = UsageText();
  // The options as operators have known them: a form that leaves room has
  // its help beside it, a long one stands alone above the rest.
  EXPECT_EQ(Between(usage, "Options:\n", "\nCommands:"),
            "Options:\n"
            "  --port N        the unit on COM N, 1..20, as in trelk-check (default 1)\n"
            "  --device PATH   the unit on this serial device instead, or on a network\n"
            "                  serial server: rfc2217://HOST:PORT or tcp://HOST:PORT\n"
            "                  (IPv6 in brackets: rfc2217://[::1]:3001)\n"
            "  --port N,N,...  several units at once for get, watch, record and\n"
            "  --device PATH --device PATH ...\n"
            "                  selftest: each on its own port, all in parallel; every\n"
            "                  line names its port; one unit failing does not stop the\n"
            "                  others; the exit code is the highest of the units' codes\n"
            "  --json          JSON on standard output: one object, one per line for watch\n"
            "  -h, --help      this text\n"
            "  --version       the version\n");

  const std::string commands = Between(usage, "\nCommands:\n", "\nExit codes:\n");
  for (const CommandRow& row : CommandRows()) {
    EXPECT_NE(commands.find("\n  " + std::string(row.Name)), std::string::npos) << row.Name;
  }
  EXPECT_NE(commands.find("\n  get [--timeout MS]\n                  waits up to MS"),
            std::string::npos);
  EXPECT_NE(commands.find("\n  set BITS        sends one output line"), std::string::npos);
  size_t start = 0;
  while (start < usage.size()) {
    const size_t end = usage.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the text ends in a newline";
    EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
    start = end + 1;
  }
}

// The page as a reader gets it: groff's text as man makes it (the page's
// UTF-8 read through preconv), with its warnings on.
struct Rendered {
  int Exit = -1;
  std::string Text;
  std::string Warnings;
};

Rendered RenderPage(const std::string& page, const test::TempDir& dir) {
  test::Child groff;
  test::ChildStreams streams;
  streams.Out = dir.path() + "/page.txt";
  streams.Err = dir.path() + "/warnings.txt";
  Rendered r;
  if (!groff.Start({"/usr/bin/groff", "-k", "-man", "-Tutf8", "-P-cbou", "-ww", page}, {}, streams)) {
    return r;
  }
  r.Exit = groff.WaitExit(30'000).value_or(-1);
  r.Text = test::ReadFile(streams.Out);
  r.Warnings = test::ReadFile(streams.Err);
  return r;
}

TEST(UsageTest, ManualPageListsEveryOption) {
  test::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const Rendered page = RenderPage(TRELK_IO_MANPAGE, dir);
  ASSERT_EQ(page.Exit, 0) << page.Warnings;
  EXPECT_EQ(page.Warnings, "");
  const std::string options = Between(page.Text, "\nOPTIONS\n", "\nCOMMANDS\n");
  ASSERT_NE(options, "") << page.Text;
  for (const OptionRow& row : OptionRows()) {
    if (row.Name == nullptr) continue;
    std::string form = row.Short != nullptr ? std::string(row.Short) + ", " + row.Name : row.Name;
    if (row.Value != nullptr) form += std::string(" ") + row.Value;
    if (row.Owners != kGlobal) form += " (" + OwnerNames(row.Owners) + ")";
    // At the start of its entry, with the commands it belongs to (a short
    // tag has its text beside it).
    const size_t at = options.find("\n       " + form);
    ASSERT_NE(at, std::string::npos) << form;
    const char after = options[at + 8 + form.size()];
    EXPECT_TRUE(after == '\n' || after == ' ') << form;
  }
  EXPECT_NE(options.find("--port N,N,..., --device PATH --device PATH ..."), std::string::npos);
  // The words meant for the page, not --help's.
  EXPECT_NE(options.find("Prints the usage text and exits."), std::string::npos);
  EXPECT_EQ(options.find("This text"), std::string::npos);
}

TEST(UsageTest, PageWithoutItsMarkIsRefused) {
  test::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  struct Case {
    const char* Template;
    int Exit;
  };
  const Case cases[] = {
      {".TH T 1\n.SH OPTIONS\n@TRELK_IO_OPTIONS@\n.SH END\n", 0},
      {".TH T 1\n.SH OPTIONS\n.SH END\n", 1},
      {".TH T 1\n@TRELK_IO_OPTIONS@\n@TRELK_IO_OPTIONS@\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Template);
    const std::string in = dir.path() + "/page.1.in";
    const std::string out = dir.path() + "/page.1";
    std::remove(out.c_str());
    {
      FILE* f = std::fopen(in.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs(c.Template, f);
      std::fclose(f);
    }
    test::Child tool;
    ASSERT_TRUE(tool.Start({TRELK_IO_MANPAGE_TOOL, in, out}, {}, dir.path() + "/tool.txt"));
    EXPECT_EQ(tool.WaitExit(30'000), c.Exit);
    const std::string page = test::ReadFile(out);
    if (c.Exit == 0) {
      EXPECT_NE(page.find(".TP\n\\fB\\-\\-port\\fR \\fIN\\fR\n"), std::string::npos) << page;
      EXPECT_EQ(page.find("@TRELK_IO_OPTIONS@"), std::string::npos);
    } else {
      EXPECT_EQ(page, "") << "no page is written from a template without one mark";
    }
  }
}

}  // namespace
}  // namespace trelk::cli
