// The door's output: every character the door shows goes to the caller over
// the session's serial port (unless the session is local), into the capture
// file while capture is on, and onto the local screen.
//
// DoorWrite takes the door's markup: "@X" + background digit + foreground
// digit colour codes (ANSI to the caller, the attribute locally), "@word@"
// tokens upper-cased, "@CLS@" clearing both screens, and the byte 0x01 that
// calls the pause prompt. Its local copy is drawn by direct video writes at
// the door's own cursor. AnsiWrite sends raw text unchanged and shows it
// through the local ANSI interpreter.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos/strings.h"

namespace display {

struct DoorOutputState {
  // Background digit of the last background sequence sent; ' ' for none.
  char LastBackground = ' ';
  // Visible characters written by the current DoorWrite.
  uint8_t ShownCount = 0;
  // The caller's line took nothing during a whole wait for room in the
  // output buffer: output that finds the buffer full is dropped at once
  // until the line takes a byte again.
  bool RemoteStuck = false;
  // Bytes for the caller dropped because the output buffer stayed full.
  uint64_t RemoteDropped = 0;
};
extern DoorOutputState Output;
void ResetDoorOutput();

// The pause prompt lives with the key reader; the door fills this in at
// start-up so that the display needs nothing of the key reader. Until then
// the pause byte only shows the cursor for a moment.
using PausePromptHook = void (*)();
void SetPausePromptHook(PausePromptHook hook);

// Called whenever output finds the caller's output buffer full, before any
// wait for room and for every byte dropped while the line is stuck: the
// door ends the session there once the caller's time is up, so a caller
// who reads nothing is served the time and no more, whatever is left of
// the text. May end the program; else returns the most ticks a wait for
// room may take now (the ticks until the time is up), so no wait runs past
// the caller's time.
using FullLineHook = int64_t (*)();
void SetFullLineHook(FullLineHook hook);

inline constexpr char PauseByte = 0x01;

void SendRemote(std::string_view text);
void PlainWrite(std::string_view text);
void DoorWrite(std::string_view text);
void DoorWriteLn(std::string_view text);
void AnsiWrite(std::string_view text);
void AnsiWriteLn(std::string_view text);
void EraseChars(uint8_t count);
bool WrapChatLine(platform::ShortString& line);
void CursorOff();
void CursorOn();
void SetCursorPos(uint8_t column, uint8_t row);

}  // namespace display
