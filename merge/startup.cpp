#include "merge/startup.h"

#include <csignal>

#include "platform/dos_env.h"
#include "platform/exit_chain.h"

namespace merge {

void StartUp(int argc, const char* const* argv) {
  platform::InstallFatalSignalHandlers();
  // A full disk or a file-size limit must surface as a failed write (DOS
  // error 101), not as a signal that kills the run without a report.
  std::signal(SIGXFSZ, SIG_IGN);
  platform::SetProgramArguments(argc, argv);
}

}  // namespace merge
