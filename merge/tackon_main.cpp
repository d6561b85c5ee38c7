// TACKON: merges the board's add-file into an upload's text file, as a door
// of the BBS node named on the command line.
#include "door/start_chain.h"
#include "merge/main_logic.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  if (const auto code = platform::StartProgram({"tackon", merge::HelpText, platform::SettingsFor::Doors}, argc, argv)) {
    return *code;
  }
  door::StartDoorProgram(argc, argv);
  merge::RunMainLogic();
}
