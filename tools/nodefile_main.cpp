// nodefile: shows and writes the host BBS's node files (CONFIG.<node>,
// SXDOOR.<node>) as readable "Field = value" listings.
#include "platform/dos/dos_env.h"
#include "tools/nodefile.h"

int main(int argc, char** argv) {
  platform::InstallOutOfMemoryHandlerForTool("nodefile");
  return tools::NodeFileMain(argc, argv);
}
