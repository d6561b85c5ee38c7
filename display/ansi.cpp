/*
 * Text for the local screen passes through here one character at a time, with the parser and the
 * saved cursor kept between calls in the shared Ansi state. LocalAnsiChar writes a plain character
 * straight to the console and hands any other to the parser, which may or may not yield a command
 * to execute. Relative moves are clamped at the window's edges, and colour changes build on the
 * console's current attribute.
 */
#include "display/ansi.h"

#include <cstddef>
#include <optional>

#include "platform/dos/console.h"
#include "session/session.h"

namespace display {
namespace {

// ANSI has red as 1 and blue as 4, the PC attribute the reverse, so 31 gives 4 and 33 gives 6.
constexpr uint8_t PcColourOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Clear screen, and the door's cursor to the first line below the bar.
void ClearWindow() {
  platform::ClrScr();
  session::Session.DoorCursor.Column = 1;
  session::Session.DoorCursor.Row = session::FirstDoorRow();
}

void ApplyAttribute(uint8_t v) {
  uint8_t attr = platform::TextAttr();
  if (v == 0) {
    attr = 0x07;
  } else if (v == 1) {
    attr |= 0x08;
  } else if (v == 5) {
    attr |= 0x80;
  } else if (v == 7) {
    // Reverse video drops the bright bit, swaps the two colours and keeps blink: 0x1E becomes
    // 0x61.
    attr &= static_cast<uint8_t>(~0x08);
    const uint8_t fg = attr & 0x07;
    const uint8_t bg = (attr >> 4) & 0x07;
    attr = static_cast<uint8_t>((attr & 0x88) | bg | fg << 4);
  } else if (v >= 30 && v <= 37) {
    // Brightness, blink and background survive: 31 turns 0x1F into 0x1C.
    attr = static_cast<uint8_t>((attr & ~0x07) | PcColourOfAnsi[v - 30]);
  } else if (v >= 40 && v <= 47) {
    attr = static_cast<uint8_t>((attr & ~0x70) | PcColourOfAnsi[v - 40] << 4);
  }
  platform::SetTextAttr(attr);
}

}  // namespace

AnsiInterpreterState Ansi;

void ResetAnsiInterpreter() { Ansi = AnsiInterpreterState{}; }

void ExecuteAnsiCommand(const AnsiCommand& command) {
  switch (command.Kind) {
    case AnsiCommandKind::Glyph: platform::ConsoleWriteChar(command.Glyph); break;
    case AnsiCommandKind::ClearWindow:
      for (int k = 0; k < command.Count; ++k) ClearWindow();
      break;
    // A target outside the window leaves the cursor where it is: that is
    // how the console's GotoXY treats it.
    case AnsiCommandKind::CursorPosition: platform::GotoXY(command.Column, command.Row); break;
    case AnsiCommandKind::CursorUp: {
      // Computed as int so it can go below 1: row 3 up 5 gives -2, clamped to 1, where GotoXY
      // would otherwise ignore the move.
      const int row = platform::WhereY() - command.Count;
      platform::GotoXY(platform::WhereX(), static_cast<uint8_t>(row < 1 ? 1 : row));
      break;
    }
    case AnsiCommandKind::CursorDown: {
      const int row = platform::WhereY() + command.Count;
      platform::GotoXY(platform::WhereX(), static_cast<uint8_t>(row > AnsiRows ? AnsiRows : row));
      break;
    }
    case AnsiCommandKind::CursorRight: {
      const int column = platform::WhereX() + command.Count;
      platform::GotoXY(static_cast<uint8_t>(column > AnsiColumns ? AnsiColumns : column), platform::WhereY());
      break;
    }
    case AnsiCommandKind::CursorLeft: {
      const int column = platform::WhereX() - command.Count;
      platform::GotoXY(static_cast<uint8_t>(column < 1 ? 1 : column), platform::WhereY());
      break;
    }
    case AnsiCommandKind::EraseLine: platform::ClrEol(); break;
    case AnsiCommandKind::SetAttributes:
      if (session::Session.Config.NoLocalColour()) break;
      // Order matters, as each value builds on the last: 0, 1, 31 goes 0x07, 0x0F, 0x0C.
      for (std::size_t i = 0; i < command.ValueCount; ++i) ApplyAttribute(command.Values[i]);
      break;
    case AnsiCommandKind::SaveCursor:
      Ansi.SavedColumn = platform::WhereX();
      Ansi.SavedRow = platform::WhereY();
      break;
    // Before any save both are 0, outside the window, so the cursor stays put.
    case AnsiCommandKind::RestoreCursor: platform::GotoXY(Ansi.SavedColumn, Ansi.SavedRow); break;
  }
}

void LocalAnsiChar(char c) {
  if (IsPlainAnsiChar(Ansi.Parser, c)) {
    platform::ConsoleWriteChar(c);
  } else if (const std::optional<AnsiCommand> command = ParseAnsiChar(Ansi.Parser, c)) {
    ExecuteAnsiCommand(*command);
  }
}

}  // namespace display
