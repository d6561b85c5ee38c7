#include "display/ansi_parser.h"

#include <cstddef>

namespace display {
namespace {

uint8_t LowByte(uint16_t value) { return static_cast<uint8_t>(value & 0xFF); }

// The commands are made in place in the parser's result: AnsiWrite mirrors
// every character through it, and a command built elsewhere and copied out
// costs more than the rest of the step.
AnsiCommand& Make(std::optional<AnsiCommand>& out, AnsiCommandKind kind) {
  AnsiCommand& command = out.emplace();
  command.Kind = kind;
  return command;
}

// A parameter of position: its low byte, 0 meaning the first line or
// column, and no further than the last.
uint8_t PositionParam(AnsiParamText& params, int last) {
  const int n = LowByte(NextAnsiParam(params));
  if (n == 0) return 1;
  return static_cast<uint8_t>(n > last ? last : n);
}

// A move of Count rows or columns: the first parameter's low byte, 0
// meaning 1.
void Move(std::optional<AnsiCommand>& out, AnsiCommandKind kind, AnsiParamText& params) {
  const uint8_t n = LowByte(NextAnsiParam(params));
  Make(out, kind).Count = n == 0 ? 1 : n;
}

}  // namespace

void FinalAnsiCommand(std::optional<AnsiCommand>& out, AnsiParser& parser, char c) {
  AnsiParamText& params = parser.AnsiParams;
  switch (c) {
    case 'H':
    case 'f': {
      AnsiCommand& command = Make(out, AnsiCommandKind::CursorPosition);
      command.Row = PositionParam(params, AnsiRows);
      command.Column = PositionParam(params, AnsiColumns);
      break;
    }
    case 'A': Move(out, AnsiCommandKind::CursorUp, params); break;
    case 'B': Move(out, AnsiCommandKind::CursorDown, params); break;
    case 'C': Move(out, AnsiCommandKind::CursorRight, params); break;
    case 'D': Move(out, AnsiCommandKind::CursorLeft, params); break;
    case 'J': {
      // Every 2 among the parameters clears once; any other value, and no
      // parameter at all, does nothing.
      uint8_t clears = 0;
      while (params.Length > 0) {
        if (NextAnsiParam(params) == 2) ++clears;
      }
      if (clears > 0) Make(out, AnsiCommandKind::ClearWindow).Count = clears;
      break;
    }
    case 'K': Make(out, AnsiCommandKind::EraseLine); break;
    case 'm': {
      if (params.Length == 0) break;
      AnsiCommand& command = Make(out, AnsiCommandKind::SetAttributes);
      while (params.Length > 0) command.Values[command.ValueCount++] = LowByte(NextAnsiParam(params));
      break;
    }
    case 's': Make(out, AnsiCommandKind::SaveCursor); break;
    case 'u': Make(out, AnsiCommandKind::RestoreCursor); break;
    default: break;
  }
  ResetAnsiParser(parser);
}

void ResetAnsiParser(AnsiParser& parser) {
  parser.AnsiParserState = AnsiState::Idle;
  parser.AnsiParams.Length = 0;
}

uint16_t NextAnsiParam(AnsiParamText& params) {
  std::size_t digits = 0;
  while (digits < params.Length && params.Chars[digits] != AnsiParamSeparator) ++digits;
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

}  // namespace display
