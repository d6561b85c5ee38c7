// nodefile: shows and writes the host BBS's node files (CONFIG.<node>,
// SXDOOR.<node>) as readable "Field = value" listings.
#include "platform/dos/diagnostics.h"
#include "platform/program_start.h"
#include "tools/nodefile.h"

int main(int argc, char** argv) {
  // A node file may be named by its DOS path on one of the board's drives:
  // the drives, from the settings nodefile takes, are all of the machine it
  // needs.
  if (const auto code =
          platform::StartProgram({"nodefile", tools::HelpText, platform::SettingsFor::Nodefile}, argc, argv)) {
    return *code;
  }
  const int code = tools::NodeFileMain(argc, argv);
  platform::LogRunSummary(code, platform::RunCarrier::NoLine, 0);
  return code;
}
