// Drop files: what other boards write to describe the caller to a door
// (DOOR32.SYS, DOOR.SYS in its 31- and 52-line forms, DORINFO<n>.DEF), read
// into the node files this door works from, and the session's outcome
// written back into them.
//
// `nodefile import DROPFILE DIR` makes CONFIG.<node>, SXDOOR.<node> and
// CONFCFG.<node> in the host directory DIR and prints the environment a
// door script sets before it runs the door; `nodefile export DROPFILE DIR`
// puts the time left from SXDOOR.<node> back into the drop file, every
// other line of it kept byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "session/records.h"

namespace tools {

enum class DropFormat : uint8_t { Door32, DoorSys, DorInfo };
// How the caller reaches the door: not at all (a sysop at the local
// console), through a serial port, or through a telnet socket.
enum class CallerLink : uint8_t { Local, Serial, Socket };

// What a drop file tells about the caller, as far as the node files have a
// place for it. Caller facts the format does not carry stay empty.
struct DropFile {
  DropFormat format = DropFormat::Door32;
  int lineCount = 0;  // lines of the format: 11, 13, 31 or 52
  int node = 1;
  CallerLink link = CallerLink::Local;
  // DOOR32.SYS: the inherited descriptor of a serial or socket line;
  // negative when the board hands none over.
  int handle = -1;
  int comPort = 0;   // DOOR.SYS, DORINFO: the n of COMn (0 when local)
  int32_t baud = 0;  // 0: keep the line's speed
  std::string userName;
  std::optional<std::string> location;
  std::optional<int16_t> conference;
  std::optional<uint8_t> securityLevel;  // above 255 kept as 255: the record holds a byte
  std::optional<int32_t> uploads;
  std::optional<int32_t> downloads;
  int32_t timeLeft = 0;  // seconds
  bool ansi = false;
};

// Where a drop file went wrong: line 0 for the file as a whole (its name or
// kind), else the 1-based line.
struct DropFileError {
  int line = 0;
  std::string problem;
};

// Reads a drop file. The format is told by the name (DOOR32.SYS, DOOR.SYS,
// DORINFO<n>.DEF, whatever their case and directory), or, for any other
// name, by the content. Lines end in CR LF or LF; a Ctrl-Z ends the file.
bool ReadDropFile(std::string_view name, std::string_view bytes, DropFile& drop, DropFileError& error);

// The node files for the caller, with the records' directories on the DOS
// drive that stands for the node directory.
void BuildNodeConfig(const DropFile& drop, char drive, session::NodeConfig& config);
void BuildDoorRecord(const DropFile& drop, session::DoorRecord& record);
// The conference list of a new node directory: the sample node's.
std::string SampleConferenceFile();

// The lines a door script evaluates, one setting per line: SYSTEM, the
// drive that maps the node directory (an absolute host path), and the
// caller's line when the drop file names one.
std::string DoorSettings(const DropFile& drop, char drive, const std::string& hostDir);
// Text for a POSIX shell: as it is when it holds only characters no shell
// treats specially, else in single quotes.
std::string ShellQuoted(const std::string& text);

// The drop file with its time-left lines set from seconds (negative counts
// as none left; minutes are whole minutes, rounded down), every other byte
// as it was.
std::string WithTimeLeft(std::string_view bytes, const DropFile& drop, int32_t seconds);

// Writes CONFIG.<node>, SXDOOR.<node> and, when dir has none, CONFCFG.<node>
// for the caller into the existing host directory dir, and prints the
// door's settings on standard output; `import` and `make` both end here,
// so node files made from a board's words and from its drop file cannot
// differ. Returns the program's exit status; on failure the message has
// been given; a place that cannot take a file is found before anything
// is written.
int WriteNodeFiles(const DropFile& drop, const std::string& dir);

// Text for a sysop's message, control bytes as \xHH as the diagnostics
// show them, so a drop file's line cannot send the terminal an escape
// sequence.
std::string ShownText(std::string_view text);
// A line of somebody else's file quoted in a message: at most its first
// QuotedLineLimit characters, shown as ShownText does and a double quote
// as \x22, in double quotes, "..." after them when it was cut. A message
// names the line; it does not copy the file.
inline constexpr std::size_t QuotedLineLimit = 40;
std::string QuotedLine(std::string_view text);

// "nodefile import DROPFILE DIR" and "nodefile export DROPFILE DIR"; words
// are the command line after the program's name.
int DropFileMain(int argc, const char* const* argv);

}  // namespace tools
