/*
 * Takes a program through its shared start-up, ending before the machine is built when an info
 * option settles the run.
 */
#include "platform/program_start.h"

#include "platform/dos/diagnostics.h"
#include "platform/dos/dos_env.h"
#include "platform/dos/info_option.h"
#include "platform/machine.h"

namespace platform {

std::optional<int> StartProgram(const ProgramStart& program, int argc, const char* const* argv) {
  StartDiagnostics(program.name, argc, argv);
  if (program.settings == SettingsFor::Nodefile) {
    // The tool's name outlives the start: the report may come at any time.
    static std::string toolName;
    // The copy also gives c_str() a terminating null, which a string_view need not have.
    toolName = std::string(program.name);
    InstallOutOfMemoryHandlerForTool(toolName.c_str());
  } else {
    InstallOutOfMemoryHandler();
  }
  // An exit code of 0 returns here too: the test is whether a value exists.
  if (const std::optional<int> code = AnswerInfoOption(argc, argv, program.name, program.help)) return code;
  StartMachineFromEnvironment(program.settings);
  return std::nullopt;
}

}  // namespace platform
