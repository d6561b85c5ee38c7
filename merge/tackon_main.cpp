// TACKON: merges the board's add-file into an upload's text file, as a door
// of the BBS node named on the command line.
#include "door/start_chain.h"
#include "merge/main_logic.h"
#include "platform/dos_env.h"

int main(int argc, char** argv) {
  platform::InstallOutOfMemoryHandler();
  door::StartDoorProgram(argc, argv);
  merge::RunMainLogic();
}
