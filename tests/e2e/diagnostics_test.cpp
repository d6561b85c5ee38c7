// The sysop's diagnostics of the real tackon, end to end: a setting that
// cannot be used, a line that cannot be reached, a port nobody set up and a
// screen dump that cannot be written each give their one line on standard
// error, and the run is otherwise exactly the run with the good or default
// setting: exit code, console output, merged text, local screen and door
// record. Refusals and failures keep their exit code and console report and
// tell the sysop the host side. TACKON_QUIET=1 silences every line, and so
// does a standard error that is the caller's own connection; the door log
// has every line all the same, and the run's summary after them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/node_on_disk.h"
#include "tests/support/owned_fd.h"
#include "tests/support/program.h"
#include "tests/support/special_files.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::Environment;

// A descriptor number no test process has open.
constexpr int ClosedDescriptor = 987;

// What a run leaves that a sysop or a board could notice.
struct Outcome {
  int exitCode = -1;
  std::string console;  // standard output: the local console as text
  std::string text;     // PACK.TXT afterwards
  std::string screen;   // the local screen at the end, from the dump
  std::string doorFile;
  std::string stderrText;
  std::vector<std::string> logLines;  // the door log's, each without its time, program, node and pid
};

// The door log's lines without their prefix ("<time> tackon node N pid P: ").
std::vector<std::string> LogBodies(const std::string& log) {
  std::vector<std::string> bodies;
  std::size_t at = 0;
  for (std::size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = log.substr(at, end - at);
    const std::size_t pid = line.find(" pid ");
    const std::size_t colon = pid == std::string::npos ? pid : line.find(": ", pid);
    bodies.push_back(colon == std::string::npos ? "(no prefix) " + line : line.substr(colon + 2));
  }
  if (at != log.size()) bodies.push_back("(cut) " + log.substr(at));
  return bodies;
}

// A remote node 1 whose caller is on COM1, and an upload to merge into.
class Diagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    node.record.SetGraphics("ANS");
    node.record.SetStatusBarOn(true);
    node.record.SetBaud(38400);
    node.record.SetTimeLeft(600);
    node.record.SetLocation("Amsterdam");
    node.Write();
    node.WriteConferences("CONFERENCE     1   Main_Board\r\n");
    node.WriteAddFile("By @UPLOADER    @ of @LOCATION @\r\n");
  }

  // One run of tackon in a fresh copy of the upload, with the node's usual
  // settings changed as asked (an empty value unsets the variable).
  Outcome Run(const Environment& changes, std::vector<std::string> args = {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"}) {
    node.WriteText("old text\r\n");
    std::filesystem::remove(dir / "UP" / "TACKON.TMP");
    for (const char* name : {"screen", "stderr", "door.log"}) std::filesystem::remove(dir / name);
    testsupport::ProgramRun run = node.Run("tackon", std::move(args));
    testsupport::SetVariable(run.env, "TACKON_SCREEN_DUMP", (dir / "screen").string());
    testsupport::SetVariable(run.env, "TACKON_LOG", (dir / "door.log").string());
    for (const auto& [name, value] : changes) {
      if (value.empty()) {
        testsupport::UnsetVariable(run.env, name);
      } else {
        testsupport::SetVariable(run.env, name, value);
      }
    }
    run.stderrFile = dir / "stderr";
    const testsupport::ProgramResult r = testsupport::RunProgram(run);
    Outcome o;
    o.exitCode = r.exitCode;
    o.console = r.out;
    o.text = dir.Read("UP/PACK.TXT");
    o.screen = std::filesystem::exists(dir / "screen") ? dir.Read("screen") : "(no dump)";
    o.doorFile = node.DoorFile();
    o.stderrText = dir.Read("stderr");
    if (std::filesystem::exists(dir / "door.log")) o.logLines = LogBodies(dir.Read("door.log"));
    return o;
  }

  static void ExpectSameRun(const Outcome& got, const Outcome& before, bool sameScreen = true) {
    EXPECT_EQ(got.exitCode, before.exitCode);
    EXPECT_EQ(got.console, before.console);
    EXPECT_EQ(got.text, before.text);
    if (sameScreen) {
      EXPECT_EQ(got.screen, before.screen);
    }
    EXPECT_EQ(got.doorFile, before.doorFile);
  }

  testsupport::TempDir dir;
  testsupport::NodeOnDisk node{dir};
};

TEST_F(Diagnostics, EachBadSettingGivesItsOneLineAndTheRunOfTheGoodOne) {
  const std::string tty = (dir / "ttyS9").string();
  const std::string plain = (dir / "notes").string();
  dir.Write("notes", "the sysop's notes\n");
  const std::string dump = (dir / "no-such-dir" / "screen.txt").string();
  // A dump path someone else put a FIFO or a link at: nothing waits on the
  // FIFO, nothing is written through the link.
  const std::string fifoDump = (dir / "fifo-screen").string();
  ASSERT_TRUE(testsupport::MakeFifo(fifoDump));
  const std::string linkDump = (dir / "link-screen").string();
  std::filesystem::create_symlink(plain, linkDump);
  // A dump file the sysop made read-only, one that is a second name of
  // the sysop's notes, and (as root) another user's: each stays as it is.
  const std::string readOnlyDump = (dir / "read-only-screen").string();
  dir.Write("read-only-screen", "the screen the sysop keeps\n");
  chmod(readOnlyDump.c_str(), 0444);
  const std::string linkedDump = (dir / "linked-screen").string();
  std::filesystem::create_hard_link(plain, linkedDump);
  const std::string othersDump = (dir / "others-screen").string();
  dir.Write("others-screen", "root:x:0:0:root:/root:/bin/sh\n");
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(othersDump.c_str(), 4321, 4321), 0);
  }
  const std::string com1 = "; COM1 has no caller, as a null line";
  struct Case {
    const char* trace;
    Environment bad;
    Environment good;  // the run it must equal, but for standard error
    std::string line;  // the one line on standard error, its name and end taken off
    uint8_t comPort = 1;
    bool sameScreen = true;
  } cases[] = {
      {"a line name with a typo",
       {{"TACKON_COM1", "conect:127.0.0.1:2323"}},
       {{"TACKON_COM1", "null"}},
       "TACKON_COM1=conect:127.0.0.1:2323: unknown line \"conect\"; using null"},
      {"an unknown modifier",
       {{"TACKON_COM1", "null,telent"}},
       {{"TACKON_COM1", "null"}},
       "TACKON_COM1=null,telent: unknown modifier \"telent\"; using null"},
      {"a descriptor that is not open",
       {{"TACKON_COM1", "fd:" + std::to_string(ClosedDescriptor)}},
       {{"TACKON_COM1", "null"}},
       "COM1: TACKON_COM1=fd:987: descriptor 987 is not open" + com1},
      {"a refused connection",
       {{"TACKON_COM1", "connect:127.0.0.1:1"}},
       {{"TACKON_COM1", "null"}},
       "COM1: TACKON_COM1=connect:127.0.0.1:1: Connection refused" + com1},
      {"a missing serial device",
       {{"TACKON_COM1", "tty:" + tty}},
       {{"TACKON_COM1", "null"}},
       "COM1: TACKON_COM1=tty:" + tty + ": No such file or directory" + com1},
      {"a serial device that is no terminal",
       {{"TACKON_COM1", "tty:" + plain}},
       {{"TACKON_COM1", "null"}},
       "COM1: TACKON_COM1=tty:" + plain + ": not a terminal device" + com1},
      {"a node on COM2 while only COM1 is set",
       {},
       {{"TACKON_COM2", "null"}},
       "COM2: the node's port (ComPort in C:\\BBS\\CONFIG.1), but TACKON_COM2 is not set: a null line, no caller",
       2},
      {"an unknown adapter",
       {{"TACKON_VIDEO", "vgaa"}},
       {{"TACKON_VIDEO", ""}},
       "TACKON_VIDEO=vgaa: not vga, ega, ega-mono, mcga, cga or mono; using vga"},
      {"rows the adapter does not have",
       {{"TACKON_ROWS", "24"}},
       {{"TACKON_ROWS", ""}},
       "TACKON_ROWS=24: not 25, 43 or 50; using 25"},
      {"an unknown display",
       {{"TACKON_DISPLAY", "txt"}},
       {{"TACKON_DISPLAY", ""}},
       "TACKON_DISPLAY=txt: not terminal, text or none; using terminal on a terminal, else text"},
      {"a screen dump that cannot be written",
       {{"TACKON_SCREEN_DUMP", dump}},
       {{"TACKON_SCREEN_DUMP", ""}},
       "TACKON_SCREEN_DUMP=" + dump + ": cannot write the screen there: No such file or directory",
       1,
       false},
      {"a screen dump path that is a FIFO",
       {{"TACKON_SCREEN_DUMP", fifoDump}},
       {{"TACKON_SCREEN_DUMP", ""}},
       "TACKON_SCREEN_DUMP=" + fifoDump + ": not a regular file: left alone",
       1,
       false},
      {"a screen dump path that is a link",
       {{"TACKON_SCREEN_DUMP", linkDump}},
       {{"TACKON_SCREEN_DUMP", ""}},
       "TACKON_SCREEN_DUMP=" + linkDump + ": a link, not a file: left alone",
       1,
       false},
      {"a screen dump file that is read-only",
       {{"TACKON_SCREEN_DUMP", readOnlyDump}},
       {{"TACKON_SCREEN_DUMP", ""}},
       "TACKON_SCREEN_DUMP=" + readOnlyDump + ": read-only (no owner-write bit): left alone",
       1,
       false},
      {"a screen dump file with another name",
       {{"TACKON_SCREEN_DUMP", linkedDump}},
       {{"TACKON_SCREEN_DUMP", ""}},
       "TACKON_SCREEN_DUMP=" + linkedDump + ": has other links: left alone",
       1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    node.config.SetComPort(c.comPort);
    node.Write();
    const Outcome before = Run(c.good);
    EXPECT_EQ(before.stderrText, "") << "the good setting says nothing";
    ASSERT_EQ(before.exitCode, 0) << before.console;
    ASSERT_NE(before.text, "old text\r\n") << "merged";

    const Outcome bad = Run(c.bad);
    EXPECT_EQ(bad.stderrText, "tackon: " + c.line + "\n");
    ExpectSameRun(bad, before, c.sameScreen);

    Environment quiet = c.bad;
    quiet.emplace_back("TACKON_QUIET", "1");
    const Outcome silent = Run(quiet);
    EXPECT_EQ(silent.stderrText, "");
    ExpectSameRun(silent, before, c.sameScreen);

    // The log has the line in both runs, quiet or not, and then the
    // summary; the good run's log has the summary alone.
    for (const Outcome* logged : {&bad, &silent}) {
      ASSERT_EQ(logged->logLines.size(), 2u);
      EXPECT_EQ(logged->logLines[0], c.line);
      EXPECT_TRUE(logged->logLines[1].starts_with("run ended: exit 0 after ")) << logged->logLines[1];
    }
    ASSERT_EQ(before.logLines.size(), 1u);
    EXPECT_TRUE(before.logLines[0].starts_with("run ended: exit 0 after ")) << before.logLines[0];
  }
  EXPECT_EQ(dir.Read("notes"), "the sysop's notes\n") << "nothing written through the dump's link";
  EXPECT_EQ(dir.Read("read-only-screen"), "the screen the sysop keeps\n");
  if (root) {
    const Outcome others = Run({{"TACKON_SCREEN_DUMP", othersDump}});
    EXPECT_EQ(others.stderrText, "tackon: TACKON_SCREEN_DUMP=" + othersDump + ": another user's file: left alone\n");
    EXPECT_EQ(dir.Read("others-screen"), "root:x:0:0:root:/root:/bin/sh\n");
  }
}

// The dump replaces its file: a new file of the run's own, renamed over
// the old name once whole, with the old one's mode; nothing else is left
// beside it, and a reader that has the old file open keeps the old screen.
TEST_F(Diagnostics, TheScreenDumpReplacesItsFileThroughAFreshOne) {
  node.WriteText("old text\r\n");
  dir.Write("screen", "an earlier screen\n");
  chmod((dir / "screen").c_str(), 0600);
  struct stat before {};
  ASSERT_EQ(stat((dir / "screen").c_str(), &before), 0);
  const testsupport::OwnedFd reader(open((dir / "screen").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(reader.get(), 0);
  testsupport::ProgramRun run = node.Run("tackon", {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"});
  testsupport::SetVariable(run.env, "TACKON_SCREEN_DUMP", (dir / "screen").string());
  const testsupport::ProgramResult r = testsupport::RunProgram(run);
  EXPECT_EQ(r.exitCode, 0);
  struct stat after {};
  ASSERT_EQ(stat((dir / "screen").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_NE(dir.Read("screen").find("Tack-On"), std::string::npos) << dir.Read("screen");
  char old[64] = {};
  EXPECT_EQ(read(reader.get(), old, sizeof old), 18);
  EXPECT_EQ(std::string(old), "an earlier screen\n");
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".screen")) << e.path();
  }
}

// Whatever stands at the log's name that is not a regular file is left
// alone: one line says so, and the run is the run without a log.
TEST_F(Diagnostics, ALogNameThatIsNoRegularFileIsRefusedAndTheRunIsUnchanged) {
  const Outcome before = Run({{"TACKON_LOG", ""}});
  ASSERT_EQ(before.exitCode, 0);
  ASSERT_EQ(before.stderrText, "");
  dir.Write("sysop-notes", "keep me\n");
  const std::string link = (dir / "link.log").string();
  std::filesystem::create_symlink(dir / "sysop-notes", link);
  const std::string fifo = (dir / "fifo.log").string();
  ASSERT_TRUE(testsupport::MakeFifo(fifo));
  const std::string directory = (dir / "dir.log").string();
  std::filesystem::create_directory(directory);
  const struct {
    const std::string& path;
    const char* why;
  } cases[] = {{link, "a link, not a file"}, {fifo, "not a regular file"}, {directory, "not a regular file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Outcome got = Run({{"TACKON_LOG", c.path}});
    EXPECT_EQ(got.stderrText, "tackon: TACKON_LOG=" + c.path + ": " + c.why + ": no log kept\n");
    ExpectSameRun(got, before);
  }
  EXPECT_EQ(dir.Read("sysop-notes"), "keep me\n");
  EXPECT_EQ(testsupport::EntryType(fifo), S_IFIFO);
  EXPECT_TRUE(std::filesystem::is_empty(directory));
}

TEST_F(Diagnostics, RefusalsAndFailuresKeepTheirExitAndConsoleAndTellTheHostSide) {
  const std::string root = dir.path().string();
  const std::string onC = " (drive C: is " + root + ", from TACKON_DRIVE_C)";
  const std::string gone = (dir / "gone").string();
  struct Case {
    const char* trace;
    std::function<void()> arrange;
    Environment env;
    std::vector<std::string> args;
    int exitCode;
    std::string consoleEnd;  // how the console output ends, as it always has
    std::vector<std::string> lines;
  } cases[] = {
      {"an add-file on a drive that is not mapped",
       [] {},
       {},
       {"1", "PACK.TXT", "D:\\BBS.ADD"},
       3,
       "Runtime error 3: Path not found (D:\\BBS.ADD)\n",
       {"drive D: is not mapped: TACKON_DRIVE_D is not set, so paths on D: are not found",
        "Runtime error 3: Path not found (D:\\BBS.ADD); no host path: drive D: is not mapped (TACKON_DRIVE_D is not "
        "set)"}},
      {"an add-file on a drive mapped to a directory that is not there",
       [] {},
       {{"TACKON_DRIVE_D", gone}},
       {"1", "PACK.TXT", "D:\\BBS.ADD"},
       2,
       "Runtime error 2: File not found (D:\\BBS.ADD)\n",
       {"drive D: is TACKON_DRIVE_D=" + gone + ", which does not exist, so paths on D: are not found",
        "Runtime error 2: File not found (D:\\BBS.ADD); host path " + gone + "/BBS.ADD, but " + gone +
            " does not exist (drive D: is " + gone + ", from TACKON_DRIVE_D)"}},
      {"a text file that is not there",
       [] {},
       {},
       {"1", "NONE.TXT", "C:\\BBS\\BBS.ADD"},
       2,
       "Runtime error 2: File not found (NONE.TXT)\n",
       {"Runtime error 2: File not found (NONE.TXT); host path " + root + "/UP/NONE.TXT, which does not exist"}},
      {"a CONFIG that is not there",
       [this] { std::filesystem::remove(dir / "BBS" / "CONFIG.1"); },
       {},
       {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       0,
       "\u25A0 File Not Found: C:\\BBS\\CONFIG.1\n",
       {"File Not Found: C:\\BBS\\CONFIG.1; host path " + root + "/BBS/CONFIG.1, which does not exist" + onC}},
      {"a door directory that is not there",
       [this] {
         node.config.SetDoorDir("C:\\BBS\\NODES");
         node.Write();
       },
       {},
       {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       0,
       "\u25A0 File Not Found: C:\\BBS\\NODES\\SXDOOR.1\n",
       {"File Not Found: C:\\BBS\\NODES\\SXDOOR.1; host path " + root + "/BBS/NODES/SXDOOR.1, but " + root +
        "/BBS/NODES does not exist" + onC + "; the directory is DoorDir of C:\\BBS\\CONFIG.1"}},
      {"a node word that is no number",
       [] {},
       {},
       {"7x", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       0,
       "\u25A0 Invalid Node Number!\n",
       {"Invalid Node Number!; \"7x\" is not a node number from 1 to 255 (decimal, or $ and hexadecimal)"}},
      {"SYSTEM not set",
       [] {},
       {{"SYSTEM", ""}},
       {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       0,
       "\u25A0 Example: SET SYSTEM=C:\\BBS\\\n",
       {"You Must have enviroment SYSTEM set to point to your bbs path! Example: SET SYSTEM=C:\\BBS\\; SYSTEM is not "
        "set, or empty"}},
      {"a node on a port that does not exist",
       [this] {
         node.config.SetComPort(9);
         node.Write();
       },
       {},
       {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       0,
       "\u25A0 Failed to open port: 8906\n",
       {"Failed to open port: 8906; COM9: no such port (ComPort 9 in C:\\BBS\\CONFIG.1; the ports are COM1 to "
        "COM8)"}},
      {"a port without a UART",
       [] {},
       {{"TACKON_COM1", "none"}},
       {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       0,
       "\u25A0 Failed to open port: 8906\n",
       {"Failed to open port: 8906; COM1: no UART answers at the port's address (TACKON_COM1=none)"}},
      {"a missing word",
       [] {},
       {},
       {"1", "PACK.TXT"},
       0,
       ">>--[KeLPiE Tack-On V1.0 By ZeNuBi/KeLPiE]----------------------------------<<\n",
       {"Usage: TACKON <Node> <Textfile> <Add-File>; the command line has no add-file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    node = testsupport::NodeOnDisk(dir);
    SetUp();
    c.arrange();
    const Outcome got = Run(c.env, c.args);
    EXPECT_EQ(got.exitCode, c.exitCode);
    EXPECT_TRUE(got.console.ends_with(c.consoleEnd)) << got.console;
    EXPECT_EQ(got.text, "old text\r\n");
    std::string said;
    for (const std::string& line : c.lines) said += "tackon: " + line + "\n";
    EXPECT_EQ(got.stderrText, said);

    Environment quiet = c.env;
    quiet.emplace_back("TACKON_QUIET", "1");
    const Outcome silent = Run(quiet, c.args);
    EXPECT_EQ(silent.stderrText, "");
    ExpectSameRun(silent, got);
  }
}

// The bulletin door and the node-file tool speak under their own names;
// the tool only of what it uses, the drives.
TEST_F(Diagnostics, TheOtherProgramsSpeakUnderTheirOwnNames) {
  const std::string root = dir.path().string();
  const std::string noConfig = "nodefile: C:\\BBS\\CONFIG.1: Path not found (DOS error 3)\n";
  const struct {
    const char* program;
    std::vector<std::string> args;
    Environment set;
    std::vector<std::string> unset;
    int exitCode;
    std::string said;
  } cases[] = {
      {"bulletin",
       {"1", "C:\\NONE.TXT"},
       {{"TACKON_ROWS", "24"}},
       {},
       2,
       "bulletin: TACKON_ROWS=24: not 25, 43 or 50; using 25\n"
       "bulletin: Runtime error 2: File not found (C:\\NONE.TXT); host path " +
           root + "/NONE.TXT, which does not exist (drive C: is " + root + ", from TACKON_DRIVE_C)\n"},
      {"nodefile",
       {"show", "C:\\BBS\\CONFIG.1"},
       {{"TACKON_ROWS", "24"}, {"TACKON_DRIVE_D", ""}},
       {"TACKON_DRIVE_C"},
       1,
       "nodefile: TACKON_DRIVE_D='': an empty directory name; using no drive D:\n"
       "nodefile: drive C: is not mapped: TACKON_DRIVE_C is not set, so paths on C: are not found\n" +
           noConfig},
      {"nodefile", {"show", "C:\\BBS\\CONFIG.1"}, {{"TACKON_QUIET", "1"}}, {"TACKON_DRIVE_C"}, 1, noConfig},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    testsupport::ProgramRun run = node.Run(c.program, c.args, dir.path());
    for (const auto& [name, value] : c.set) testsupport::SetVariable(run.env, name, value);
    for (const std::string& name : c.unset) testsupport::UnsetVariable(run.env, name);
    run.stderrFile = dir / "stderr";
    const testsupport::ProgramResult r = testsupport::RunProgram(run);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_EQ(dir.Read("stderr"), c.said);
  }
}

// nodefile takes no caller's line, so a door's line setting left in the
// environment (a caller on stdio) does not silence it when its standard
// error and output are one, as in "nodefile show ... 2>&1 | less".
TEST_F(Diagnostics, NodefileIsNotSilencedByADoorsLineSetting) {
  testsupport::ProgramRun run = node.Run("nodefile", {});
  testsupport::SetVariable(run.env, "TACKON_COM1", "stdio");
  testsupport::UnsetVariable(run.env, "TACKON_DRIVE_C");
  run.program = "/bin/sh";
  run.args = {"-c", "exec \"$0\" \"$@\" 2>&1", testsupport::ProgramPath("nodefile").string(), "show",
              "C:\\BBS\\CONFIG.1"};
  const testsupport::ProgramResult r = testsupport::RunProgram(run);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out,
            "nodefile: drive C: is not mapped: TACKON_DRIVE_C is not set, so paths on C: are not found\n"
            "nodefile: C:\\BBS\\CONFIG.1: Path not found (DOS error 3)\n");
}

// A board that puts its caller on all three of the door's descriptors (as
// inetd does) would hand the caller whatever the door writes to standard
// error: the door then says nothing there, and the caller receives exactly
// what a caller whose board keeps standard error apart receives.
TEST_F(Diagnostics, AStandardErrorThatIsTheCallersConnectionGetsNothing) {
  const auto call = [this](bool stderrIsTheCaller) {
    node.WriteText("old text\r\n");
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fcntl(pair[0], F_SETFD, FD_CLOEXEC);
    testsupport::ProgramRun run = node.Run("tackon", {});
    testsupport::SetVariable(run.env, "TACKON_COM1", "stdio");
    // The local screen would go to the test's own terminal, if it has one.
    testsupport::SetVariable(run.env, "TACKON_DISPLAY", "none");
    testsupport::SetVariable(run.env, "TACKON_VIDEO", "vgaa");  // something to say
    std::filesystem::remove(dir / "door.log");
    testsupport::SetVariable(run.env, "TACKON_LOG", (dir / "door.log").string());
    const std::string socket = std::to_string(pair[1]);
    run.program = "/bin/sh";
    run.args = {"-c",
                "exec \"$0\" \"$@\" <&" + socket + " >&" + socket + (stderrIsTheCaller ? " 2>&" + socket : ""),
                testsupport::ProgramPath("tackon").string(),
                "1",
                "PACK.TXT",
                "C:\\BBS\\BBS.ADD"};
    run.stderrFile = dir / "stderr";
    testsupport::RunningProgram running = testsupport::StartProgram(run);
    close(pair[1]);
    std::string got = testsupport::ReadToEnd(pair[0]);
    close(pair[0]);
    const testsupport::ProgramResult r = testsupport::WaitProgram(running);
    EXPECT_EQ(r.exitCode, 0);
    return got;
  };
  const std::string apart = call(false);
  EXPECT_EQ(dir.Read("stderr"), "tackon: TACKON_VIDEO=vgaa: not vga, ega, ega-mono, mcga, cga or mono; using vga\n");
  const std::string joined = call(true);
  EXPECT_EQ(dir.Read("stderr"), "");
  // What standard error cannot be given is in the log.
  const std::vector<std::string> logged = LogBodies(dir.Read("door.log"));
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "TACKON_VIDEO=vgaa: not vga, ega, ega-mono, mcga, cga or mono; using vga");
  EXPECT_TRUE(logged[1].starts_with("run ended: exit 0 after ")) << logged[1];
  EXPECT_NE(apart.find("KeLPiE Tack-On V1.0"), std::string::npos) << apart;
  EXPECT_EQ(joined, apart);
  EXPECT_EQ(node.DoorFile(), node.RecordBytes());
}

}  // namespace
