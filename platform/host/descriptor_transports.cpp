// The transports on descriptors the program is given: fd: (a socket or
// terminal the BBS hands over) and stdio (the caller on standard input and
// output). Neither is ever closed here: they are the BBS's. A terminal among
// them is the caller's line, and is taken raw for the run as a serial
// device is (line_transport.h).
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/host/line_transport.h"

namespace platform {

void FdTransport::Open() {
  // A descriptor that is not open stays a line nobody is on.
  if (fcntl(fd_, F_GETFD) >= 0) {
    Adopt(fd_, fd_, false);
    TakeTerminals();
  } else {
    Fail("descriptor " + std::to_string(fd_) + " is not open");
  }
}

void StdioTransport::Open() {
  Adopt(STDIN_FILENO, STDOUT_FILENO, false);
  TakeTerminals();
}

}  // namespace platform
