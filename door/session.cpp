#include "door/session.h"

namespace door {

SessionState Session;

void ResetSession() { Session = SessionState{}; }

}  // namespace door
