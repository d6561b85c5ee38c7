// The start every program makes, in one order, before its own logic:
//   1. its name for the diagnostics, and the out-of-memory report;
//   2. --help, -h and --version answered, before any node file, setting or
//      device is looked at and with the terminal left as it is;
//   3. the settings read once, what could not be used said, and the
//      machine built from them (for nodefile, only the drives mapped).
// A door then brings up its session on that machine (door/start_chain.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/machine_config.h"

namespace platform {

struct ProgramStart {
  std::string_view name;  // "tackon": the diagnostics and the info options go under it
  std::string (*help)();  // the --help text, made only when asked for
  // Doors: the whole machine; Nodefile: only the drives, and reports of
  // the out-of-memory kind under the tool's own name.
  SettingsFor settings;
};

// The exit code when the program is done already (an info option was
// answered); nothing when its own logic is to run.
std::optional<int> StartProgram(const ProgramStart& program, int argc, const char* const* argv);

}  // namespace platform
