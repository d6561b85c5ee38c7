// The parsing half of the local ANSI interpreter: a pure state machine over
// the raw bytes that AnsiWrite mirrors on the local screen. One byte goes in
// and at most one command comes out, the thing that byte completes: a glyph
// to show, a clear, a cursor move, attribute changes; none while a sequence
// is still being collected, and none for a byte that is dropped. No I/O and
// no session here, so tests feed bytes and read commands; the executor in
// display/ansi.h applies them to the console.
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
#include <optional>

namespace display {

// The interpreter keeps the coordinates of a 25-line, 80-column screen,
// whatever the console window is.
inline constexpr int AnsiRows = 25;
inline constexpr int AnsiColumns = 80;

inline constexpr int AnsiParamsCapacity = 10;

inline constexpr char AnsiEscape = 0x1B;
inline constexpr char AnsiFormFeed = 0x0C;  // clears like ESC [ 2 J
inline constexpr char AnsiParamSeparator = ';';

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

// Every field zero unless its kind uses it, so that commands compare whole.
struct AnsiCommand {
  AnsiCommandKind Kind = AnsiCommandKind::Glyph;
  char Glyph = 0;
  uint8_t Column = 0;  // 1..AnsiColumns
  uint8_t Row = 0;     // 1..AnsiRows
  uint8_t Count = 0;   // 1..255 for the moves, 1..10 for ClearWindow
  uint8_t ValueCount = 0;
  // The parameters of "m", low bytes, in the order given.
  std::array<uint8_t, AnsiParamsCapacity> Values{};

  bool operator==(const AnsiCommand&) const = default;
};

// Whether c, in the parser's present state, is plain text: ParseAnsiChar
// hands it on as its glyph and changes nothing. What AnsiWrite mirrors is
// mostly plain text, so the interpreter asks this first and draws such a
// character without making a command of it.
inline bool IsPlainAnsiChar(const AnsiParser& parser, char c) {
  return parser.AnsiParserState == AnsiState::Idle && c != AnsiEscape && c != AnsiFormFeed;
}

// The command step: c, met in state Collecting and not a parameter
// character, ends the sequence. Its command, if any, is made in out from
// the parameters collected (those it does not use are discarded), and the
// parser is reset, also after a final it does not know.
void FinalAnsiCommand(std::optional<AnsiCommand>& out, AnsiParser& parser, char c);

// One character through the parser: the command it completes, or none while
// a sequence is still being collected and when the character is dropped.
// Inline, with the command step out of line, because AnsiWrite mirrors
// every character through it: the bytes of a sequence before its final then
// cost a compare or two, as they did when the interpreter acted as it read.
inline std::optional<AnsiCommand> ParseAnsiChar(AnsiParser& parser, char c) {
  std::optional<AnsiCommand> command;
  switch (parser.AnsiParserState) {
    case AnsiState::Idle:
      if (IsPlainAnsiChar(parser, c)) {
        AnsiCommand& glyph = command.emplace();
        glyph.Kind = AnsiCommandKind::Glyph;
        glyph.Glyph = c;
      } else if (c == AnsiEscape) {
        parser.AnsiParserState = AnsiState::EscapeSeen;
      } else {  // FF
        AnsiCommand& clear = command.emplace();
        clear.Kind = AnsiCommandKind::ClearWindow;
        clear.Count = 1;
      }
      break;
    case AnsiState::EscapeSeen:
      // "[" opens a sequence; anything else is dropped with the ESC.
      if (c == '[') {
        parser.AnsiParserState = AnsiState::Collecting;
        parser.AnsiParams.Length = 0;
      } else {
        parser.AnsiParserState = AnsiState::Idle;
      }
      break;
    case AnsiState::Collecting:
      if ((c >= '0' && c <= '9') || c == AnsiParamSeparator) {
        AnsiParamText& p = parser.AnsiParams;
        if (p.Length < AnsiParamsCapacity) p.Chars[p.Length++] = c;
      } else {
        FinalAnsiCommand(command, parser, c);
      }
      break;
  }
  return command;
}

// State Idle and the parameters emptied.
void ResetAnsiParser(AnsiParser& parser);
// The next number off the front of the parameter text, with its ";": the
// characters before the first ";" (none count as 0), or the whole text when
// it has no ";". An empty text yields 0. 16 bits; a number too long for them
// keeps its low bits.
uint16_t NextAnsiParam(AnsiParamText& params);

}  // namespace display
