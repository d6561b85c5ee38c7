// nodefile: shows and writes the host BBS's node files (CONFIG.<node>,
// SXDOOR.<node>) as readable "Field = value" listings.
#include "platform/dos/diagnostics.h"
#include "platform/dos/dos_env.h"
#include "platform/dos/info_option.h"
#include "platform/machine.h"
#include "tools/nodefile.h"

int main(int argc, char** argv) {
  platform::StartDiagnostics("nodefile", argc, argv);
  platform::InstallOutOfMemoryHandlerForTool("nodefile");
  // A node file may be named by its DOS path on one of the board's drives:
  // the machine, and so its drives, from the environment's settings, read
  // once. Not for --help and --version, which look at no setting. Of what
  // could not be used only the drives matter here; the other settings are
  // the doors'.
  if (platform::InfoOptionOf(argc, argv) == platform::InfoOption::None) {
    platform::StartMachineFromEnvironment([](const platform::ConfigFinding& finding) {
      return finding.setting.starts_with("TACKON_DRIVE_") || finding.setting == "TACKON_QUIET" ||
             finding.setting == "TACKON_LOG";
    });
  }
  const int code = tools::NodeFileMain(argc, argv);
  platform::LogRunSummary(code, platform::RunCarrier::NoLine, 0);
  return code;
}
