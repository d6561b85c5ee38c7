// The local ANSI interpreter: raw text that AnsiWrite sends to the caller is
// shown on the local screen through it, one character at a time, drawing
// only through the console in the console window's coordinates.
//
// Conformance: ESC [ with digits and ";" then H f A B C D J K m s u. J acts
// only on 2 (clear window); K clears to the end of the line whatever its
// parameter; m knows 0 1 5 7 30-37 40-47. FF clears like ESC [ 2 J. Every
// other final character ends the sequence and is dropped; ESC followed by
// anything but "[" drops both. Not implemented: private sequences (ESC [ ?),
// insert/delete, scrolling regions, underline, 256 colours.
#pragma once

#include <array>
#include <cstdint>

namespace display {

enum AnsiState : uint8_t { AnsiIdle = 0, AnsiEscapeSeen = 1, AnsiCollecting = 2 };

inline constexpr int AnsiParamsCapacity = 10;

struct AnsiParamText {
  uint8_t Length = 0;
  std::array<char, AnsiParamsCapacity> Chars{};
};

struct AnsiInterpreterState {
  AnsiState AnsiParserState = AnsiIdle;
  AnsiParamText AnsiParams{};
  uint8_t SavedColumn = 0;
  uint8_t SavedRow = 0;
};
extern AnsiInterpreterState Ansi;

// Feeds one character.
void LocalAnsiChar(char c);
// State Idle and the parameters emptied.
void ResetAnsiParser();
// The next number off the front of AnsiParams (16 bits; a number too long
// for them keeps its low bits).
uint16_t NextAnsiParam();
// The whole interpreter state back to program start (tests).
void ResetAnsiInterpreter();

}  // namespace display
