#pragma once
// Long texts (the tooltips' reasons) broken into lines that fit a width, for
// any front end: widths counted in columns, a Japanese (full-width)
// character two, an ASCII one one, as a Japanese gothic font draws them. No
// toolkit: the front end turns its pixels into columns.

#include <string>
#include <string_view>

namespace trelk {

// Columns a character takes: 2 for the full-width ones (kana, kanji,
// full-width forms and punctuation, Hangul, and the arrows and ellipsis a
// Japanese font draws full-width), 1 for the rest.
int CharColumns(char32_t c);

// Columns of a UTF-8 text on one line (a byte that starts no character
// counts one).
int TextColumns(std::string_view utf8);

// The text with line ends put in so that no line shows wider than
// `columns`; nothing else changes, so taking the added line ends out gives
// the text back. Lines break after a space (spaces stay at the end of the
// line, where they show nothing) or between two characters of which one is
// full-width, never before closing punctuation (。、）」…) nor after an
// opening one (（「…). A word wider than a line (a long path) is cut where
// the line is full. columns < 2: the text unchanged.
std::string WrapToColumns(std::string_view utf8, int columns);

// The same with each class's own width (in pixels, say), for a font whose
// ASCII half is not exactly half as wide as its full-width characters:
// no line shows wider than `width`.
std::string WrapToWidth(std::string_view utf8, int width, int narrowWidth, int wideWidth);

}  // namespace trelk
