// One node's console attached in this terminal (tackon-console NODE): the
// node's local screen drawn here and kept current and, unless only
// watching, this terminal's keys sent to the door's keyboard. Ctrl-] d
// leaves; the terminal gets its modes back at every end of the program.
#pragma once

#include <string>

namespace tools {

// The terminal whose input is fd in raw mode, put back at every end of the
// program. Taking keys, every key is the door's (Ctrl-C and Ctrl-Z too);
// watching, Ctrl-C leaves as Ctrl-] d does. False where it cannot be done.
bool MakeTerminalRaw(int fd, bool keys);

// Attached over fd, connected to node's console socket, until the door
// ends, the console is left or the connection is lost; the exit status.
int RunAttached(int fd, int node, bool keys);

// All of bytes sent on fd. A run that ended between the connect and this
// send is a failed send, never a SIGPIPE that ends the program.
bool SendAll(int fd, const std::string& bytes);

}  // namespace tools
