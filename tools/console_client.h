// tackon-console: the sysop's look at a running door's local console from
// any terminal. With no node it lists the live consoles of its directories
// (asking each run over its socket: there are no state files); with a node
// it attaches in the current terminal, drawing the node's local screen as
// the terminal display does and passing the keys to the PC's keyboard,
// until Ctrl-] d detaches or the door ends.
#pragma once

#include <string>
#include <vector>

#include "platform/host/console_protocol.h"

namespace tools {

std::string ConsoleHelpText();

// A live console found in a directory, with what its run says of itself.
struct LiveConsole {
  std::string dir;
  std::string path;
  platform::ConsoleInfo info;
};

// The directories tackon-console looks in: the one given (--dir, or
// TACKON_CONSOLE), and as root also every user's default directory.
std::vector<std::string> ConsoleDirectories(const std::string& given, bool givenExplicitly, bool root);
// The live consoles of the directories, in node order within each; dead
// sockets (nobody answers) and anything that is not a console are left out.
std::vector<LiveConsole> FindLiveConsoles(const std::vector<std::string>& dirs);
// The same, and whether every directory and socket could be looked at: one
// that could not (said in the diagnostics) leaves complete false.
struct ConsoleSearch {
  std::vector<LiveConsole> consoles;
  bool complete = true;
};
ConsoleSearch SearchConsoles(const std::vector<std::string>& dirs);
// The list as tackon-console prints it.
std::string ConsoleListing(const std::vector<LiveConsole>& consoles, bool showDirs);

// The program after its start (platform/program_start.h).
int ConsoleMain(int argc, const char* const* argv);

}  // namespace tools
