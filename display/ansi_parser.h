// The parsing half of the local ANSI interpreter: a pure state machine over
// the raw bytes that AnsiWrite mirrors on the local screen. One byte goes in
// and at most one command comes out, the thing that byte completes: a glyph
// to show, a clear, a cursor move, attribute changes. While a sequence is
// still being collected, and for every byte that is dropped, the command is
// None. No I/O and no session here, so tests feed bytes and read commands;
// the executor in display/ansi.h applies them to the console.
//
// What it reads: ESC [ with digits and ";" then a final character. The
// parameter text holds ten characters; more are dropped and the sequence
// still ends at its final. Numbers are 16 bits wide and a longer one keeps
// its low bits; J compares all 16 bits with 2, every other command takes the
// low byte. Every final other than H f A B C D J K m s u ends the sequence
// and is dropped (so is an ESC or "?" met while collecting), and ESC followed
// by anything but "[" drops both.
#pragma once

#include <array>
#include <cstdint>

namespace display {

// The interpreter keeps the coordinates of a 25-line, 80-column screen,
// whatever the console window is.
inline constexpr int AnsiRows = 25;
inline constexpr int AnsiColumns = 80;

inline constexpr int AnsiParamsCapacity = 10;

enum class AnsiState : uint8_t { Idle = 0, EscapeSeen = 1, Collecting = 2 };

struct AnsiParamText {
  uint8_t Length = 0;
  std::array<char, AnsiParamsCapacity> Chars{};
};

struct AnsiParser {
  AnsiState AnsiParserState = AnsiState::Idle;
  AnsiParamText AnsiParams{};
};

enum class AnsiCommandKind : uint8_t {
  None,            // nothing to do
  Glyph,           // write Glyph at the console cursor (control characters included)
  ClearWindow,     // clear the window and home the door cursor, Count times
  CursorPosition,  // go to (Column, Row) of the window
  CursorUp,        // Count rows up, down, columns right, left; clamped by
  CursorDown,      // the executor to the 25 x 80 coordinates
  CursorRight,
  CursorLeft,
  EraseLine,      // clear from the cursor to the window's last column
  SetAttributes,  // apply Values[0 .. ValueCount) to the text attribute in turn
  SaveCursor,     // remember the cursor's column and row
  RestoreCursor,  // go back to what was remembered
};

// Sixteen bytes, every field zero unless its kind uses it, so commands
// compare whole and go back from the parser in registers.
struct AnsiCommand {
  AnsiCommandKind Kind = AnsiCommandKind::None;
  char Glyph = 0;
  uint8_t Column = 0;  // 1..AnsiColumns
  uint8_t Row = 0;     // 1..AnsiRows
  uint8_t Count = 0;   // 1..255 for the moves, 1..10 for ClearWindow
  uint8_t ValueCount = 0;
  // The parameters of "m", low bytes, in the order given.
  std::array<uint8_t, AnsiParamsCapacity> Values{};

  bool operator==(const AnsiCommand&) const = default;
};

// One character through the parser.
AnsiCommand ParseAnsiChar(AnsiParser& parser, char c);
// State Idle and the parameters emptied.
void ResetAnsiParser(AnsiParser& parser);
// The next number off the front of the parameter text, with its ";": the
// characters before the first ";" (none count as 0), or the whole text when
// it has no ";". An empty text yields 0. 16 bits; a number too long for them
// keeps its low bits.
uint16_t NextAnsiParam(AnsiParamText& params);

}  // namespace display
