// TACKON: merges the board's add-file into an upload's text file, as a door
// of the BBS node named on the command line.
#include "door/start_chain.h"
#include "merge/main_logic.h"
#include "platform/dos/diagnostics.h"
#include "platform/dos/dos_env.h"
#include "platform/dos/info_option.h"

int main(int argc, char** argv) {
  platform::StartDiagnostics("tackon", argc, argv);
  platform::InstallOutOfMemoryHandler();
  // Answered before the door starts: no node file, setting or device is
  // looked at, and the terminal is left as it is.
  if (const auto code = platform::AnswerInfoOption(argc, argv, "tackon", merge::HelpText)) return *code;
  door::StartDoorProgram(argc, argv);
  merge::RunMainLogic();
}
