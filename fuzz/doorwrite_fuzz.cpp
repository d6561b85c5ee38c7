// Door output on arbitrary text: colour codes, tokens, clears, the pause
// byte, line ends and raw ANSI, in calls of every kind, on a local session
// with or without the status bar, on every adapter, in ANSI and ASCII
// mode. Whatever the text, the door cursor stays on the screen, the
// hardware cursor stays out of the bar, and the bar's two rows keep every
// cell they had.
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

#include "display/ansi.h"
#include "display/door_output.h"
#include "display/screen_probe.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/local_screen.h"
#include "platform/dos/console.h"
#include "platform/pc/video.h"
#include "session/session.h"

namespace {

using fuzzsupport::Require;

int pauses = 0;
void CountPause() { ++pauses; }

std::vector<platform::Cell> BarCells() {
  std::vector<platform::Cell> cells;
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 80; ++column) cells.push_back(platform::DisplayedCell(row, column));
  }
  return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool bar = fuzzsupport::StartLocalScreen(in);
  display::SetPausePromptHook(CountPause);
  session::SessionState& s = session::Session;
  s.Door.SetLocalMode(true);
  s.TerminalMode = in.ConsumeBool() ? "ANS" : "ASC";
  if (bar) {
    // Something in the bar's rows to be kept.
    platform::SetWindow(1, 1, 80, 2);
    platform::ConsoleWrite(std::string(159, '#'));
    platform::SetWindow(1, 3, 80, 25);
  }
  s.DoorCursor = {1, static_cast<uint8_t>(bar ? 3 : 1)};
  const std::vector<platform::Cell> barBefore = BarCells();

  while (in.remaining_bytes() > 0) {
    const int call = in.ConsumeIntegralInRange(0, 5);
    const std::string text = in.ConsumeRandomLengthString(300);
    switch (call) {
      case 0: display::DoorWrite(text); break;
      case 1: display::DoorWriteLn(text); break;
      case 2: display::AnsiWrite(text); break;
      case 3: display::AnsiWriteLn(text); break;
      case 4: display::PlainWrite(text); break;
      default: display::EraseChars(static_cast<uint8_t>(text.size())); break;
    }
    const session::DoorCursorPos& cursor = s.DoorCursor;
    Require(cursor.Column >= 1 && cursor.Column <= 80, "door cursor column off the screen");
    Require(cursor.Row >= 1 && cursor.Row <= 25, "door cursor row off the screen");
    if (bar) {
      Require(platform::CurrentCursor().row >= 2, "hardware cursor in the bar");
      Require(cursor.Row >= 3, "door cursor in the bar");
      Require(BarCells() == barBefore, "door output wrote into the bar");
    }
  }
  return 0;
}
