// Where the emulated screen and keyboard meet the host: the display modes of
// TACKON_DISPLAY and the screen dump of TACKON_SCREEN_DUMP, over the video
// the machine was built with (TACKON_VIDEO, TACKON_ROWS).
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

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class DisplayMode { Terminal, Text, None };

// A file, socket or device on the host, as fstat or stat tells it: a
// terminal by its device number (every descriptor and name of it), the
// rest by their inode.
struct HostObject {
  bool device = false;
  unsigned long long id = 0;  // st_rdev of a character device
  unsigned long long fileSystem = 0, inode = 0;
  friend bool operator==(const HostObject&, const HostObject&) = default;
};
// What is open on fd, or stands at path (links followed); nothing when it
// cannot be told.
std::optional<HostObject> HostObjectOf(int fd);
std::optional<HostObject> HostObjectAt(const std::string& path);

// The longest screen-dump path the display keeps: it is written from the
// exit chain, possibly inside a signal handler, out of a fixed buffer.
inline constexpr std::size_t MaxScreenDumpPath = 4095;

// What the machine's configuration says about the local screen.
struct HostDisplaySettings {
  // Unset: terminal when the display's output is a terminal, else text.
  std::optional<DisplayMode> mode;
  // The host file that gets the page at every end; empty for none.
  std::string screenDump;
  // A caller on standard input and output (a stdio line) owns those
  // descriptors: the local screen then goes to the controlling terminal,
  // or nowhere.
  bool callerOnStdio = false;
  // What the caller's lines are on the host (the descriptors and devices
  // the configuration names): the local screen never goes to any of them.
  // Where it would (standard output, or the controlling terminal, is the
  // caller's line), the display is none; asked for by name, the sysop is
  // told.
  std::vector<HostObject> callerLines;
};

// The display's start-up, over the video and console the machine has
// already reset: starts the display mode and registers the exit handler
// that restores the terminal and writes the screen dump.
void StartHostDisplay(const HostDisplaySettings& settings);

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
// Bytes written to the host terminal and cells drawn since StartTerminal,
// and the keys read from it that wait for room in the PC's buffer.
struct TerminalStats {
  uint64_t bytesWritten = 0;
  uint64_t cellsDrawn = 0;
  std::size_t keysWaiting = 0;
};

// Keys the terminal delivers faster than the program takes them (a paste,
// fast typing) wait on the host side for room in the PC's 16-key buffer,
// instead of being dropped there. The terminal is read only while fewer
// than TerminalKeyLimit wait: a paste of over 200 full chat lines is taken
// in at once, in at most 128 KiB of memory; what follows stays in the
// terminal's own input queue, which holds its writer back, so a runaway
// source (a key repeat that sticks, a file poured into the terminal) costs
// no more memory and still loses nothing.
inline constexpr std::size_t TerminalKeyLimit = 16384;
// A key's escape sequence is not cut by that stop (its first bytes would be
// decided as a lone ESC once the wait for the rest ran out); only input that
// never leaves a sequence (ESC after ESC) is stopped here regardless. The
// last read before a stop (64 bytes, at most two keys each) may go beyond
// either figure by up to 128 keys.
inline constexpr std::size_t TerminalKeyHardLimit = TerminalKeyLimit + 1024;
TerminalStats CurrentTerminalStats();

}  // namespace platform
