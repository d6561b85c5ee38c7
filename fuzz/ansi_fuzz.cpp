// The local ANSI interpreter on arbitrary bytes, on every adapter, with and
// without the status bar's window and local colour: the parameter text
// never outgrows its room, every command the parser hands on lies within
// the screen's coordinates and leaves it at rest, the cursor never leaves
// the window, and after any input two plain characters bring the parser
// back to rest, so that a following ESC [ 2 J clears exactly the window and
// homes the cursor.
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <optional>
#include <string>

#include "display/ansi.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/local_screen.h"
#include "platform/dos/console.h"
#include "platform/pc/video.h"
#include "session/session.h"

namespace {

using fuzzsupport::Require;

void Feed(std::string_view text) {
  for (char c : text) display::LocalAnsiChar(c);
}

void CheckCommand(const std::optional<display::AnsiCommand>& made) {
  using Kind = display::AnsiCommandKind;
  Require(display::Ansi.Parser.AnsiParams.Length <= display::AnsiParamsCapacity, "parameter text outgrew its room");
  if (!made) return;
  const display::AnsiCommand& command = *made;
  Require(display::Ansi.Parser.AnsiParserState == display::AnsiState::Idle, "a command left a sequence open");
  switch (command.Kind) {
    case Kind::CursorPosition:
      Require(command.Column >= 1 && command.Column <= display::AnsiColumns, "position column off the screen");
      Require(command.Row >= 1 && command.Row <= display::AnsiRows, "position row off the screen");
      break;
    case Kind::CursorUp:
    case Kind::CursorDown:
    case Kind::CursorRight:
    case Kind::CursorLeft: Require(command.Count >= 1, "a move of nothing"); break;
    case Kind::ClearWindow:
      Require(command.Count >= 1 && command.Count <= display::AnsiParamsCapacity, "clears beyond the parameters");
      break;
    case Kind::SetAttributes:
      Require(command.ValueCount >= 1 && command.ValueCount <= display::AnsiParamsCapacity,
              "attribute values beyond the parameters");
      break;
    default: break;
  }
}

void CheckCursor() {
  const platform::ConsoleWindow w = platform::GetWindow();
  Require(platform::WhereX() >= 1 && platform::WhereX() <= w.right - w.left + 1, "cursor column outside the window");
  Require(platform::WhereY() >= 1 && platform::WhereY() <= w.bottom - w.top + 1, "cursor row outside the window");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool bar = fuzzsupport::StartLocalScreen(in);

  const std::string text = in.ConsumeRemainingBytesAsString();
  for (char c : text) {
    const std::optional<display::AnsiCommand> command = display::ParseAnsiChar(display::Ansi.Parser, c);
    CheckCommand(command);
    if (command) display::ExecuteAnsiCommand(*command);
    CheckCursor();
  }

  Feed("zz\x1B[2J");
  Require(display::Ansi.Parser.AnsiParserState == display::AnsiState::Idle, "parser not at rest after a clear");
  const platform::ConsoleWindow w = platform::GetWindow();
  Require(platform::WhereX() == 1 && platform::WhereY() == 1, "clear did not home the cursor");
  for (int row = w.top; row <= w.bottom; ++row) {
    for (int column = w.left; column <= w.right; ++column) {
      Require(platform::DisplayedCell(row - 1, column - 1).ch == ' ', "clear left a character in the window");
    }
  }
  Require(session::Session.DoorCursor.Row == (bar ? 3 : 1) && session::Session.DoorCursor.Column == 1,
          "clear did not put the door cursor below the bar");
  return 0;
}
