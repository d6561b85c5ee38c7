// The local screen powered up afresh, for the display tests, the fuzz
// targets and the benchmarks: the video adapter with its text rows, the
// console over the whole screen, the screen probe, and the session block,
// door output (no pause prompt) and the ANSI interpreter from scratch. The session then
// knows the screen's rows, and the door's cursor stands at the top left of
// door output, under the status bar when the bar is to be shown.
// Header-only: the fuzz targets and benchmarks use it without the test
// library.
#pragma once

#include "display/ansi.h"
#include "display/door_output.h"
#include "display/screen_probe.h"
#include "platform/dos/console.h"
#include "platform/machine.h"
#include "platform/pc/video.h"
#include "session/session.h"

namespace testsupport {

struct LocalScreen {
  platform::VideoAdapter adapter = platform::VideoAdapter::Vga;
  int rows = 25;
  bool statusBar = false;
};

// The console window below the status bar, as the door's start-up leaves
// it when the bar is on; the session's flag turned on with it.
inline void ShowStatusBarWindow() {
  session::Session.Door.SetStatusBarOn(true);
  platform::SetWindow(1, session::FirstDoorRow(), 80, session::Session.ScreenRows);
}

inline void StartLocalScreen(const LocalScreen& screen = {}) {
  // A test that built its own machine (its own lines behind the ports)
  // keeps it; otherwise the default machine, with this screen.
  if (!platform::MachineStarted()) {
    platform::MachineConfig config;
    config.video = screen.adapter;
    config.rows = screen.rows;
    platform::StartMachine(config);
  }
  platform::ResetVideo(platform::DefaultVideoConfig(screen.adapter, screen.rows));
  platform::ResetConsole();
  display::ProbeScreen();
  session::ResetSession();
  display::ResetDoorOutput();
  display::ResetAnsiInterpreter();
  display::SetPausePromptHook(nullptr);
  session::Session.ScreenRows = static_cast<uint8_t>(screen.rows);
  if (screen.statusBar) ShowStatusBarWindow();
  session::Session.DoorCursor = {1, session::FirstDoorRow()};
}

}  // namespace testsupport
