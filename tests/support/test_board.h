// A board that starts a door the way current Linux boards do, for tests of
// the shipped door scripts: it takes a real TCP caller, writes the drop file
// as such a board writes it, runs the script as the leader of a new session
// on a pseudo-terminal left in its first (cooked, echoing) modes, with an
// environment of its own (no PATH), bridges the caller to the door, sends
// SIGHUP to the script as soon as the door lets go of its line, takes the
// caller back, and deletes the drop file once the script has ended.
//
// The board is a process of its own (forked from the test), so the test
// can be the caller meanwhile; what it saw comes back when it is waited
// for.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testsupport {

// How the board gives the door its caller.
enum class BoardIo {
  Stdio,      // the pty is the caller's line: the board relays the caller to it
  Socket,     // the board listens on a port of its own, passes it, and relays the door's connection
  Inherited,  // the caller's socket itself, open in the script as descriptor 3, named in DOOR32.SYS
  Bridge,     // the board dials a port the door listens on, passed to the script, and relays
};

enum class BoardDropFile {
  Door32NoHandle,  // door32.sys: comm type 2, handle -1, the board's constants
  Door32Handle,    // DOOR32.SYS: comm type 2, handle 3
  DoorSys52,       // DOOR.SYS of 52 lines: COM1:, 15360 seconds, 256 minutes
};

struct BoardDoor {
  std::filesystem::path script;  // the shipped script, installed by the board
  BoardIo io = BoardIo::Stdio;
  BoardDropFile dropFile = BoardDropFile::DoorSys52;
  // The script's arguments: {node}, {dropFilePath} and {port} (the board's
  // port, or the door's for a bridge) stand for what the board fills in.
  std::vector<std::string> args;
  // The script's whole environment (a board's env setting replaces it).
  std::vector<std::pair<std::string, std::string>> env;
};

// What the board saw.
struct BoardOutcome {
  int scriptStatus = -1;         // the script's exit status; -1 when it did not exit
  bool hangUpSent = false;       // SIGHUP went to the script when the door let go
  bool dropWrittenBack = false;  // the drop file was replaced before the board deleted it
  std::string dropAfter;         // the drop file as the board found it then
  bool dropDeleted = false;
  bool modesSame = false;     // the pty's modes when the script ended equal those before
  std::string modeChanges;    // what differed
  std::string left;           // processes of the script's session still there afterwards
  bool callerHungUp = false;  // the caller went first, inside the door
  // The script had ended by the time the board took the caller back, so
  // there was nobody left to send SIGHUP to.
  bool scriptEndedFirst = false;
};

class TestBoard {
 public:
  // The board's files (the install, the node's drop file) under root.
  explicit TestBoard(std::filesystem::path root);
  ~TestBoard();
  TestBoard(const TestBoard&) = delete;
  TestBoard& operator=(const TestBoard&) = delete;

  // The programs and the scripts as make install lays them out under
  // root/prefix: the programs in bin, the scripts in
  // share/doc/tackon/examples/doors. The installed path of a script.
  std::filesystem::path Install(const std::filesystem::path& script);

  // Starts the board; the caller then dials CallerPort. False when it
  // could not start.
  bool Start(const BoardDoor& door);
  int CallerPort() const { return callerPort_; }
  // The drop file as the board wrote it.
  const std::string& DropFile() const { return drop_; }
  const std::filesystem::path& DropPath() const { return dropPath_; }
  // Waits for the board to be done (the script ended, the caller let go),
  // at most timeoutMs; the board is killed after that.
  BoardOutcome Wait(int timeoutMs);

  // What the board writes to the caller when it takes the caller back.
  static constexpr const char* BackAtTheBoard = "\r\n** back at the board **\r\n";

 private:
  std::filesystem::path root_;
  std::filesystem::path dropPath_;
  std::string drop_;
  int callerListener_ = -1;
  int callerPort_ = 0;
  pid_t board_ = -1;
};

}  // namespace testsupport
