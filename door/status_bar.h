// The sysop's two-line status bar in rows 1 and 2 of the colour text page.
// Items are written straight into video memory, one at a time, so a caller
// asks only for what changed; the bar never goes through the console or the
// output path, and the caller on the line never sees it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace door {

enum StatusBarKind : uint8_t {
  BarAll = 1,
  BarTime = 3,
  BarBlank = 4,
  BarFlags = 5,
  BarErase = 6,
};

void DrawStatusBar(StatusBarKind kind);

// Writes text at column (1-80) and row of the colour page in background x
// 16 + foreground; no clipping: past column 80 it goes on in the next row.
// For each cell the attribute byte is stored first, then the character.
void WriteAt(uint8_t column, uint8_t row, std::string_view text, uint8_t foreground, uint8_t background);

// Exactly width characters: the text cut, or followed by spaces. A width
// above 50 counts as 50.
std::string LeftJustify(std::string_view text, int width);
// Exactly width characters: spaces, then the text; a longer text gives its
// first width characters. A width above 50 counts as 50.
std::string RightJustify(std::string_view text, int width);

// The nearest whole number, halves away from zero, exactly as the C
// library's round gives it for every double (the sign of a zero and NaN
// included), computed here so that the program needs no maths library
// loaded at every start for this one call.
double RoundHalfAway(double value);

// A double as a whole number: rounded to the nearest integer (halves away
// from zero), plain decimal, "-" for negatives.
std::string WholeNumberText(double value);

}  // namespace door
