// tackon-console: the sysop's view of a running door's local console, from
// any terminal (tools/console_client.h).
#include "platform/dos/diagnostics.h"
#include "platform/program_start.h"
#include "tools/console_client.h"

int main(int argc, char** argv) {
  // A tool's start: the info options, the settings a tool takes (the log,
  // quiet) read once; the consoles' directory is its own.
  if (const auto code = platform::StartProgram(
          {"tackon-console", tools::ConsoleHelpText, platform::SettingsFor::Nodefile}, argc, argv)) {
    return *code;
  }
  const int code = tools::ConsoleMain(argc, argv);
  platform::LogRunSummary(code, platform::RunCarrier::NoLine, 0);
  return code;
}
