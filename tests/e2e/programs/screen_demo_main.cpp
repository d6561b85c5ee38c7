// screen_demo: a small program for the terminal-mode tests. It starts the
// console as the door program does, draws the status bar and door texts
// with code page 437 box and block characters, then shows the keys it
// reads until "q" (or a signal) ends it.
//
// For the test's eyes only: SCREEN_DEMO_CELLS names a file that receives
// every cell of the page (character and attribute, hex) at the end,
// SCREEN_DEMO_PID a file that receives the process id at the start, and
// SCREEN_DEMO_EXIT makes it end once the texts are drawn.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "display/door_output.h"
#include "display/screen_probe.h"
#include "door/status_bar.h"
#include "platform/dos/console.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/stdout.h"
#include "platform/machine.h"
#include "platform/pc/bios.h"
#include "platform/pc/video.h"
#include "platform/pc/wait.h"
#include "session/session.h"

namespace {

void WriteCells() {
  const char* path = std::getenv("SCREEN_DEMO_CELLS");
  if (path == nullptr) return;
  FILE* f = std::fopen(path, "w");
  if (f == nullptr) return;
  for (int row = 0; row < platform::ScreenRowsConfigured(); ++row) {
    for (int column = 0; column < platform::ScreenColumns; ++column) {
      const platform::Cell cell = platform::DisplayedCell(row, column);
      std::fprintf(f, "%02X%02X ", cell.ch, cell.attr);
    }
    std::fputc('\n', f);
  }
  std::fclose(f);
}

}  // namespace

int main() {
  platform::InstallFatalSignalHandlers();
  if (const char* path = std::getenv("SCREEN_DEMO_PID")) {
    if (FILE* f = std::fopen(path, "w")) {
      std::fprintf(f, "%d\n", static_cast<int>(getpid()));
      std::fclose(f);
    }
  }
  platform::StartMachine(platform::ReadHostMachineConfig().config);
  platform::StartConsole();
  display::ProbeScreen();
  platform::RegisterExitHandler(WriteCells);  // runs before the console's own

  session::SessionState& s = session::Session;
  s.Door.SetUserName("SYSOP DEMO");
  s.Door.SetLocation("TEST CITY, ST");
  s.Door.SetSecurityLevel(100);
  s.Door.SetConferenceAccess("abc");
  s.Door.SetUploadTotal(1234.0);
  s.Door.SetUploadCount(5);
  s.Door.SetTimeLeft(3600);
  s.SessionStartTick = platform::ReadTickCount();
  s.Door.SetStatusBarOn(true);
  s.Door.SetLocalMode(true);
  s.Config.SetBarForeground(15);
  s.Config.SetBarBackground(1);
  s.TerminalMode = "ANS";
  s.ScreenRows = static_cast<uint8_t>(platform::ScreenRowsConfigured());
  platform::SetWindow(1, 3, 80, s.ScreenRows);
  s.DoorCursor = {1, 3};
  door::DrawStatusBar(door::BarBlank);
  door::DrawStatusBar(door::BarAll);

  display::DoorWriteLn("@X1B\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
  display::DoorWriteLn("@X1B\xBA@X1E SCREEN @X1B\xBA @X0C\xDB\xDB\xB2\xB1\xB0 @X0A\xFE done");
  display::DoorWriteLn("@X1B\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC");
  display::AnsiWriteLn("\x1B[0;1;33;41mansi\x1B[0m plain \x1B[5;32mblink\x1B[0m");
  platform::WriteStdout("stdout: \xC9\xCD\xBB caf\x82\r\n");
  display::AnsiWriteLn("");  // the door cursor follows the console's
  display::DoorWriteLn("@X07Press keys; q ends.");
  if (std::getenv("SCREEN_DEMO_EXIT") != nullptr) platform::ExitProgram(0);

  for (;;) {
    platform::IdleWait(100000);
    while (platform::KeyPressed()) {
      const char c = platform::ReadKey();
      if (c == 'q') platform::ExitProgram(0);
      std::string text = "@X0Fkey ";
      if (c == 0) {
        text += "0 " + std::to_string(static_cast<uint8_t>(platform::ReadKey()));
      } else {
        text += std::to_string(static_cast<uint8_t>(c));
      }
      display::DoorWriteLn(text);
    }
  }
}
