// A board's drop file turned into a node and the door run on it, as a
// board on a modern host runs doors: the caller on a real TCP connection
// that the door inherits, takes on standard input and output, dials, or
// waits for;
// the merged text naming the drop file's caller; the bulletin door ended by
// the sysop and its time left written back into the drop file with every
// other line kept; and the one-line refusals of bad drop files.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/program.h"
#include "tests/support/tcp_caller.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ProgramRun;

// Ends each line with CR LF, the last one included, so a file built from three lines holds three
// line ends. An empty list gives an empty string.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}
// Undoes Lines: "a\r\nb\r\n" gives "a" and "b", with no empty entry for the final line end, while
// an empty line in the middle keeps its place. Text after the last CR LF becomes a line of its
// own, and a bare LF does not split.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  if (at < text.size()) lines.push_back(text.substr(at));
  return lines;
}

// The same caller as three boards describe her; handle is DOOR32.SYS's
// inherited descriptor.
std::string Door32(int handle, const std::string& minutes = "45") {
  return Lines(
      {"2", std::to_string(handle), "38400", "Some Board 2.1", "12", "Jane Caller", "janec", "50", minutes, "1", "1"});
}
std::string DoorSys(const std::string& seconds = "2700", const std::string& minutes = "45") {
  std::vector<std::string> lines = {"COM1:",
                                    "38400",
                                    "8",
                                    "1",
                                    "38400",
                                    "Y",
                                    "Y",
                                    "Y",
                                    "Y",
                                    "Jane Caller",
                                    "Lisbon, Portugal",
                                    "",
                                    "",
                                    "SECRET",
                                    "50",
                                    "17",
                                    "12/01/95",
                                    seconds,
                                    minutes,
                                    "GR",
                                    "25",
                                    "N",
                                    "1,2,3",
                                    "2",
                                    "12/31/99",
                                    "4",
                                    "Z",
                                    "5",
                                    "9",
                                    "0",
                                    "9999"};
  for (int i = 32; i <= 52; ++i) lines.push_back(i == 36 ? "janec" : "extra " + std::to_string(i));
  return Lines(lines);
}
std::string DorInfo(const std::string& minutes = "45") {
  return Lines({"SOME BOARD", "SAM", "SYSOP", "COM1", "38400 BAUD,N,8,1", "0", "JANE", "CALLER", "LISBON, PORTUGAL",
                "0", "50", minutes, "-1"});
}

// The banner as a caller with ANSI colour receives it, and as a plain one.
const std::string AnsiBanner = std::string(14, ' ') + "\x1B[0m\x1B[35m--\x1B[1;35m*\x1B[0m\x1B[35m-- \x1B[37m" +
                               "KeLPiE Tack-On V1.0 By ZeNuBi/KeLPiE " +
                               "\x1B[35m--\x1B[1;35m*\x1B[0m\x1B[35m-- \x1B[37m  ";
// The same visible characters as AnsiBanner with the escape sequences left out, down to the three
// blanks at the end. A change to one needs the same change to the other.
const std::string PlainBanner = std::string(14, ' ') + "--*-- KeLPiE Tack-On V1.0 By ZeNuBi/KeLPiE --*--   ";
// Tests compare this with all that the caller received, so one stray byte before, inside or after
// the banner fails them.
std::string Greeting(bool ansi) { return " \r\n \r\n" + (ansi ? AnsiBanner : PlainBanner) + "\r\n \r\n"; }

// The two @ signs and the blanks between them are part of the field's width: 9 + 18 + 1 = 28
// columns, the same for both fields.
const std::string UploaderField = "@UPLOADER" + std::string(18, ' ') + "@";
const std::string LocationField = "@LOCATION" + std::string(18, ' ') + "@";
// "Jane Caller" is 11 characters and gets 17 blanks to fill 28; an empty value becomes 28 blanks.
// The value must not be longer than the field, because the subtraction is unsigned and would wrap
// to a huge count.
std::string Filled(const std::string& value, const std::string& field) {
  return value + std::string(field.size() - value.size(), ' ');
}

// A socket connected to the caller, as the board holds it after accepting
// the call: inheritable, so the door gets it under the same number.
int BoardSideOf(testsupport::TcpCaller& caller) {
  // The port is whatever follows the last colon, so the text before it does not matter here.
  const std::string spec = caller.Spec();
  const int port = std::stoi(spec.substr(spec.rfind(':') + 1));
  // SOCK_CLOEXEC is left off on purpose: with it the descriptor would close at exec and the number
  // in the drop file would mean nothing to the door.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The order works in one thread because the kernel completes a connection to a listening socket
  // before anyone accepts it. On success the descriptor belongs to the test, which must close its
  // copy once the door has started; on failure it is closed here and -1 returned.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !caller.Answer(5000)) {
    close(fd);
    return -1;
  }
  return fd;
}

class DropFileDoor : public ::testing::Test {
 protected:
  void SetUp() override {
    // Everything the door gets must come from the drop file and the script.
    for (const char* name : {"SYSTEM", "TACKON_COM1", "TACKON_DRIVE_N", "TACKON_SCREEN_DUMP", "TACKON_ROWS",
                             "TACKON_VIDEO", "TACKON_DISPLAY", "NODES", "ADDFILE"}) {
      unsetenv(name);
    }
    fs::create_directories(dir / "board");
    fs::create_directories(dir / "up");
    fs::create_directories(dir / "node");
    dir.Write("BBS.ADD", "By " + UploaderField + " from " + LocationField + "\r\n");
    dir.Write("up/PACK.TXT", "old text\r\n");
  }

  // A program or script run from the board's directory with the
  // companion programs on the PATH (and, for the scripts, which never look
  // there, in TACKON_BIN).
  ProgramRun Board(const std::string& program, std::vector<std::string> args) const {
    ProgramRun run;
    run.program = program;
    run.args = std::move(args);
    run.cwd = dir / "board";
    const char* path = std::getenv("PATH");
    run.env = {{"PATH", std::string(TACKON_BIN_DIR) + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
               {"TACKON_BIN", TACKON_BIN_DIR},
               {"NODES", (dir / "nodes").string()},
               {"ADDFILE", (dir / "BBS.ADD").string()},
               {"TACKON_DISPLAY", "text"}};
    return run;
  }
  static std::string Recipe(const std::string& name) {
    return (fs::path(TACKON_SOURCE_DIR) / "examples" / "doors" / name).string();
  }
  std::string Merged() const { return dir.Read("up/PACK.TXT"); }
  // The merged text names the caller, in both copies of the add-file.
  void ExpectMergedFor(const std::string& name, const std::string& location) const {
    // Each add-file line follows a line end; the trailer goes on from its
    // last one.
    const std::string line = "\r\nBy " + Filled(name, UploaderField) + " from " + Filled(location, LocationField);
    const std::string merged = Merged();
    const std::size_t first = merged.find(line);
    ASSERT_NE(first, std::string::npos) << merged;
    EXPECT_NE(merged.find(line, first + 1), std::string::npos) << merged;
    EXPECT_NE(merged.find("old text\r\n"), std::string::npos) << merged;
  }

  testsupport::TempDir dir;
};

TEST_F(DropFileDoor, ImportedCallerGetsTheBannerOnTheInheritedSocketAndIsNamedInTheText) {
  // The content is a function of the descriptor because that number exists only once the caller is
  // connected. The mixed case of the file names also shows that nodefile recognises them in either
  // case.
  struct Case {
    const char* file;
    std::function<std::string(int)> content;
    bool comLinePrinted;  // DOOR32.SYS hands over the line; the others name a port
    std::string name, location;
    bool ansi;
  } cases[] = {
      {"DOOR32.SYS", [](int fd) { return Door32(fd); }, true, "Jane Caller", "", true},
      {"door.sys", [](int) { return DoorSys(); }, false, "Jane Caller", "Lisbon, Portugal", true},
      {"DORINFO1.DEF", [](int) { return DorInfo(); }, false, "JANE CALLER", "LISBON, PORTUGAL", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The previous case merged into this text, so each case starts again from the plain one.
    dir.Write("up/PACK.TXT", "old text\r\n");
    testsupport::TcpCaller caller;
    ASSERT_TRUE(caller.Listening());
    const int boardFd = BoardSideOf(caller);
    ASSERT_GE(boardFd, 0);
    dir.Write(std::string("board/") + c.file, c.content(boardFd));

    const ProgramResult imported = testsupport::RunProgram(Board("nodefile", {"import", c.file, "../node"}));
    ASSERT_EQ(imported.exitCode, 0) << imported.out;
    const std::string fdLine = "TACKON_COM1=fd:" + std::to_string(boardFd) + ",telnet\n";
    // The printed path is compared in canonical form, since the temporary directory may itself be
    // reached through a link.
    EXPECT_EQ(imported.out, "SYSTEM=N:\nTACKON_DRIVE_N=" + fs::canonical(dir / "node").string() + "\n" +
                                (c.comLinePrinted ? fdLine : ""));
    // The printed settings, as a door script takes them; for the drop
    // files that only name a port, the script says what is behind it.
    dir.Write("settings", imported.out + (c.comLinePrinted ? "" : fdLine));
    // set -a exports what the sourced settings assign, without which tackon would not see them.
    // The settings are read before the cd because their path is relative to the board directory.
    // exec puts tackon in the shell's place, so the exit code is its own.
    ProgramRun door = Board("/bin/sh", {"-c", "set -a; . ../settings; cd ../up && exec tackon 1 PACK.TXT ../BBS.ADD"});
    testsupport::RunningProgram running = testsupport::StartProgram(door);
    // The caller sees a hang-up only when the last descriptor for the connection closes. Were this
    // copy kept open, the wait below would time out even after the door had ended.
    close(boardFd);  // the door holds the caller now
    ASSERT_TRUE(caller.WaitForHangUp(20));
    const ProgramResult r = testsupport::WaitProgram(running);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(caller.Got(), Greeting(c.ansi));
    ExpectMergedFor(c.name, c.location);
  }
}

// ---- the recipes of the sysop's manual -----------------------------------------

TEST_F(DropFileDoor, ManualShowsEachRecipeAsItIsShipped) {
  const std::string readme = testsupport::ReadFile(fs::path(TACKON_SOURCE_DIR) / "docs" / "sysop.md");
  for (const char* name : {"fd.sh", "stdio.sh", "connect.sh", "listen.sh", "bulletin.sh"}) {
    SCOPED_TRACE(name);
    std::string indented;
    const std::string script = testsupport::ReadFile(Recipe(name));
    std::size_t at = 0;
    for (std::size_t end; (end = script.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = script.substr(at, end - at);
      indented += (line.empty() ? "" : "    " + line) + "\n";
    }
    EXPECT_NE(readme.find(indented), std::string::npos) << "docs/sysop.md lacks examples/doors/" << name << ":\n"
                                                        << indented;
  }
}

// The words a shipped script says the board runs it with ("The board runs:
// connect.sh NODE DROPFILE TEXTFILE PORT"), after its name; an optional
// one in brackets.
std::vector<std::string> UsageOf(const std::string& script) {
  const std::string text = testsupport::ReadFile(script);
  std::size_t at = text.find("The board runs:");
  if (at == std::string::npos) return {};
  at += std::string("The board runs:").size();
  while (at < text.size() && (text[at] == ' ' || text[at] == '#' || text[at] == '\n')) ++at;
  std::vector<std::string> words;
  std::string word;
  for (; at < text.size() && text[at] != '\n' && text[at] != ','; ++at) {
    if (text[at] == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += text[at];
    }
  }
  if (!word.empty()) words.push_back(word);
  if (!words.empty()) words.erase(words.begin());  // the script's own name
  return words;
}

// What the manual's board recipes pass, as the script's usage names it.
bool UsageFits(const std::vector<std::string>& usage, const std::vector<std::string>& roles) {
  std::vector<std::string> required, all;
  for (const std::string& w : usage) {
    const bool optional = w.front() == '[';
    all.push_back(optional ? w.substr(1, w.size() - 2) : w);
    if (!optional) required.push_back(w);
  }
  return roles == required || roles == all;
}

// The board recipes of the manual (ENiGMA½ menu entries, Synchronet command
// lines, the table) call the scripts as shipped: each script is there and
// takes the words the recipe gives it, a port exactly where the board
// bridges over one.
TEST_F(DropFileDoor, ManualBoardRecipesCallTheShippedScriptsAsTheyAreWritten) {
  const std::string manual = testsupport::ReadFile(fs::path(TACKON_SOURCE_DIR) / "docs" / "sysop.md");
  const std::regex entry(R"(cmd: \S*/examples/doors/(\S+)\n\s*args: \[([^\]]*)\]\n\s*io: (\w+))");
  std::vector<std::string> modes;
  for (std::sregex_iterator it(manual.begin(), manual.end(), entry), end; it != end; ++it) {
    const std::string name = (*it)[1], args = (*it)[2], io = (*it)[3];
    SCOPED_TRACE(name + " " + args);
    ASSERT_TRUE(fs::exists(Recipe(name)));
    std::vector<std::string> roles;
    const std::regex quoted("\"([^\"]*)\"");
    for (std::sregex_iterator a(args.begin(), args.end(), quoted), aend; a != aend; ++a) {
      const std::string arg = (*a)[1];
      roles.emplace_back(arg == "{node}"           ? "NODE"
                         : arg == "{dropFilePath}" ? "DROPFILE"
                         : arg == "{srvPort}"      ? "PORT"
                                                   : "TEXTFILE");
    }
    EXPECT_TRUE(UsageFits(UsageOf(Recipe(name)), roles)) << testing::PrintToString(UsageOf(Recipe(name)));
    EXPECT_EQ(io == "socket", std::find(roles.begin(), roles.end(), "PORT") != roles.end()) << io;
    modes.push_back(io);
  }
  for (const char* io : {"socket", "stdio"}) {
    EXPECT_NE(std::find(modes.begin(), modes.end(), io), modes.end()) << "no ENiGMA½ entry with io: " << io;
  }
  const std::regex synchronet(R"(examples/doors/(\S+) %# %n\S+ \S+\n)");
  bool synchronetLines = false;
  for (std::sregex_iterator it(manual.begin(), manual.end(), synchronet), end; it != end; ++it) {
    synchronetLines = true;
    const std::string name = (*it)[1];
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(Recipe(name)));
    EXPECT_TRUE(UsageFits(UsageOf(Recipe(name)), {"NODE", "DROPFILE", "TEXTFILE"}));
  }
  EXPECT_TRUE(synchronetLines);
  for (const char* method : {"*TCP/IP Socket*", "*Standard*"}) {
    EXPECT_NE(manual.find(method), std::string::npos) << method;
  }
  const std::size_t table = manual.find("| the board | the line");
  ASSERT_NE(table, std::string::npos);
  const std::string rows = manual.substr(table, manual.find("\n\n", table) - table);
  const std::regex script(R"(([a-z]+\.sh))");
  for (std::sregex_iterator it(rows.begin(), rows.end(), script), end; it != end; ++it) {
    EXPECT_TRUE(fs::exists(Recipe((*it)[1]))) << (*it)[1];
  }
}

TEST_F(DropFileDoor, InheritedSocketRecipeRunsTheDoorAndGivesTheTimeBack) {
  testsupport::TcpCaller caller;
  ASSERT_TRUE(caller.Listening());
  const int boardFd = BoardSideOf(caller);
  ASSERT_GE(boardFd, 0);
  const std::string drop = Door32(boardFd, "44");
  // The content is kept in a variable because the descriptor number is part of it and the same
  // bytes are compared after the run.
  dir.Write("board/DOOR32.SYS", drop);
  testsupport::RunningProgram running = testsupport::StartProgram(
      Board("/bin/sh", {Recipe("fd.sh"), "1", "DOOR32.SYS", (dir / "up" / "PACK.TXT").string()}));
  close(boardFd);
  ASSERT_TRUE(caller.WaitForHangUp(20));
  const ProgramResult r = testsupport::WaitProgram(running);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(caller.Got(), Greeting(true));
  ExpectMergedFor("Jane Caller", "");
  // tackon itself never ends the session through its key reader, so the
  // time left comes back as it went: the drop file byte for byte.
  EXPECT_EQ(dir.Read("board/DOOR32.SYS"), drop);
  // The recipe's first argument, 1, names both the directory under NODES and the file's extension.
  EXPECT_TRUE(fs::exists(dir / "nodes" / "1" / "SXDOOR.1"));
}

TEST_F(DropFileDoor, StdioRecipeTalksToTheCallerOnItsStandardInputAndOutput) {
  testsupport::TcpCaller caller;
  ASSERT_TRUE(caller.Listening());
  const int boardFd = BoardSideOf(caller);
  ASSERT_GE(boardFd, 0);
  dir.Write("board/DOOR.SYS", DoorSys());
  // The board's inetd-style start: the caller's socket as the script's
  // standard input and output.
  const std::string fd = std::to_string(boardFd);
  // $0 is the recipe and $1 the text file, passed as arguments so that the shell does not split
  // their paths. Redirections apply from left to right: the socket is copied to descriptors 0 and
  // 1 first and its original number closed last, which leaves the script just its standard
  // streams.
  ProgramRun run = Board("/bin/sh", {"-c", "exec sh \"$0\" 1 DOOR.SYS \"$1\" <&" + fd + " >&" + fd + " " + fd + ">&-",
                                     Recipe("stdio.sh"), (dir / "up" / "PACK.TXT").string()});
  testsupport::RunningProgram running = testsupport::StartProgram(run);
  close(boardFd);
  ASSERT_TRUE(caller.WaitForHangUp(20));
  const ProgramResult r = testsupport::WaitProgram(running);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // Nothing but the door's own bytes: no settings, no local screen.
  EXPECT_EQ(caller.Got(), Greeting(true));
  ExpectMergedFor("Jane Caller", "Lisbon, Portugal");
  EXPECT_EQ(dir.Read("board/DOOR.SYS"), DoorSys());
}

TEST_F(DropFileDoor, ConnectRecipeDialsThePortTheBoardOpened) {
  for (const char* file : {"DORINFO1.DEF", "DOOR.SYS"}) {
    SCOPED_TRACE(file);
    dir.Write("up/PACK.TXT", "old text\r\n");
    const bool dorinfo = std::string(file) == "DORINFO1.DEF";
    dir.Write(std::string("board/") + file, dorinfo ? DorInfo() : DoorSys());
    // The roles turn round here: the test listens and the door dials, so the program is started
    // before the call is answered.
    testsupport::TcpCaller board;  // the board's local port, bridged to the caller
    ASSERT_TRUE(board.Listening());
    const std::string spec = board.Spec();
    testsupport::RunningProgram running =
        testsupport::StartProgram(Board("/bin/sh", {Recipe("connect.sh"), "1", file, (dir / "up" / "PACK.TXT").string(),
                                                    spec.substr(spec.rfind(':') + 1)}));
    ASSERT_TRUE(board.Answer(10000)) << "the door never dialled";
    ASSERT_TRUE(board.WaitForHangUp(20));
    const ProgramResult r = testsupport::WaitProgram(running);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // The DORINFO1.DEF sample yields a caller without ANSI and the DOOR.SYS sample one with it,
    // hence the negation.
    EXPECT_EQ(board.Got(), Greeting(!dorinfo));
    ExpectMergedFor(dorinfo ? "JANE CALLER" : "Jane Caller", dorinfo ? "LISBON, PORTUGAL" : "Lisbon, Portugal");
  }
}

TEST_F(DropFileDoor, ListenRecipeWaitsForTheCallerTheBoardBridgesIn) {
  for (const char* file : {"DORINFO1.DEF", "DOOR.SYS"}) {
    SCOPED_TRACE(file);
    dir.Write("up/PACK.TXT", "old text\r\n");
    const bool dorinfo = std::string(file) == "DORINFO1.DEF";
    dir.Write(std::string("board/") + file, dorinfo ? DorInfo() : DoorSys());
    // Zero means that no port was found. The same number goes to the recipe, which listens on it,
    // and to Dial below.
    const int port = testsupport::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    testsupport::RunningProgram running = testsupport::StartProgram(
        Board("/bin/sh", {Recipe("listen.sh"), "1", file, (dir / "up" / "PACK.TXT").string(), std::to_string(port)}));
    // The board's bridge calls once the door listens, whenever that is.
    testsupport::TcpCaller bridge;
    // The program may not be listening yet at this point, so Dial is given a limit of 10000 rather
    // than being expected to connect at once.
    ASSERT_TRUE(bridge.Dial(port, 10000)) << "the door never listened";
    ASSERT_TRUE(bridge.WaitForHangUp(20));
    const ProgramResult r = testsupport::WaitProgram(running);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(bridge.Got(), Greeting(!dorinfo));
    ExpectMergedFor(dorinfo ? "JANE CALLER" : "Jane Caller", dorinfo ? "LISBON, PORTUGAL" : "Lisbon, Portugal");
    EXPECT_EQ(dir.Read(std::string("board/") + file), dorinfo ? DorInfo() : DoorSys());
  }
}

// ---- the session's outcome, written back ---------------------------------------

TEST_F(DropFileDoor, BulletinEndedByTheSysopGivesTheNewTimeLeftToTheDropFile) {
  if (!testsupport::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  dir.Write("BULLETIN.TXT", "@X0EHello caller\r\n");
  struct Case {
    const char* file;
    std::string drop;
    std::vector<int> timeLines;  // 1-based; the first may count seconds
    bool seconds;
  } cases[] = {
      {"DOOR.SYS", DoorSys(), {18, 19}, true},
      {"door32.sys", Door32(9), {9}, false},
      {"DORINFO1.DEF", DorInfo(), {12}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    dir.Write(std::string("board/") + c.file, c.drop);
    // Sets a mode explicitly, whatever the umask, so that the last check can tell whether export
    // kept it.
    chmod((dir / "board" / c.file).c_str(), 0640);
    testsupport::TcpCaller caller;
    ASSERT_TRUE(caller.Listening());
    const std::string d = dir.path().string();
    const std::string bin = TACKON_BIN_DIR;
    // The assignments in front of bulletin override what eval exported, so even the DOOR32.SYS
    // case, whose import names descriptor 9, dials the test's caller. The status file gets the
    // exit code of the whole && chain, a failed import included. The final sleep keeps the pane
    // alive so that AFTER can still be read from it.
    dir.Write("run.sh", "cd " + d + "/board && settings=$(" + bin + "/nodefile import " + c.file + " " + d +
                            "/node) && set -a && eval \"$settings\" && set +a && TACKON_COM1=" + caller.Spec() +
                            " TACKON_DISPLAY=terminal " + bin + "/bulletin 1 " + d + "/BULLETIN.TXT\n" + "echo $? > " +
                            d + "/status\n" + bin + "/nodefile export " + c.file + " " + d + "/node\necho $? > " + d +
                            "/exported\necho AFTER\nsleep 60\n");
    auto pane = std::make_unique<testsupport::TmuxPane>("sh " + d + "/run.sh");
    ASSERT_TRUE(caller.Answer(10000)) << "the door never dialled";
    // Taken before the first wait, so that the elapsed time covers the session as the test sees
    // it; the tolerance of 2 below takes up rounding and the moments before this line.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(caller.WaitFor("Space to Resume"));
    ASSERT_TRUE(pane->WaitFor("Left: 45"));
    // PPage is tmux's name for Page Up. Waiting for 45 first makes sure the door is up, and
    // waiting for 50 makes sure the key was handled before Alt-X ends the session.
    pane->Tmux("send-keys PPage");  // five minutes more for the caller
    ASSERT_TRUE(pane->WaitFor("Left: 50"));
    pane->Tmux("send-keys M-x");
    ASSERT_TRUE(pane->WaitFor("AFTER"));
    const int elapsed = static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
    EXPECT_EQ(dir.Read("status"), "0\n");
    EXPECT_EQ(dir.Read("exported"), "0\n");

    const std::vector<std::string> before = Split(c.drop);
    const std::vector<std::string> after = Split(dir.Read(std::string("board/") + c.file));
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      const int line = static_cast<int>(i) + 1;
      // Time lines are skipped here because they are meant to change; they get their own checks
      // below.
      if (std::find(c.timeLines.begin(), c.timeLines.end(), line) != c.timeLines.end()) continue;
      EXPECT_EQ(after[i], before[i]) << "line " << line;
    }
    const int first = std::stoi(after[static_cast<std::size_t>(c.timeLines[0] - 1)]);
    const int seconds = c.seconds ? first : first * 60;
    EXPECT_LE(seconds, 3000);
    // The ceiling is 45 + 5 minutes, 3000 seconds. If 4 seconds pass, 2996 are left: DOOR.SYS may
    // hold as little as 3000 - 4 - 2 = 2994. The other two hold whole minutes, 49, which is 2940
    // seconds, so their floor starts one minute lower.
    EXPECT_GE(seconds, (c.seconds ? 3000 : 2940) - elapsed - 2);
    if (c.seconds) {
      // The minutes line must follow from the seconds line, rounded down: 2996 seconds go with 49
      // minutes.
      EXPECT_EQ(after[static_cast<std::size_t>(c.timeLines[1] - 1)], std::to_string(first / 60));
    }
    struct stat st {};
    ASSERT_EQ(stat((dir / "board" / c.file).c_str(), &st), 0);
    // The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// ---- what nodefile refuses --------------------------------------------------------

TEST_F(DropFileDoor, BadDropFilesAreRefusedInOneLineAndNothingIsWritten) {
  const struct {
    const char* trace;
    const char* file;
    std::string content;
    const char* verb;
    std::string said;  // the whole of what nodefile says, DROP standing for the path
  } cases[] = {
      {"short DOOR32.SYS", "DOOR32.SYS", Lines({"2", "5", "38400"}), "import",
       "nodefile: DROP: line 4: missing: the file ends after 3 lines, and a DOOR32.SYS has 11\n"},
      {"bad time in DOOR.SYS", "DOOR.SYS", DoorSys("soon"), "import",
       "nodefile: DROP: line 18: seconds remaining is not a number: \"soon\"\n"},
      {"short DORINFO on export", "dorinfo1.def", Lines({"BOARD", "SAM"}), "export",
       "nodefile: DROP: line 3: missing: the file ends after 2 lines, and a DORINFO<n>.DEF has 13\n"},
      {"not a drop file", "notes.txt", "hello\r\n", "import",
       "nodefile: DROP: neither the name nor the content shows a DOOR32.SYS, DOOR.SYS or DORINFO<n>.DEF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    dir.Write(std::string("board/") + c.file, c.content);
    fs::remove(dir / "door.log");
    ProgramRun run = Board("/bin/sh", {"-c", std::string("exec nodefile ") + c.verb + " \"$0\" ../node 2>&1", c.file});
    run.env.emplace_back("TACKON_LOG", (dir / "door.log").string());
    const ProgramResult r = testsupport::RunProgram(run);
    EXPECT_EQ(r.exitCode, 1);
    std::string said = c.said;
    said.replace(said.find("DROP"), 4, c.file);
    EXPECT_EQ(r.out, said);
    // The refusal is in the log as well, then the run's summary.
    const std::string log = dir.Read("door.log");
    EXPECT_NE(log.find(": " + said.substr(std::string("nodefile: ").size())), std::string::npos) << log;
    EXPECT_NE(log.find(": run ended: exit 1 after "), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(dir / "node"));
    EXPECT_EQ(dir.Read(std::string("board/") + c.file), c.content);
  }
}

// A board that bridges its caller, or runs the door on a terminal, writes
// a remote comm type with no descriptor to hand over: the node is made as
// for any drop file, the settings name no line, and the sysop is told once
// that the script has to.
TEST_F(DropFileDoor, Door32WithoutAHandleImportsAndSaysTheScriptMustNameTheLine) {
  const std::string drop =
      Lines({"2", "-1", "115200", "Some Board 0.2", "1", "Jane Caller", "janec", "10", "546", "1", "1"});
  dir.Write("board/door32.sys", drop);
  ProgramRun run = Board("nodefile", {"import", "door32.sys", "../node"});
  run.stderrFile = dir / "stderr";
  run.env.emplace_back("TACKON_LOG", (dir / "door.log").string());
  const ProgramResult r = testsupport::RunProgram(run);
  EXPECT_EQ(r.exitCode, 0);
  const std::string node = fs::canonical(dir / "node").string();
  EXPECT_EQ(r.out, "SYSTEM=N:\nTACKON_DRIVE_N=" + node + "\n");
  EXPECT_EQ(dir.Read("stderr"),
            "nodefile: door32.sys: comm handle -1: no descriptor to inherit; the door script must name the caller's "
            "line (TACKON_COM1)\n");
  // The log has the same line, and the run's summary.
  const std::string log = dir.Read("door.log");
  const std::size_t said = log.find(" nodefile node 1 pid ");
  ASSERT_NE(said, std::string::npos) << log;
  EXPECT_NE(log.find(": door32.sys: comm handle -1: no descriptor to inherit; the door script must name the caller's "
                     "line (TACKON_COM1)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(": run ended: exit 0 after "), std::string::npos) << log;
  EXPECT_NE(log.find("caller \"Jane Caller\"; arguments \"import\" \"door32.sys\" \"../node\""), std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_EQ(dir.Read("node/SXDOOR.1").size(), 1453u);
  EXPECT_EQ(dir.Read("node/CONFIG.1").size(), 10000u);
  EXPECT_TRUE(fs::exists(dir / "node" / "CONFCFG.1"));
  EXPECT_EQ(dir.Read("board/door32.sys"), drop);
}

// What nodefile refuses on standard error is in the log as well, for each
// of its commands: the board's pty may be where standard error goes.
TEST_F(DropFileDoor, NodefileRefusalsOfEveryCommandAreLogged) {
  dir.Write("board/SXDOOR.1", "short");
  const struct {
    std::vector<std::string> args;
    int code;
    const char* logged;  // a part of the line
  } cases[] = {
      {{"make", "../node", "--colour", "blue"}, 2, ": make: "},
      {{"import", "NOWHERE.SYS", "../node"}, 1, ": NOWHERE.SYS: "},
      {{"show", "SXDOOR.1"}, 0, ": SXDOOR.1 holds 5 bytes, less than one record of "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    fs::remove(dir / "door.log");
    ProgramRun run = Board("nodefile", c.args);
    run.env.emplace_back("TACKON_LOG", (dir / "door.log").string());
    run.stderrFile = dir / "stderr";
    const ProgramResult r = testsupport::RunProgram(run);
    EXPECT_EQ(r.exitCode, c.code);
    const std::string said = dir.Read("stderr");
    const std::string log = dir.Read("door.log");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    // The same words as on standard error.
    const std::size_t line = said.find(c.logged + 2);
    ASSERT_NE(line, std::string::npos) << said;
    const std::string words = said.substr(line, said.find('\n', line) - line);
    EXPECT_NE(log.find(words.substr(0, words.find("; nodefile --help"))), std::string::npos) << log;
    EXPECT_NE(log.find(": run ended: exit " + std::to_string(c.code) + " after "), std::string::npos) << log;
  }
}

TEST_F(DropFileDoor, LinksWhereFilesWouldBeWrittenAreRefused) {
  dir.Write("board/DOOR.SYS", DoorSys());
  dir.Write("elsewhere", "the board's own file");
  fs::create_symlink(dir / "elsewhere", dir / "node" / "SXDOOR.1");
  ProgramResult r = testsupport::RunProgram(Board("nodefile", {"import", "DOOR.SYS", "../node"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir.Read("elsewhere"), "the board's own file");
  EXPECT_FALSE(fs::exists(dir / "node" / "CONFIG.1")) << "nothing is written when one place is refused";

  // A drop file that is a link is neither read on import nor replaced on
  // export: it could name any file the runner may read.
  fs::remove(dir / "node" / "SXDOOR.1");
  fs::create_directories(dir / "real");
  dir.Write("real/DOOR.SYS", DoorSys());
  fs::remove(dir / "board" / "DOOR.SYS");
  fs::create_symlink(dir / "real" / "DOOR.SYS", dir / "board" / "DOOR.SYS");
  r = testsupport::RunProgram(Board("/bin/sh", {"-c", "exec nodefile import DOOR.SYS ../node 2>&1"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "nodefile: DOOR.SYS: is a link; refusing to read through it\n");
  EXPECT_TRUE(fs::is_empty(dir / "node"));
  dir.Write("node/SXDOOR.1", std::string(1453, '\0'));
  r = testsupport::RunProgram(Board("nodefile", {"export", "DOOR.SYS", "../node"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(fs::is_symlink(dir / "board" / "DOOR.SYS"));
  EXPECT_EQ(dir.Read("real/DOOR.SYS"), DoorSys());
}

// Export reads the time left from SXDOOR.<node>: a link there could put
// four bytes of any file the runner may read into the board's drop file.
TEST_F(DropFileDoor, ExportRefusesADoorRecordThatIsALink) {
  dir.Write("board/DOOR.SYS", DoorSys());
  dir.Write("secret", std::string(1453, 'S'));
  fs::create_symlink(dir / "secret", dir / "node" / "SXDOOR.1");
  const ProgramResult r =
      testsupport::RunProgram(Board("/bin/sh", {"-c", "exec nodefile export DOOR.SYS ../node 2>&1"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("SXDOOR.1: is a link; refusing to read through it"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SSSS"), std::string::npos) << r.out;
  EXPECT_EQ(dir.Read("board/DOOR.SYS"), DoorSys());
}

// A file without its owner-write bit is read-only for everyone, as tackon
// holds it (it ends with DOS error 5 on such a node file): import does not
// replace such a node file, export does not replace such a drop file, and
// nothing else is written.
TEST_F(DropFileDoor, ReadOnlyNodeFilesAndDropFilesAreRefusedWithAccessDenied) {
  dir.Write("board/DOOR.SYS", DoorSys());
  ASSERT_EQ(testsupport::RunProgram(Board("nodefile", {"import", "DOOR.SYS", "../node"})).exitCode, 0);
  const std::string record = dir.Read("node/SXDOOR.1");
  const struct {
    const char* trace;
    const char* verb;
    const char* readOnly;  // under dir
  } cases[] = {
      {"import over a read-only SXDOOR", "import", "node/SXDOOR.1"},
      {"import over a read-only CONFIG", "import", "node/CONFIG.1"},
      {"export into a read-only drop file", "export", "board/DOOR.SYS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    fs::remove_all(dir / "node");
    fs::create_directories(dir / "node");
    // Another time left than the record's: a replacement would show.
    dir.Write("board/DOOR.SYS", DoorSys("1200", "20"));
    dir.Write("node/SXDOOR.1", record);
    dir.Write("node/CONFIG.1", "the previous caller's config");
    ASSERT_EQ(chmod((dir / c.readOnly).c_str(), 0444), 0);
    const ProgramResult r = testsupport::RunProgram(
        Board("/bin/sh", {"-c", std::string("exec nodefile ") + c.verb + " DOOR.SYS ../node 2>&1"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find(std::string(fs::path(c.readOnly).filename()) +
                         ": File access denied (DOS error 5): read-only (no owner-write bit)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(dir.Read("node/SXDOOR.1"), record);
    EXPECT_EQ(dir.Read("node/CONFIG.1"), "the previous caller's config");
    EXPECT_EQ(dir.Read("board/DOOR.SYS"), DoorSys("1200", "20"));
    EXPECT_FALSE(fs::exists(dir / "node" / "CONFCFG.1"));
    chmod((dir / c.readOnly).c_str(), 0644);
  }
}

// What a drop file says reaches the sysop's terminal shown, never as bytes
// it would act on, and a bad line is named by its start, not copied whole.
// A name or location too long for the record is cut, and said once.
TEST_F(DropFileDoor, MessagesShowControlBytesAndCutTextsAreSaidOnce) {
  std::vector<std::string> lines = Split(DoorSys("\x1B]2;owned\x07" + std::string(500, '9')));
  dir.Write("board/DOOR.SYS", Lines(lines));
  ProgramResult r = testsupport::RunProgram(Board("/bin/sh", {"-c", "exec nodefile import DOOR.SYS ../node 2>&1"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "nodefile: DOOR.SYS: line 18: seconds remaining is not a number: \"\\x1B]2;owned\\x07" +
                       std::string(30, '9') + "\"...\n");

  lines = Split(DoorSys());
  lines[9] = "Jane Q. Caller-With-A-Long-Name";  // 31 characters, the field takes 30
  lines[10] = std::string(200, 'L');             // the field takes 170
  dir.Write("board/DOOR.SYS", Lines(lines));
  ProgramRun run = Board("nodefile", {"import", "DOOR.SYS", "../node"});
  run.stderrFile = dir / "stderr";
  r = testsupport::RunProgram(run);
  EXPECT_EQ(r.exitCode, 0);
  const std::string said = dir.Read("stderr");
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(said,
            "nodefile: SXDOOR.1: the caller's name \"Jane Q. Caller-With-A-Long-Name\" (31 characters) cut "
            "to its field's 30: \"Jane Q. Caller-With-A-Long-Nam\"; the location \"" +
                std::string(40, 'L') + "\"... (200 characters) cut to its field's 170: \"" + std::string(40, 'L') +
                "\"...\n");
}

TEST_F(DropFileDoor, ImportKeepsTheSysopsConferenceListAndTheBoardsNamesAndCopiesNoPassword) {
  // Both node files are there beforehand under lower-case names. Import has to find them despite
  // the case, leave this one alone and renew the other.
  dir.Write("node/confcfg.1", "CONFERENCE     2   Our_Own\r\n");
  dir.Write("node/config.1", "old");
  dir.Write("board/Door.Sys", DoorSys());
  // Asked for in upper case, found as the board wrote it.
  const ProgramResult r = testsupport::RunProgram(Board("nodefile", {"import", "DOOR.SYS", "../node"}));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(dir.Read("node/confcfg.1"), "CONFERENCE     2   Our_Own\r\n");
  // The three bytes written above must be replaced by a full file of 10000, not kept or added to.
  EXPECT_EQ(dir.Read("node/config.1").size(), 10000u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "node")) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted; upper case sorts before lower.
  // SXDOOR.1 had no earlier file and takes its default upper-case name, and a second CONFIG.1
  // beside config.1 would show as a fourth entry.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"SXDOOR.1", "confcfg.1", "config.1"}));
  for (const std::string& name : names) {
    EXPECT_EQ(dir.Read("node/" + name).find("SECRET"), std::string::npos) << name;
  }
  EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
}

}  // namespace
