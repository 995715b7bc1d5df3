#include "TextWrap.h"

#include <algorithm>
#include <vector>

namespace trelk {

namespace {

constexpr int kNarrow = 1;
constexpr int kWide = 2;

struct Range {
  char32_t First;
  char32_t Last;
};

// Drawn full-width by a Japanese font.
constexpr Range kWideRanges[] = {
    {0x1100, 0x115F},   // Hangul leading consonants
    {0x2026, 0x2026},   // … (ambiguous; full-width in Japanese fonts)
    {0x2190, 0x21FF},   // arrows (ambiguous; likewise)
    {0x2E80, 0x303E},   // CJK radicals, ideographic punctuation, 　
    {0x3041, 0x33FF},   // kana, CJK symbols
    {0x3400, 0x4DBF},   // CJK extension A
    {0x4E00, 0x9FFF},   // CJK ideographs
    {0xA000, 0xA4CF},   // Yi
    {0xAC00, 0xD7A3},   // Hangul syllables
    {0xF900, 0xFAFF},   // CJK compatibility ideographs
    {0xFE30, 0xFE4F},   // CJK compatibility forms
    {0xFF00, 0xFF60},   // full-width forms
    {0xFFE0, 0xFFE6},   // full-width signs
    {0x20000, 0x3FFFD}, // CJK extensions B and later
};

// Never at the start of a line.
constexpr char32_t kNoStart[] = {
    U'、', U'。', U'，', U'．', U'・', U'：', U'；', U'？', U'！', U'ー', U'）', U'」',
    U'』', U'】', U'〕', U'》', U'〉', U'ぁ', U'ぃ', U'ぅ', U'ぇ', U'ぉ', U'っ', U'ゃ',
    U'ゅ', U'ょ', U'ァ', U'ィ', U'ゥ', U'ェ', U'ォ', U'ッ', U'ャ', U'ュ', U'ョ', U'…',
    U')',  U']',  U'}',  U',',  U'.',  U':',  U';',  U'!',  U'?',
};
// Never at the end of a line.
constexpr char32_t kNoEnd[] = {U'（', U'「', U'『', U'【', U'〔', U'《', U'〈',
                               U'(',  U'[',  U'{'};

template <size_t N>
bool OneOf(char32_t c, const char32_t (&set)[N]) {
  for (char32_t s : set) {
    if (s == c) return true;
  }
  return false;
}

struct Glyph {
  char32_t Code;
  size_t Begin;  // byte offsets in the text
  size_t End;
  int Columns;  // columns, or the width the wrap gives its class
  bool Wide;
};

// Decodes one UTF-8 character at `at`; a byte that starts none stands for
// itself, one column wide.
Glyph DecodeAt(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  int length = 1;
  char32_t code = lead;
  if (lead >= 0xF0 && lead < 0xF8) {
    length = 4;
    code = lead & 0x07;
  } else if (lead >= 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xC0) {
    length = 2;
    code = lead & 0x1F;
  }
  if (length > 1) {
    if (at + length > text.size()) {
      length = 1;
      code = lead;
    } else {
      for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
          length = 1;
          code = lead;
          break;
        }
        code = (code << 6) | (next & 0x3F);
      }
    }
  }
  const int columns = length == 1 && lead >= 0x80 ? kNarrow : CharColumns(code);
  return {code, at, at + static_cast<size_t>(length), columns, columns == kWide};
}

// May a line end between a and b?
bool BreakBetween(const Glyph& a, const Glyph& b) {
  if (b.Code == U' ') return false;  // after the space instead
  if (a.Code == U' ') return true;
  if (!a.Wide && !b.Wide) return false;
  return !OneOf(b.Code, kNoStart) && !OneOf(a.Code, kNoEnd);
}

// Columns from glyph `from` to the next place a line may end (a space
// there counts, it stays on the line).
int WordColumns(const std::vector<Glyph>& glyphs, size_t from) {
  int columns = 0;
  for (size_t i = from; i < glyphs.size() && glyphs[i].Code != U'\n'; ++i) {
    if (i > from && BreakBetween(glyphs[i - 1], glyphs[i])) break;
    if (glyphs[i].Code != U' ') columns += glyphs[i].Columns;
  }
  return columns;
}

}  // namespace

int CharColumns(char32_t c) {
  for (const Range& r : kWideRanges) {
    if (c >= r.First && c <= r.Last) return kWide;
  }
  return kNarrow;
}

int TextColumns(std::string_view utf8) {
  int columns = 0;
  for (size_t at = 0; at < utf8.size();) {
    const Glyph g = DecodeAt(utf8, at);
    columns += g.Columns;
    at = g.End;
  }
  return columns;
}

std::string WrapToColumns(std::string_view utf8, int columns) {
  return WrapToWidth(utf8, columns, kNarrow, kWide);
}

std::string WrapToWidth(std::string_view utf8, int width, int narrowWidth, int wideWidth) {
  if (narrowWidth <= 0 || wideWidth <= 0 || width < std::max(narrowWidth, wideWidth)) {
    return std::string(utf8);
  }
  std::vector<Glyph> glyphs;
  for (size_t at = 0; at < utf8.size();) {
    glyphs.push_back(DecodeAt(utf8, at));
    at = glyphs.back().End;
  }
  // From here on a glyph's Columns is its width.
  for (Glyph& g : glyphs) g.Columns = g.Wide ? wideWidth : narrowWidth;
  const int columns = width;

  std::string out;
  size_t lineStart = 0;  // index of the line's first glyph
  while (lineStart < glyphs.size()) {
    // The line's glyphs as far as they fit (one at least), or up to a line
    // end the text has.
    int used = 0;
    size_t end = lineStart;
    while (end < glyphs.size() && glyphs[end].Code != U'\n' &&
           (used + glyphs[end].Columns <= columns || end == lineStart)) {
      used += glyphs[end].Columns;
      ++end;
    }
    const bool textEndsLine = end < glyphs.size() && glyphs[end].Code == U'\n';
    size_t next = textEndsLine ? end + 1 : end;  // first glyph of the next line
    if (!textEndsLine && end < glyphs.size()) {
      if (glyphs[end].Code == U' ') {
        // Full at a space: the spaces stay at the end of this line, where
        // they show nothing, so no line opens with one.
        while (end < glyphs.size() && glyphs[end].Code == U' ') ++end;
        next = end;
      } else {
        // Back to the last place a line may end; without one the line is
        // cut where it is full. So is a word wider than a whole line (a long
        // path): moving it on would only leave this line short.
        for (size_t cut = end; cut > lineStart; --cut) {
          if (BreakBetween(glyphs[cut - 1], glyphs[cut])) {
            if (WordColumns(glyphs, cut) <= columns) end = next = cut;
            break;
          }
        }
      }
    }
    if (end > lineStart) {
      out.append(utf8.substr(glyphs[lineStart].Begin, glyphs[end - 1].End - glyphs[lineStart].Begin));
    }
    if (textEndsLine || next < glyphs.size()) out += '\n';
    lineStart = next;
  }
  return out;
}

}  // namespace trelk
