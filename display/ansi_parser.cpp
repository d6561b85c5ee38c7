#include "display/ansi_parser.h"

#include <cstddef>

namespace display {
namespace {

constexpr char Esc = 0x1B;
constexpr char FormFeed = 0x0C;
constexpr char ParamSeparator = ';';

bool IsParamChar(char c) { return (c >= '0' && c <= '9') || c == ParamSeparator; }

uint8_t LowByte(uint16_t value) { return static_cast<uint8_t>(value & 0xFF); }

// A parameter of position: its low byte, 0 meaning the first line or
// column, and no further than the last.
uint8_t PositionParam(AnsiParamText& params, int last) {
  const int n = LowByte(NextAnsiParam(params));
  if (n == 0) return 1;
  return static_cast<uint8_t>(n > last ? last : n);
}

// A count of rows or columns to move: its low byte, 0 meaning 1.
uint8_t CountParam(AnsiParamText& params) {
  const uint8_t n = LowByte(NextAnsiParam(params));
  return n == 0 ? 1 : n;
}

AnsiCommand Move(AnsiCommandKind kind, AnsiParamText& params) {
  AnsiCommand command;
  command.Kind = kind;
  command.Count = CountParam(params);
  return command;
}

AnsiCommand FinalCommand(char final, AnsiParamText& params) {
  AnsiCommand command;
  switch (final) {
    case 'H':
    case 'f':
      command.Kind = AnsiCommandKind::CursorPosition;
      command.Row = PositionParam(params, AnsiRows);
      command.Column = PositionParam(params, AnsiColumns);
      break;
    case 'A': return Move(AnsiCommandKind::CursorUp, params);
    case 'B': return Move(AnsiCommandKind::CursorDown, params);
    case 'C': return Move(AnsiCommandKind::CursorRight, params);
    case 'D': return Move(AnsiCommandKind::CursorLeft, params);
    case 'J':
      // Every 2 among the parameters clears once; any other value, and no
      // parameter at all, does nothing.
      while (params.Length > 0) {
        if (NextAnsiParam(params) == 2) ++command.Count;
      }
      if (command.Count > 0) command.Kind = AnsiCommandKind::ClearWindow;
      break;
    case 'K': command.Kind = AnsiCommandKind::EraseLine; break;
    case 'm':
      while (params.Length > 0) command.Values[command.ValueCount++] = LowByte(NextAnsiParam(params));
      if (command.ValueCount > 0) command.Kind = AnsiCommandKind::SetAttributes;
      break;
    case 's': command.Kind = AnsiCommandKind::SaveCursor; break;
    case 'u': command.Kind = AnsiCommandKind::RestoreCursor; break;
    default: break;
  }
  return command;
}

}  // namespace

void ResetAnsiParser(AnsiParser& parser) {
  parser.AnsiParserState = AnsiState::Idle;
  parser.AnsiParams.Length = 0;
}

uint16_t NextAnsiParam(AnsiParamText& params) {
  std::size_t digits = 0;
  while (digits < params.Length && params.Chars[digits] != ParamSeparator) ++digits;
  // Digits only, by construction; the value wraps in 16 bits, so even ten
  // nines give a number and nothing past the text is read.
  uint16_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    value = static_cast<uint16_t>(value * 10 + static_cast<uint16_t>(params.Chars[i] - '0'));
  }
  const std::size_t taken = digits < params.Length ? digits + 1 : digits;  // with its ";"
  for (std::size_t i = taken; i < params.Length; ++i) params.Chars[i - taken] = params.Chars[i];
  params.Length = static_cast<uint8_t>(params.Length - taken);
  return value;
}

AnsiCommand ParseAnsiChar(AnsiParser& parser, char c) {
  AnsiCommand command;
  switch (parser.AnsiParserState) {
    case AnsiState::Idle:
      if (c == Esc) {
        parser.AnsiParserState = AnsiState::EscapeSeen;
      } else if (c == FormFeed) {
        command.Kind = AnsiCommandKind::ClearWindow;
        command.Count = 1;
      } else {
        command.Kind = AnsiCommandKind::Glyph;
        command.Glyph = c;
      }
      break;
    case AnsiState::EscapeSeen:
      if (c == '[') {
        parser.AnsiParserState = AnsiState::Collecting;
        parser.AnsiParams.Length = 0;
      } else {
        parser.AnsiParserState = AnsiState::Idle;
      }
      break;
    case AnsiState::Collecting:
      if (IsParamChar(c)) {
        AnsiParamText& p = parser.AnsiParams;
        if (p.Length < AnsiParamsCapacity) p.Chars[p.Length++] = c;
      } else {
        command = FinalCommand(c, parser.AnsiParams);
        ResetAnsiParser(parser);
      }
      break;
  }
  return command;
}

}  // namespace display
