// The local ANSI interpreter: raw text that AnsiWrite sends to the caller is
// shown on the local screen through it, one character at a time. The parser
// (display/ansi_parser.h) turns each character into a command; the executor
// here applies it, drawing only through the console in the console window's
// coordinates and keeping the door's cursor below the bar after a clear.
//
// Conformance: ESC [ with digits and ";" then H f A B C D J K m s u. J acts
// only on 2 (clear window); K clears to the end of the line whatever its
// parameter; m knows 0 1 5 7 30-37 40-47 and is ignored when the node turns
// local colour off. FF clears like ESC [ 2 J. Every other final character
// ends the sequence and is dropped; ESC followed by anything but "[" drops
// both. Not implemented: private sequences (ESC [ ?), insert/delete,
// scrolling regions, underline, 256 colours.
#pragma once

#include <cstdint>

#include "display/ansi_parser.h"

namespace display {

struct AnsiInterpreterState {
  // Lives from one call to the next and across AnsiWrite texts, so a
  // sequence split over two texts is completed by the second.
  AnsiParser Parser{};
  uint8_t SavedColumn = 0;
  uint8_t SavedRow = 0;
};
extern AnsiInterpreterState Ansi;

// Feeds one character: parsed, and what it completes carried out.
void LocalAnsiChar(char c);
// Carries out one command on the console, the interpreter's saved cursor
// and the door cursor.
void ExecuteAnsiCommand(const AnsiCommand& command);
// The whole interpreter state back to program start.
void ResetAnsiInterpreter();

}  // namespace display
