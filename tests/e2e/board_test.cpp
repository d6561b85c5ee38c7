// The shipped door scripts started the way current Linux boards start a
// door (tests/support/test_board.h): a real TCP caller bridged in, the
// board's own drop files, the script as a session leader on a cooked,
// echoing pseudo-terminal with an environment of the board's (no PATH), the
// board's SIGHUP the moment the door lets go of its line, the drop file
// deleted afterwards. For each script and each way it is run: the caller
// gets the door's text, a Space at a pause and an Enter at the last pause
// act at once, nothing typed is echoed, the local screen never reaches the
// caller, the drop file is written back before the board deletes it, the
// script's status is the door's, nothing is left running and the
// terminal's modes are as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/tcp_caller.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_board.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BoardDoor;
using testsupport::BoardDropFile;
using testsupport::BoardIo;
using testsupport::BoardOutcome;
using testsupport::TestBoard;

const std::string Bulletin = "Page one\r\n\x01Page two\r\nlast line\r\n";
const std::string Prompt = "Space to Resume";
const std::string Banner = "KeLPiE Tack-On V1.0";

fs::path Shipped(const std::string& name) { return fs::path(TACKON_SOURCE_DIR) / "examples" / "doors" / name; }

// The exit status the door's own summary line in the log gives, for the
// program named; -1 when there is none.
int LoggedExit(const std::string& log, const std::string& program) {
  const std::regex summary(" " + program + " node [0-9-]+ pid [0-9]+: run ended: exit ([0-9]+) ");
  std::smatch m;
  return std::regex_search(log, m, summary) ? std::stoi(m[1]) : -1;
}

struct Case {
  const char* trace;
  const char* script;
  BoardIo io;
  BoardDropFile drop;
  bool withPort;  // the script's last word is the port
  bool bulletin;  // the bulletin door (pauses), else tackon (a merge)
};

class BoardRealTime : public ::testing::Test {
 protected:
  BoardDoor Door(const Case& c, TestBoard& board) {
    fs::create_directories(dir / "texts");
    fs::create_directories(dir / "up");
    dir.Write("texts/NEWS.TXT", Bulletin);
    dir.Write("up/PACK.TXT", "old text\r\n");
    dir.Write("BBS.ADD", "By @UPLOADER                @\r\n");
    BoardDoor door;
    door.script = board.Install(Shipped(c.script));
    door.io = c.io;
    door.dropFile = c.drop;
    door.args = {"{node}", "{dropFilePath}", (dir / (c.bulletin ? "texts/NEWS.TXT" : "up/PACK.TXT")).string()};
    if (c.withPort) door.args.emplace_back("{port}");
    // The board's own environment, no PATH in it; and no console socket,
    // as for every run of the suites, which run many doors of node 1 at once.
    door.env = {{"TACKON_LOG", (dir / "door.log").string()},
                {"NODES", (dir / "nodes").string()},
                {"ADDFILE", (dir / "BBS.ADD").string()},
                {"TACKON_CONSOLE", "off"}};
    return door;
  }

  // What every run must show once the board is done.
  void ExpectBoardDone(const Case& c, const BoardOutcome& o, bool hungUp) {
    const std::string log = dir.Read("door.log");
    const int doorExit = LoggedExit(log, c.bulletin ? "bulletin" : "tackon");
    EXPECT_NE(doorExit, -1) << log;
    EXPECT_EQ(o.scriptStatus, doorExit) << "the script's status is the door's";
    if (!hungUp) {
      EXPECT_EQ(doorExit, 0);
    }
    EXPECT_TRUE(o.dropWrittenBack) << "the drop file was written back before the board deleted it";
    EXPECT_NE(o.dropAfter.find("Jane Caller"), std::string::npos) << o.dropAfter;
    EXPECT_TRUE(o.dropDeleted);
    EXPECT_EQ(o.left, "") << "left running";
    if (!hungUp) {
      EXPECT_TRUE(o.modesSame) << o.modeChanges;
    }
    // Nothing of the sysop's made it anywhere but the log.
    EXPECT_EQ(log.find("no log kept"), std::string::npos) << log;
  }

  testsupport::TempDir dir;
};

TEST_F(BoardRealTime, EachScriptRunsItsDoorAsTheBoardStartsIt) {
  const Case cases[] = {
      {"bulletin.sh on the pty", "bulletin.sh", BoardIo::Stdio, BoardDropFile::DoorSys52, false, true},
      {"bulletin.sh over the board's port", "bulletin.sh", BoardIo::Socket, BoardDropFile::Door32NoHandle, true, true},
      {"bulletin.sh on the caller's socket", "bulletin.sh", BoardIo::Inherited, BoardDropFile::Door32Handle, false,
       true},
      {"stdio.sh on the pty", "stdio.sh", BoardIo::Stdio, BoardDropFile::Door32NoHandle, false, false},
      {"connect.sh over the board's port", "connect.sh", BoardIo::Socket, BoardDropFile::Door32NoHandle, true, false},
      {"fd.sh on the caller's socket", "fd.sh", BoardIo::Inherited, BoardDropFile::Door32Handle, false, false},
      {"listen.sh bridged to the door's port", "listen.sh", BoardIo::Bridge, BoardDropFile::DoorSys52, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    fs::remove(dir / "door.log");
    fs::remove_all(dir / "nodes");
    TestBoard board(dir.path());
    const BoardDoor door = Door(c, board);
    ASSERT_TRUE(board.Start(door));
    testsupport::TcpCaller caller;
    ASSERT_TRUE(caller.Dial(board.CallerPort(), 5000));
    if (c.bulletin) {
      ASSERT_TRUE(caller.WaitFor(Prompt, 0, 15000))
          << caller.Got() << (fs::exists(dir / "door.log") ? dir.Read("door.log") : "");
      const std::size_t first = caller.Got().size();
      // A key that does nothing at a pause, then Space alone: it acts
      // without an Enter, and neither comes back as an echo.
      ASSERT_TRUE(caller.Send("Z"));
      ASSERT_TRUE(caller.Send(" "));
      EXPECT_TRUE(caller.WaitFor("Page two", first, 3000)) << caller.Got();
      EXPECT_TRUE(caller.WaitFor(Prompt, first, 3000)) << caller.Got();
      // Enter, as the caller's terminal sends it, ends the last pause.
      ASSERT_TRUE(caller.Send("\r"));
      EXPECT_TRUE(caller.WaitFor(TestBoard::BackAtTheBoard, first, 5000)) << caller.Got();
    } else {
      EXPECT_TRUE(caller.WaitFor(Banner, 0, 15000))
          << caller.Got() << (fs::exists(dir / "door.log") ? dir.Read("door.log") : "");
      EXPECT_TRUE(caller.WaitFor(TestBoard::BackAtTheBoard, 0, 15000)) << caller.Got();
    }
    caller.HangUp();
    const BoardOutcome o = board.Wait(30000);
    const std::string& got = caller.Got();
    if (c.bulletin) {
      EXPECT_EQ(got.find('Z'), std::string::npos) << "echoed: " << got;
    }
    EXPECT_EQ(got.find("\x1B[?1049"), std::string::npos) << "the local screen reached the caller: " << got;
    EXPECT_EQ(got.find(c.bulletin ? "Page one" : Banner), got.rfind(c.bulletin ? "Page one" : Banner)) << got;
    if (!c.bulletin) {
      EXPECT_NE(dir.Read("up/PACK.TXT").find("Jane Caller"), std::string::npos) << "merged for the caller";
    }
    // A script that ended before the board saw its door let go had nobody
    // left to signal; the hang-up inside the door below always finds one.
    EXPECT_TRUE(o.hangUpSent || o.scriptEndedFirst) << "the board's SIGHUP reached the script";
    ExpectBoardDone(c, o, false);
  }
}

// A caller who hangs up inside the door: the board lets go of the door's
// line and sends the script SIGHUP while the door is still running; the
// door ends at once, and the script still finishes its work.
TEST_F(BoardRealTime, ACallerWhoHangsUpInsideTheDoorEndsItAndTheScriptFinishes) {
  const Case cases[] = {
      {"bulletin.sh on the pty", "bulletin.sh", BoardIo::Stdio, BoardDropFile::DoorSys52, false, true},
      {"bulletin.sh over the board's port", "bulletin.sh", BoardIo::Socket, BoardDropFile::Door32NoHandle, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    fs::remove(dir / "door.log");
    TestBoard board(dir.path());
    const BoardDoor door = Door(c, board);
    ASSERT_TRUE(board.Start(door));
    testsupport::TcpCaller caller;
    ASSERT_TRUE(caller.Dial(board.CallerPort(), 5000));
    ASSERT_TRUE(caller.WaitFor(Prompt, 0, 15000)) << caller.Got();
    caller.HangUp();
    const BoardOutcome o = board.Wait(30000);
    EXPECT_TRUE(o.callerHungUp);
    EXPECT_TRUE(o.hangUpSent);
    ExpectBoardDone(c, o, true);
  }
}

}  // namespace
