// The door session's start-up on its node and its shut-down.
//
// Start-up runs once, as the last step of the start-up chain: it takes the
// node number from the first argument, finds the BBS through SYSTEM, loads
// the session's copies of CONFIG.<node> and SXDOOR.<node>, opens the capture
// file when the node asks for one, opens and sets the serial port on a
// remote node, puts the console window below the status bar and draws it.
// Any failure ends the program there: the framed fatal screen, the one-line
// port-open failure, or the run-time error of a failed file operation; each
// of them also tells the sysop on standard error what was looked for on the
// host (diagnostics.h), and so does a remote node whose port has no line
// set.
//
// Shut-down (EndSession) closes the capture file, stores the caller's time
// left and writes the door record back, then drains and closes the port. Only
// the key reader ends a session that way; a run that merely finishes leaves
// SXDOOR.<node> as it found it. The write-back replaces the record whole
// (built beside it, then renamed over it), into the file a linked
// SXDOOR.<node> names, keeping its owner, group and mode; a door directory
// that takes no new file gets the record written in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "serial/port.h"

namespace door {

// Buffer sizes of the two opens: the first, large open proves the port and
// sets its lines; the second, at the caller's speed, is the one the session
// keeps.
inline constexpr uint16_t FirstOpenInSize = 2148;
inline constexpr uint16_t FirstOpenOutSize = 4096;
inline constexpr uint16_t SessionBufferSize = 1000;
// The close-time options cleared on the session port (restore the UART's
// saved state, drop DTR and RTS), so the line to the caller stays up after
// the program ends.
inline constexpr uint16_t CloseTimeOptions = serial::OptionRestoreState | serial::OptionDropMcr;
// How long EndSession lets queued output leave before it closes the port.
inline constexpr uint16_t EndDrainTicks = 100;
// Port numbers the UART driver holds resources for.
inline constexpr uint8_t FirstComPort = 1;
inline constexpr uint8_t LastComPort = 8;

inline constexpr std::string_view FatalTitle =
    "KeLPiE Tack-On By ZeNuBi/KeLPiE                                            ";
inline constexpr std::string_view UsageMessage = "Usage: TACKON <Node>           ";
inline constexpr std::string_view InvalidNodeMessage = "\xFE Invalid Node Number!";
inline constexpr std::string_view SystemMessage =
    "\xFE You Must have enviroment SYSTEM set to point to your bbs path!\r\n\xFE Example: SET SYSTEM=C:\\BBS\\";
inline constexpr std::string_view NotFoundPrefix = "\xFE File Not Found: ";
inline constexpr std::string_view PortFailurePrefix = "\xFE Failed to open port: ";

// Sets the session's start tick, then attaches the session.
void InitDoor();
// Returns only with the session attached; otherwise ends the program.
void StartSession();
// Closes the session port when open and opens it again with the small
// buffers at the caller's speed, 8N1, DTR and RTS up.
void ReopenPort();
// Clears the console window, shows the framed message and ends with exit
// code 0. The sysop's diagnostics get the message too, with the detail
// behind it (the host path of a file not found, the node word that is no
// number).
[[noreturn]] void FatalExit(std::string_view message, std::string_view detail = {});
// Detaches the session: capture file closed, time left stored, SXDOOR.<node>
// written back, output drained, port closed. The caller ends the program.
void EndSession();

// Binds CaptureFile to SXCAP<node>.CAP and opens it for appending, creating
// it when missing; a failure ends the program with the run-time error report.
void OpenCaptureFile();
// Passes what door output has put in an open capture file on to the host,
// so that a full disk ends the run now (error 101) rather than at its end.
void FlushCaptureFile();

// The session's file names, from the session state.
std::string NodeText();
std::string SessionConfigPath();
std::string SessionDoorRecordPath();
std::string SessionCapturePath();
// Where EndSession builds the new door record before it takes the old
// one's place.
std::string SessionDoorRecordTempPath();

}  // namespace door
