// The contact sheet's lettering: a pixel font of our own for the printable ASCII characters and
// an ellipsis, 5 pixels wide and 7 high with two more rows below the line for descenders (g, j,
// p, q, y), drawn at any whole-number scale.
#pragma once

#include <cstdint>

namespace kavlo::cli {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 9;
constexpr int kGlyphAdvance = 6;  // one blank column between characters

// The character that stands for the ellipsis glyph in a label. Labels never hold it otherwise:
// every character a label is made from that is not printable ASCII becomes '?' first.
constexpr char kEllipsisGlyph = '\x1f';

// The kGlyphHeight rows of the glyph for `c`, top first, bit 4 the leftmost column. A character
// that has no glyph (not printable ASCII, not kEllipsisGlyph) gets the glyph of '?'.
const uint8_t* GlyphRows(char c);

}  // namespace kavlo::cli
