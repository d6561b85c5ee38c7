// The local screen powered up afresh for one fuzz input: the adapter the
// input picks, local colour on or off, and the status bar's window when the
// input wants the bar (the set-up itself is the tests' own).
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include "session/session.h"
#include "tests/support/local_screen.h"

namespace fuzzsupport {

// Returns whether the status bar is on.
inline bool StartLocalScreen(FuzzedDataProvider& in) {
  const auto adapter = static_cast<platform::VideoAdapter>(in.ConsumeIntegralInRange(0, 5));
  const bool noLocalColour = in.ConsumeBool();
  const bool bar = in.ConsumeBool();
  testsupport::StartLocalScreen({.adapter = adapter, .statusBar = bar});
  session::Session.Config.SetNoLocalColour(noLocalColour ? 1 : 0);
  return bar;
}

}  // namespace fuzzsupport
