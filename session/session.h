// The session state block: the variables that the door session and the door
// display share, one instance for the whole run. Start-up fills it; every
// other part of the door and the display reads and changes it as its own
// job says. Tests start it over through ResetSession.
#pragma once

#include <array>
#include <cstdint>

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
  std::array<bool, CursorKeyCount> CursorKeys{};
};

extern SessionState Session;

// Every variable back to its value at program start. A capture file still
// open is closed first, so a test's reset leaks no handle.
void ResetSession();

}  // namespace session
