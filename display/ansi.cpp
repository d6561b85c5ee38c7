#include "display/ansi.h"

#include "door/session.h"
#include "platform/console.h"

namespace display {
namespace {

constexpr char Esc = 0x1B;
constexpr char FormFeed = 0x0C;
// The interpreter keeps the coordinates of a 25-line, 80-column screen.
constexpr int AnsiRows = 25;
constexpr int AnsiColumns = 80;
constexpr uint8_t PcColourOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Clear screen, and the door's cursor to the first line below the bar.
void ClearWindow() {
  platform::ClrScr();
  door::Session.DoorCursor.Column = 1;
  door::Session.DoorCursor.Row = door::Session.Door.StatusBarOn() ? 3 : 1;
}

uint8_t CountParam() {
  const auto n = static_cast<uint8_t>(NextAnsiParam() & 0xFF);
  return n == 0 ? 1 : n;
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
    attr &= static_cast<uint8_t>(~0x08);
    const uint8_t fg = attr & 0x07;
    const uint8_t bg = (attr >> 4) & 0x07;
    attr = static_cast<uint8_t>((attr & 0x88) | bg | fg << 4);
  } else if (v >= 30 && v <= 37) {
    attr = static_cast<uint8_t>((attr & ~0x07) | PcColourOfAnsi[v - 30]);
  } else if (v >= 40 && v <= 47) {
    attr = static_cast<uint8_t>((attr & ~0x70) | PcColourOfAnsi[v - 40] << 4);
  }
  platform::SetTextAttr(attr);
}

void Command(char final) {
  switch (final) {
    case 'H':
    case 'f': {
      int row = NextAnsiParam() & 0xFF;
      int column = NextAnsiParam() & 0xFF;
      if (row == 0) row = 1;
      if (column == 0) column = 1;
      if (row > AnsiRows) row = AnsiRows;
      if (column > AnsiColumns) column = AnsiColumns;
      platform::GotoXY(static_cast<uint8_t>(column), static_cast<uint8_t>(row));
      break;
    }
    case 'A': {
      const int row = platform::WhereY() - CountParam();
      platform::GotoXY(platform::WhereX(), static_cast<uint8_t>(row < 1 ? 1 : row));
      break;
    }
    case 'B': {
      const int row = platform::WhereY() + CountParam();
      platform::GotoXY(platform::WhereX(), static_cast<uint8_t>(row > AnsiRows ? AnsiRows : row));
      break;
    }
    case 'C': {
      const int column = platform::WhereX() + CountParam();
      platform::GotoXY(static_cast<uint8_t>(column > AnsiColumns ? AnsiColumns : column), platform::WhereY());
      break;
    }
    case 'D': {
      const int column = platform::WhereX() - CountParam();
      platform::GotoXY(static_cast<uint8_t>(column < 1 ? 1 : column), platform::WhereY());
      break;
    }
    case 'J':
      while (Ansi.AnsiParams.Length > 0) {
        if (NextAnsiParam() == 2) ClearWindow();
      }
      break;
    case 'K': platform::ClrEol(); break;
    case 'm':
      if (door::Session.Config.NoLocalColour()) break;
      while (Ansi.AnsiParams.Length > 0) ApplyAttribute(static_cast<uint8_t>(NextAnsiParam() & 0xFF));
      break;
    case 's':
      Ansi.SavedColumn = platform::WhereX();
      Ansi.SavedRow = platform::WhereY();
      break;
    case 'u': platform::GotoXY(Ansi.SavedColumn, Ansi.SavedRow); break;
    default: break;
  }
}

}  // namespace

AnsiInterpreterState Ansi;

void ResetAnsiParser() {
  Ansi.AnsiParserState = AnsiIdle;
  Ansi.AnsiParams.Length = 0;
}

void ResetAnsiInterpreter() { Ansi = AnsiInterpreterState{}; }

uint16_t NextAnsiParam() {
  AnsiParamText& p = Ansi.AnsiParams;
  std::size_t digits = 0;
  while (digits < p.Length && p.Chars[digits] != ';') ++digits;
  // Digits only, by construction; the value wraps in 16 bits, so even ten
  // nines give a number and nothing past the text is read.
  uint16_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    value = static_cast<uint16_t>(value * 10 + static_cast<uint16_t>(p.Chars[i] - '0'));
  }
  const std::size_t taken = digits < p.Length ? digits + 1 : digits;  // with its ";"
  for (std::size_t i = taken; i < p.Length; ++i) p.Chars[i - taken] = p.Chars[i];
  p.Length = static_cast<uint8_t>(p.Length - taken);
  return value;
}

void LocalAnsiChar(char c) {
  switch (Ansi.AnsiParserState) {
    case AnsiIdle:
      if (c == Esc) {
        Ansi.AnsiParserState = AnsiEscapeSeen;
      } else if (c == FormFeed) {
        ClearWindow();
      } else {
        platform::ConsoleWriteChar(c);
      }
      break;
    case AnsiEscapeSeen:
      if (c == '[') {
        Ansi.AnsiParserState = AnsiCollecting;
        Ansi.AnsiParams.Length = 0;
      } else {
        Ansi.AnsiParserState = AnsiIdle;
      }
      break;
    case AnsiCollecting:
      if (IsDigit(c) || c == ';') {
        if (Ansi.AnsiParams.Length < AnsiParamsCapacity) Ansi.AnsiParams.Chars[Ansi.AnsiParams.Length++] = c;
      } else {
        Command(c);
        ResetAnsiParser();
      }
      break;
  }
}

}  // namespace display
