// The local screen powered up afresh for one fuzz input: the adapter the
// input picks, the console, the screen probe, the session block, door
// output and the ANSI interpreter from scratch, local colour on or off, and
// the status bar's window when the input wants the bar.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include "display/ansi.h"
#include "display/door_output.h"
#include "display/screen_probe.h"
#include "platform/dos/console.h"
#include "platform/pc/video.h"
#include "session/session.h"

namespace fuzzsupport {

// Returns whether the status bar is on.
inline bool StartLocalScreen(FuzzedDataProvider& in) {
  const auto adapter = static_cast<platform::VideoAdapter>(in.ConsumeIntegralInRange(0, 5));
  platform::ResetVideo(platform::DefaultVideoConfig(adapter));
  platform::ResetConsole();
  display::ProbeScreen();
  session::ResetSession();
  display::ResetDoorOutput();
  display::ResetAnsiInterpreter();
  session::Session.ScreenRows = 25;
  session::Session.Config.SetNoLocalColour(in.ConsumeBool() ? 1 : 0);
  const bool bar = in.ConsumeBool();
  session::Session.Door.SetStatusBarOn(bar);
  if (bar) platform::SetWindow(1, 3, 80, 25);
  return bar;
}

}  // namespace fuzzsupport
