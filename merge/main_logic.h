// The main program's own logic: the argument check with its usage screen,
// the node's two records for the merge, the merge, and the end.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos/strings.h"
#include "session/records.h"

namespace merge {

// The usage screen, 23 lines, each with its line end.
std::string UsageScreen();

// What "tackon --help" prints on the host: the usage screen with the host's
// line ends, then the settings of the emulated PC it runs on.
std::string HelpText();

// CONFIG.<nodeArg> in the SYSTEM directory, joined by one backslash.
std::string ConfigPath(std::string_view systemDir, std::string_view nodeArg);
// SXDOOR.<nodeArg> in the door directory.
std::string DoorRecordPath(std::string_view doorDir, std::string_view nodeArg);

// Two blank lines, the banner in its colours, one more blank line: to the
// caller (unless the session is local), the capture file and the local
// screen.
void ShowStartBanner();

// Runs from the argument check to the end of the program; never returns.
[[noreturn]] void RunMainLogic();

}  // namespace merge
