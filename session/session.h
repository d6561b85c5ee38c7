// The session state block: the variables that the door session and the door
// display share, one instance for the whole run. Start-up fills it; every
// other part of the door and the display reads and changes it as its own
// job says. Tests start it over through ResetSession.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/dos/dos_files.h"
#include "platform/dos/strings.h"
#include "session/records.h"

namespace serial {
struct PortRec;
}

namespace session {

// Where the next character drawn by door output lands on the local screen,
// in whole-screen coordinates (row 1 is the top line, also while the status
// bar holds rows 1 and 2).
struct DoorCursorPos {
  uint8_t Column = 0;  // 1..80 (81 only for the instant before it wraps)
  uint8_t Row = 0;     // 1..ScreenRows
};

enum CursorKey : uint8_t { KeyUp, KeyDown, KeyLeft, KeyRight, KeyEnd, KeyHome, CursorKeyCount };

struct SessionState {
  uint8_t Node = 0;
  platform::ShortString SystemDir;  // with a trailing backslash, at most 80 characters
  NodeConfig Config{};
  DoorRecord Door{};
  uint8_t ComPortIndex = 0;
  // The open port of the session; null while no port is open and in a local
  // session. The serial interrupt handler never reaches it through here.
  serial::PortRec* SessionPort = nullptr;
  // SXCAP<node>.CAP, open for appending only while Door.CaptureOn is set.
  platform::DosFile CaptureFile{};
  // "ANS" when the caller gets ANSI colour, "ASC" otherwise.
  platform::ShortString TerminalMode;
  DoorCursorPos DoorCursor{};
  uint8_t ScreenRows = 0;
  uint32_t SessionStartTick = 0;
  uint32_t StatusTick = 0;
  uint32_t LastKeyTick = 0;
  bool TwoMinuteWarned = false;
  bool InChat = false;
  bool LastKeyLocal = false;
  bool SysopKeyHandled = false;
  // This run ended the session because the carrier went (the record's own
  // flag may be left from an earlier run).
  bool CarrierDropped = false;
  std::array<bool, CursorKeyCount> CursorKeys{};
};

extern SessionState Session;

// The terminal modes as TerminalMode holds them (and as DoorRecord.Graphics
// names the caller's, where only "ANS" exactly means ANSI).
inline constexpr std::string_view AnsiTerminal = "ANS";
inline constexpr std::string_view PlainTerminal = "ASC";

// The caller gets ANSI colour: TerminalMode is "ANS", exactly.
bool CallerHasAnsi();
// TerminalMode := "ANS" or "ASC".
void SetCallerAnsi(bool ansi);

// The status bar takes the top two rows of the screen while it is shown.
inline constexpr uint8_t StatusBarRows = 2;
// The first screen row door output may use: the row under the status bar
// while the bar is on, else the top row. The console window starts there,
// so a window row plus FirstDoorRow() - 1 is the screen row.
uint8_t FirstDoorRow();

// Every variable back to its value at program start. A capture file still
// open is closed first, so a test's reset leaks no handle.
void ResetSession();

}  // namespace session
