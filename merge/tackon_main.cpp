// TACKON: merges the board's add-file into an upload's text file, as a door
// of the BBS node named on the command line.
#include "platform/exit_chain.h"

int main() {
  platform::InstallFatalSignalHandlers();
  platform::ExitProgram(0);
}
