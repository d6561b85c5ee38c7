// Where the emulated screen and keyboard meet the host: the display modes of
// TACKON_DISPLAY, the machine's video of TACKON_VIDEO and TACKON_ROWS, and
// the screen dump of TACKON_SCREEN_DUMP.
//
//   terminal  the text page is drawn on the host terminal and its keys are
//             the PC keyboard; the terminal's modes are restored at every
//             end of the program, fatal signals included, and the last page
//             is left on its normal screen for the sysop to read; stopped
//             from outside (SIGTSTP), the program gives the terminal back
//             while it is stopped and takes it again when continued
//   text      what the program writes to its console goes to standard output
//             as UTF-8 text; video memory changes only the emulated page
//   none      nothing is shown, no keys
#pragma once

#include <string>

namespace platform {

enum class DisplayMode { Terminal, Text, None };

// The console start-up step: reads the variables, powers up the video,
// resets the console, starts the display mode and registers the exit
// handler that restores the terminal and writes the screen dump.
void StartConsole();

DisplayMode CurrentDisplayMode();

// The displayed page as UTF-8 text, one line per row, trailing blanks
// removed, each line ended by LF.
std::string ScreenText();

// Starts terminal mode on the given descriptors (tests and benchmarks use a
// pseudo-terminal); false when inFd is not a terminal. Registers nothing in
// the exit chain: StopTerminal restores the modes, leaves the alternate
// screen and writes the page there (its rows in their colours, trailing
// blanks and empty rows left out). Async-signal-safe.
bool StartTerminal(int inFd, int outFd);
void StopTerminal();
// Draws what changed now, whatever the rate limit says.
void RenderTerminalNow();
// Bytes written to the host terminal and cells drawn since StartTerminal.
struct TerminalStats {
  uint64_t bytesWritten = 0;
  uint64_t cellsDrawn = 0;
};
TerminalStats CurrentTerminalStats();

}  // namespace platform
