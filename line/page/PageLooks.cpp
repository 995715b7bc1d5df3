// Writes looks.js, the line page's copy of the window's looks: the panel's
// colours, words and hint lines for each line state, the lamps' colours, the
// models and their lamps in use, the headings. The build runs it, so the
// page and both windows take their looks from the one table in view/.
//   trelk-page-looks OUTPUT

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "Layout.h"
#include "LineLook.h"
#include "Models.h"
#include "Picture.h"
#include "Version.h"

namespace {

using trelk::view::Colour;

// A browser has no system palette of ours: the face and text colours are
// those the window shows on a stock desktop.
std::string Css(Colour colour) {
  if (trelk::view::IsSystemColour(colour)) {
    switch (trelk::view::SystemColourIndex(colour)) {
      case trelk::view::kSysBtnFace: return "#F0F0F0";
      default: return "#000000";
    }
  }
  char out[8];
  std::snprintf(out, sizeof out, "#%02X%02X%02X", trelk::view::RedOf(colour),
                trelk::view::GreenOf(colour), trelk::view::BlueOf(colour));
  return out;
}

// Every text here is the window's own; none holds a quote or a backslash,
// but a string is escaped all the same so that a changed text cannot break
// the script.
std::string Str(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// A link with every channel at one level, to ask Decide what the lamps show.
struct SteadyLink {
  bool Level;
  bool IsPortOpen() const { return true; }
  bool IsLinkDown() const { return false; }
  bool GetDi(int) const { return Level; }
  bool GetDo(int) const { return Level; }
};

std::string Text(std::string_view control) {
  const auto* c = trelk::view::FindControl(control);
  return c ? c->Text : std::string();
}

Colour FontColour(std::string_view control) {
  const auto* c = trelk::view::FindControl(control);
  return c ? c->FontColour : trelk::view::clWindowText;
}

std::string Looks() {
  using namespace trelk::view;
  std::ostringstream js;
  js << "// Made by the build from the window's tables; not edited by hand.\n"
        "\"use strict\";\n"
        "const TRELK_LOOKS = Object.freeze({\n";
  js << "  states: {\n";
  for (const LineStatus s : {LineStatus::Normal, LineStatus::LinkDown, LineStatus::PortFailure}) {
    const StatusLook& look = LookOf(s);
    js << "    " << Str(look.Caption) << ": {panel: " << Str(Css(look.Panel))
       << ", font: " << Str(Css(look.Font)) << ", hint: " << Str(look.Hint)
       << ", normal: " << (s == LineStatus::Normal ? "true" : "false") << "},\n";
  }
  js << "  },\n";
  js << "  normal: " << Str(LookOf(LineStatus::Normal).Caption) << ",\n";

  const Picture on = Decide(SteadyLink{true}, kLastModel);
  const Picture off = Decide(SteadyLink{false}, kLastModel);
  const Picture unused = Decide(SteadyLink{true}, kFirstModel);
  js << "  lamps: {inputOn: " << Str(Css(on.Inputs[0])) << ", inputOff: " << Str(Css(off.Inputs[0]))
     << ", outputOn: " << Str(Css(on.Outputs[0])) << ", outputOff: " << Str(Css(off.Outputs[0]))
     << ", unused: " << Str(Css(unused.Outputs[0])) << ", pen: " << Str(Css(kLampPenColour))
     << "},\n";

  js << "  models: [\n";
  for (int m = kFirstModel; m <= kLastModel; ++m) {
    const LampsInUse& lamps = LampsOf(m);
    js << "    {name: " << Str(kTypeItems[m]) << ", inputs: " << lamps.Inputs
       << ", outputs: " << lamps.Outputs << "},\n";
  }
  js << "  ],\n";
  js << "  channels: " << kChannels << ",\n";
  js << "  face: " << Str(Css(kFormColour)) << ", text: " << Str(Css(kFormFontColour)) << ",\n";
  js << "  headings: {input: " << Str(Text("Label9")) << ", output: " << Str(Text("Label18"))
     << ", line: " << Str(Text("Label21")) << ", model: " << Str(Text("Label19"))
     << ", port: " << Str(Text("Label20")) << ", colour: " << Str(Css(FontColour("Label9")))
     << "},\n";
  js << "  hintColour: " << Str(Css(FontColour("LabelInfo"))) << ",\n";
  js << "  caption: " << Str(kCaption) << ",\n";
  js << "  version: " << Str(std::string("Ver. ") + trelk::kVersion) << ",\n";
  js << "});\n";
  return js.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: trelk-page-looks OUTPUT\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << Looks();
  out.close();
  if (!out) {
    std::cerr << "trelk-page-looks: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
