#include "session/session.h"

namespace session {

SessionState Session;

void ResetSession() {
  if (Session.CaptureFile.kind != platform::DosFile::Kind::Closed) platform::CloseFile(Session.CaptureFile);
  Session = SessionState{};
}

}  // namespace session
