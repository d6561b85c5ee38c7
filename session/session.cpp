/*
 * Defines the one shared Session and small helpers that read, change or reset it.
 */
#include "session/session.h"

namespace session {

SessionState Session;

bool CallerHasAnsi() { return Session.TerminalMode == AnsiTerminal; }

void SetCallerAnsi(bool ansi) { Session.TerminalMode = ansi ? AnsiTerminal : PlainTerminal; }

// Gives 3 with the bar on, 1 without.
uint8_t FirstDoorRow() { return Session.Door.StatusBarOn() ? StatusBarRows + 1 : 1; }

void ResetSession() {
  if (Session.CaptureFile.kind != platform::DosFile::Kind::Closed) platform::CloseFile(Session.CaptureFile);
  Session = SessionState{};
}

}  // namespace session
