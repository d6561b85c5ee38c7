// nodefile: shows and writes the host BBS's node files (CONFIG.<node>,
// SXDOOR.<node>) as readable "Field = value" listings.
#include "platform/dos/dos_env.h"
#include "platform/dos/info_option.h"
#include "platform/machine.h"
#include "tools/nodefile.h"

int main(int argc, char** argv) {
  platform::InstallOutOfMemoryHandlerForTool("nodefile");
  // A node file may be named by its DOS path on one of the board's drives:
  // the machine, and so its drives, from the environment's settings, read
  // once. Not for --help and --version, which look at no setting.
  if (platform::InfoOptionOf(argc, argv) == platform::InfoOption::None) {
    platform::StartMachine(platform::ReadHostMachineConfig().config);
  }
  return tools::NodeFileMain(argc, argv);
}
