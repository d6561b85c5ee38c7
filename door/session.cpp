/*
 * Defines the shared session state and its reset.
 */
#include "door/session.h"

namespace door {

SessionState Session;

void ResetSession() {
  // Must precede the assignment, which overwrites CaptureFile.
  if (Session.CaptureFile.kind != platform::DosFile::Kind::Closed) platform::CloseFile(Session.CaptureFile);
  Session = SessionState{};
}

}  // namespace door
