// bulletin: a door that shows the caller a text file of door markup (colour
// codes, tokens, "@CLS@", the pause byte) and the same on the local screen,
// then waits at one last pause before it hands the caller back to the BBS.
// While it shows and waits, the sysop's keys, the chat and the caller's time
// limits act as in any door session.
#pragma once

#include <string>
#include <string_view>

namespace bulletin {

inline constexpr std::string_view BulletinUsage = "Usage: BULLETIN <Node> <File>";

// What "bulletin --help" prints: the usage line and what the door does.
std::string BulletinHelp();

// Sends the file line by line through the door output, then one more pause
// byte. A file that cannot be opened or read ends the program with the
// run-time error report.
void ShowBulletin(std::string_view path);

// The program on its machine (platform/program_start.h): usage without both
// arguments, otherwise the door's start-up, the file, and the end of the
// session. Does not return.
[[noreturn]] void BulletinMain(int argc, const char* const* argv);

}  // namespace bulletin
