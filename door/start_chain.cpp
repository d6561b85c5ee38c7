#include "door/start_chain.h"

#include <string>

#include "display/door_output.h"
#include "display/screen_probe.h"
#include "door/session_start.h"
#include "platform/dos/diagnostics.h"
#include "platform/dos/dos_env.h"
#include "platform/dos/exit_chain.h"
#include "platform/host/host_display.h"
#include "platform/machine.h"
#include "serial/port.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "session/session.h"

namespace door {
namespace {

// How long the end of the program waits for a slow host connection to take
// what the emulated UART has already sent.
constexpr int64_t LineFlushMicros = 2'000'000;

// A caller's line found stuck (display/door_output.h) has had its wait.
void FlushLinesAtExit() { platform::FlushHostLines(display::Output.RemoteStuck ? 0 : LineFlushMicros); }

// The log's last word on the run, once everything else has been done.
void SummaryAtExit() {
  const platform::RunCarrier carrier = session::Session.Door.LocalMode() ? platform::RunCarrier::NoLine
                                       : session::Session.CarrierDropped ? platform::RunCarrier::Lost
                                                                         : platform::RunCarrier::Kept;
  platform::LogRunSummary(platform::ExitCodeInProgress(), carrier, display::Output.RemoteDropped);
}

// Door output that found the caller's line stuck is dropped rather than
// waited for, byte by byte (display/door_output.h); the sysop hears how
// much the caller missed.
void NoteDroppedOutputAtExit() {
  const uint64_t dropped = display::Output.RemoteDropped;
  if (dropped == 0 || platform::ExitingOnSignal()) return;
  platform::Diagnose({"COM", std::to_string(session::Session.ComPortIndex + 1), ": ", std::to_string(dropped),
                      " bytes for the caller were dropped: the line took nothing while the output buffer was full"});
}

// A run often ends within one frame of the host terminal's redraw rate;
// the sysop's terminal gets the screen as the program left it (status bar,
// banner, a fatal message) before the console gives the terminal back.
void DrawLastScreenAtExit() {
  if (!platform::ExitingOnSignal()) platform::RenderTerminalNow();
}

}  // namespace

void StartDoorProgram(int argc, const char* const* argv) {
  // The ending signals through the exit chain, and SIGPIPE and SIGXFSZ
  // ignored, so that a write that cannot be done fails as a write.
  platform::InstallFatalSignalHandlers();
  platform::SetProgramArguments(argc, argv);
  platform::RegisterExitHandler(SummaryAtExit);
  // Registered first so that it runs last, after the port layer has closed
  // the ports: characters the UART has sent reach the caller's connection
  // before the process lets go of it.
  platform::RegisterExitHandler(FlushLinesAtExit);

  platform::StartConsole();
  platform::RegisterExitHandler(DrawLastScreenAtExit);
  display::ProbeScreen();
  serial::StartPortLayer();
  serial::InstallUartDriver();
  serial::StartTickTimer();
  platform::RegisterExitHandler(NoteDroppedOutputAtExit);
  InitDoor();
}

}  // namespace door
