// The start-up chain: the layers the program brings up, in their fixed
// order, before the main logic runs. So far only the runtime services; the
// console, screen probe, port layer, UART driver, tick timer and door
// session start-up join here as they are built.
#pragma once

namespace merge {

void StartUp(int argc, const char* const* argv);

}  // namespace merge
