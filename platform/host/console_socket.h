// The local console offered on a Unix socket, for the sysop at a headless
// node: tackon-console attaches there and sees the displayed page (the
// same page the host terminal shows, drawn by the same renderer on its
// side) and types into the PC's keyboard, as the local keyboard would.
//
// The socket is DIR/<node>, in a directory of the run's own user that is
// closed to everyone else (created 0700 when missing); a directory that is
// a link, not a directory, another user's or open to group or others is
// not used, nor a socket a live run of that node already holds (one left
// by a dead run is replaced). Each connection's peer must be this user or
// root. All of it is non-blocking and pumped at the machine's waits: with
// nobody attached, the listening socket waits in the poll set and costs no
// wake-up and no look at the page; an attached console that stops reading
// misses frames (it gets the whole page again once it reads), never holds
// the run. Whatever goes wrong with a console is said once in the
// diagnostics and that console is dropped; the run goes on unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The console of this run: the directory (empty for none), set at the
// console's start-up, before anything is published; registers the exit
// handler that sends each console the end and removes the socket.
void StartConsoleSocket(std::string_view dir);

// What a console's info answer says of the run, beside what the platform
// knows itself (program, running time, consoles attached).
struct ConsoleRunFacts {
  int node = 0;
  std::string caller;
  // The caller's time left, asked when a console asks; nullptr for none.
  int32_t (*secondsLeft)() = nullptr;
};

// Publishes the console of the node once it is known; false (said in the
// diagnostics, unless the directory is off) when it cannot be.
bool PublishConsole(const ConsoleRunFacts& facts);

// Whether a directory may hold this user's consoles: nothing when it may,
// else why not (for the diagnostics and tackon-console's refusals).
std::optional<std::string> ConsoleDirectoryProblem(const std::string& dir);
// Creates the directory (mode 0700) when it is not there, then judges it.
std::optional<std::string> PrepareConsoleDirectory(const std::string& dir);

// The socket path of a node in a directory.
std::string ConsoleSocketPath(const std::string& dir, int node);

struct ConsoleSocketStats {
  bool published = false;
  int attached = 0;            // consoles that take the screen
  uint64_t framesSent = 0;     // whole frames handed to a socket
  uint64_t framesSkipped = 0;  // frames a console's full socket did not get
  uint64_t dropped = 0;        // consoles dropped for a fault
};
ConsoleSocketStats CurrentConsoleSocketStats();

// Closes every console (each told the end with the exit status), removes
// the socket and forgets it all. Async-signal-safe from the exit chain.
void WithdrawConsole(int exitStatus);

}  // namespace platform
