// TACKON: merges the board's add-file into an upload's text file, as a door
// of the BBS node named on the command line.
#include "merge/main_logic.h"
#include "merge/startup.h"

int main(int argc, char** argv) {
  merge::StartUp(argc, argv);
  merge::RunMainLogic();
}
