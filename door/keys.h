// The door's key reader: one poll of both sides (the caller on the serial
// line, the sysop at the local keyboard) per GetKey call. On the way it
// watches the carrier, decodes the caller's cursor sequences, carries out the
// sysop's function keys and runs the time checks. It is also where the
// session ends: carrier lost, time used up, five idle minutes, Alt-H or
// Alt-X all go through EndSession and end the program with exit code 0.
//
// GetKey never waits for a key. Loops that wait (the pause prompt, the chat)
// call WaitForInput between polls, which blocks in the platform's idle wait.
#pragma once

#include <cstdint>
#include <string_view>

namespace door {

inline constexpr std::string_view PausePromptText = "@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ";
// Visible characters of the prompt once its colour codes are taken out.
inline constexpr uint8_t PausePromptWidth = 27;
inline constexpr std::string_view TwoMinuteWarningText = "\r\nWarning only 2 minutes left!!!\r\n\n";
inline constexpr int32_t WarningSeconds = 120;
// PgUp and PgDn move the caller's time by five minutes.
inline constexpr int16_t TimeStepSeconds = 300;

// Scan codes of the sysop's extended keys.
enum SysopScan : uint8_t {
  ScanAltQ = 0x10,
  ScanAltA = 0x1E,
  ScanAltS = 0x1F,
  ScanAltF = 0x21,
  ScanAltH = 0x23,
  ScanAltX = 0x2D,
  ScanAltC = 0x2E,
  ScanF1 = 0x3B,
  ScanF10 = 0x44,
  ScanHome = 0x47,
  ScanUp = 0x48,
  ScanPgUp = 0x49,
  ScanLeft = 0x4B,
  ScanRight = 0x4D,
  ScanEnd = 0x4F,
  ScanDown = 0x50,
  ScanPgDn = 0x51,
  ScanShiftF1 = 0x54,  // Shift-F1..F10: macros 0..9
  ScanCtrlF1 = 0x5E,   // Ctrl-F1..F10: macros 10..19
  ScanCtrlF10 = 0x67,
};

inline constexpr char KeyEsc = 0x1B;
inline constexpr char KeyEnter = 0x0D;
inline constexpr char KeySpace = 0x20;

// One poll of both sides. Returns the key read, or 0 for none or for a
// sysop function key it consumed; leaves CursorKeys, SysopKeyHandled and
// LastKeyLocal in the session state. May end the program.
char GetKey();
// Adds seconds (sign-extended) to the caller's time left and redraws the
// time item while the bar is on.
void AddTime(int16_t seconds);
// Shows the pause prompt, waits for Enter or Space from either side (or a
// sysop action), then erases the prompt on both screens.
void PausePrompt();
// 0 becomes 1, anything else 0.
void Toggle(uint8_t& flag);
// Console window below the bar when it is on, the whole screen otherwise,
// with the cursor kept at its window coordinates.
void RestoreWindow();
// Blocks until input may be waiting on either side or the next time check
// of GetKey has something to do (the status bar's second at the latest),
// unless input is already waiting. Never spins.
void WaitForInput();
// Fills the display's pause hook with PausePrompt.
void InstallPausePrompt();
// Fills the display's full-line hook with the time check: output that
// waits for a line that takes nothing ends the session once the caller's
// time is up, and no wait for room runs past it. For a program whose whole
// work is the caller's session (bulletin); tackon's merge is never left
// half done for output.
void EndSessionWhenOutputOutlastsTheTime();

}  // namespace door
