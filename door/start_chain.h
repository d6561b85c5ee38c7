// The start-up chain of a door program: the layers it brings up, in their
// fixed order, before its own logic runs. Any door program built on this
// door layer starts through it, so every program gets the same order and
// the same exit handlers (which then run newest first at every end).
#pragma once

namespace door {

// On the machine the program's start built (platform/program_start.h):
// 1. runtime services (arguments, fatal signals, the host lines' flush at
// the very end), 2. the machine's console, 3. the screen probe, 4. the port
// layer, 5. the UART driver, 6. the tick timer, 7. the door session's
// start-up.
// Returns with the session attached, or ends the program.
void StartDoorProgram(int argc, const char* const* argv);

}  // namespace door
