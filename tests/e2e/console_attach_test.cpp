// The sysop's console at a headless node, with the real programs: bulletin
// started as a board starts it (no local screen), a real TCP caller, and
// tackon-console in a tmux pane beside it. The console shows the node's
// screen, its keys are the node's keyboard (more time, the chat), it
// detaches and attaches again while the door serves the caller on, and it
// ends with the door. The list shows the live nodes and never a dead one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "session/records.h"
#include "tests/support/node_on_disk.h"
#include "tests/support/program.h"
#include "tests/support/tcp_caller.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"

namespace {

namespace fs = std::filesystem;

const std::string Bulletin =
    "@CLS@@X0EWelcome to the board\r\n"
    "@X02Page one\r\n"
    "\x01"
    "@X0BPage two\r\n"
    "last line\r\n";
const std::string Prompt = "Space to Resume";

class ConsoleAttachRealTime : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    consoles = (dir / "consoles").string();
    dir.Write("BULLETIN.TXT", Bulletin);
  }
  void TearDown() override {
    for (testsupport::RunningProgram& door : doors) {
      if (door.pid > 0) {
        kill(door.pid, SIGKILL);
        testsupport::ProgramResult ignored;
        (void)testsupport::WaitProgramWithin(door, 5000, ignored);
      }
    }
  }
  // bulletin on the node, headless, dialling the caller.
  testsupport::RunningProgram& StartDoor(testsupport::NodeOnDisk& node, testsupport::TcpCaller& caller) {
    node.record.SetStatusBarOn(true);
    node.record.SetGraphics("ANS");
    node.record.SetTimeLeft(1800);
    node.Write();
    testsupport::ProgramRun run = node.Run("bulletin", {node.number(), "C:\\BULLETIN.TXT"}, dir.path());
    run.env.emplace_back("TACKON_DISPLAY", "none");
    run.env.emplace_back("TACKON_CONSOLE", consoles);
    run.env.emplace_back("TACKON_COM1", caller.Spec());
    run.stderrFile = dir / ("door" + node.number() + ".err");
    doors.push_back(testsupport::StartProgram(run));
    EXPECT_TRUE(caller.Answer(10000)) << "the door never dialled";
    return doors.back();
  }
  // tackon-console in a fresh pane, the terminal's modes noted before and
  // after it, and its exit status.
  std::unique_ptr<testsupport::TmuxPane> Console(const std::string& args, const std::string& tag) {
    const std::string d = dir.path().string();
    dir.Write(tag + ".sh", "stty -g > " + d + "/" + tag + ".before\nTACKON_CONSOLE=" + consoles + " " +
                               std::string(TACKON_BIN_DIR) + "/tackon-console " + args + "\necho CONSOLE-EXIT=$?\n" +
                               "stty -g > " + d + "/" + tag + ".part && mv " + d + "/" + tag + ".part " + d + "/" +
                               tag + ".after\nsleep 60\n");
    return std::make_unique<testsupport::TmuxPane>("sh " + d + "/" + tag + ".sh");
  }
  static int MinutesLeftOnBar(const testsupport::TmuxPane& pane) {
    std::smatch m;
    const std::string screen = pane.Capture(false);
    if (!std::regex_search(screen, m, std::regex("Left: *([0-9]+)"))) return -1;
    return std::stoi(m[1]);
  }
  static bool WaitUntil(const std::function<bool()>& done, int seconds = 10) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }
  // The script writes the modes after the console's end into a file of
  // its own and renames it into place: the file is there only once whole.
  void ExpectTerminalGivenBack(const std::string& tag) {
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir / (tag + ".after")); }));
    EXPECT_EQ(dir.Read(tag + ".after"), dir.Read(tag + ".before"));
  }

  testsupport::TempDir dir;
  std::string consoles;
  std::vector<testsupport::RunningProgram> doors;
};

TEST_F(ConsoleAttachRealTime, TheSysopSeesTypesChatsDetachesAndAttachesUntilTheDoorEnds) {
  testsupport::NodeOnDisk node{dir};
  testsupport::TcpCaller caller;
  ASSERT_TRUE(caller.Listening());
  testsupport::RunningProgram& door = StartDoor(node, caller);
  ASSERT_TRUE(caller.WaitFor(Prompt));

  auto pane = Console("1", "first");
  ASSERT_TRUE(pane->WaitFor("JOHN SMITH")) << pane->Capture(false);
  ASSERT_TRUE(pane->WaitFor(Prompt));
  const int before = MinutesLeftOnBar(*pane);
  ASSERT_GT(before, 0) << pane->Capture(false);
  // The sysop's key for more time moves the bar.
  pane->Tmux("send-keys PPage");
  ASSERT_TRUE(WaitUntil([&] { return MinutesLeftOnBar(*pane) >= before + 5; })) << pane->Capture(false);

  // F1 opens the chat on both sides; each side's typing reaches the other.
  pane->Tmux("send-keys F1");
  ASSERT_TRUE(caller.WaitFor("This is Sysop, How can I help you?"));
  ASSERT_TRUE(pane->WaitFor("This is Sysop, How can I help you?"));
  std::size_t mark = caller.Got().size();
  pane->Tmux("send-keys -l 'sysop here'");
  ASSERT_TRUE(caller.WaitFor("sysop here", mark));
  mark = caller.Got().size();
  pane->Tmux("send-keys Enter");
  ASSERT_TRUE(caller.WaitFor("\r\n", mark));
  ASSERT_TRUE(caller.Send("hello there"));
  ASSERT_TRUE(pane->WaitFor("hello there"));
  mark = caller.Got().size();
  ASSERT_TRUE(caller.Send("\r"));
  ASSERT_TRUE(caller.WaitFor("\r\n", mark));

  // Detached, the console is done and the door runs on, serving the caller.
  pane->Tmux("send-keys C-] d");
  ASSERT_TRUE(pane->WaitFor("detached from node 1"));
  ASSERT_TRUE(pane->WaitFor("CONSOLE-EXIT=0"));
  ExpectTerminalGivenBack("first");
  mark = caller.Got().size();
  ASSERT_TRUE(caller.Send("exit\r"));
  ASSERT_TRUE(caller.WaitFor("Ending Chat.", mark));
  ASSERT_TRUE(caller.WaitFor("Page two", mark));
  ASSERT_TRUE(caller.WaitFor(Prompt, caller.Got().find("Page two")));
  EXPECT_EQ(waitpid(door.pid, nullptr, WNOHANG), 0) << "the door ended with the console";

  // Attached again: the whole screen at once, bar and page.
  auto again = Console("1", "second");
  ASSERT_TRUE(again->WaitFor("Page two"));
  EXPECT_NE(again->Capture(false).find("JOHN SMITH"), std::string::npos);

  // The door's end ends the console, with the door's exit status.
  ASSERT_TRUE(caller.Send(" "));
  testsupport::ProgramResult result;
  ASSERT_TRUE(testsupport::WaitProgramWithin(door, 10000, result));
  door.pid = -1;
  EXPECT_EQ(result.exitCode, 0) << dir.Read("door1.err");
  ASSERT_TRUE(again->WaitFor("the door of node 1 ended with exit status 0")) << again->Capture(false);
  ASSERT_TRUE(again->WaitFor("CONSOLE-EXIT=0"));
  // Its last screen stays above that line.
  EXPECT_NE(again->Capture(false).find("last line"), std::string::npos);
  ExpectTerminalGivenBack("second");
  // The time the sysop gave is in the record written back.
  EXPECT_GE(node.Written().TimeLeft(), 1800 + 300 - 60);
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(consoles) / "1"))) << "the socket outlived the run";
  EXPECT_EQ(dir.Read("door1.err"), "") << "a console that came and went is no fault";
}

TEST_F(ConsoleAttachRealTime, TheListShowsTheLiveNodesAndADeadRunsSocketIsReplaced) {
  testsupport::NodeOnDisk one{dir, "1"};
  testsupport::NodeOnDisk two{dir, "2"};
  two.record.SetUserName("JANE DOE");
  testsupport::TcpCaller caller1, caller2;
  ASSERT_TRUE(caller1.Listening() && caller2.Listening());
  StartDoor(one, caller1);
  StartDoor(two, caller2);
  ASSERT_TRUE(caller1.WaitFor(Prompt));
  ASSERT_TRUE(caller2.WaitFor(Prompt));
  // A run of node 3 that died: its socket is left, nobody answers there.
  {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = consoles + "/3";
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    close(fd);
  }
  const auto list = [&] {
    testsupport::ProgramRun run{"tackon-console", {}, dir.path(), {{"TACKON_CONSOLE", consoles}}};
    return testsupport::RunProgram(run);
  };
  testsupport::ProgramResult listed = list();
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_TRUE(std::regex_search(listed.out, std::regex("\n1 +bulletin +JOHN SMITH +[0-9]+:[0-9]{2} +[0-9:]+ +0\n")))
      << listed.out;
  EXPECT_TRUE(std::regex_search(listed.out, std::regex("\n2 +bulletin +JANE DOE "))) << listed.out;
  EXPECT_EQ(listed.out.find("\n3 "), std::string::npos) << "a dead run listed:\n" << listed.out;

  testsupport::NodeOnDisk three{dir, "3"};
  testsupport::TcpCaller caller3;
  StartDoor(three, caller3);
  ASSERT_TRUE(caller3.WaitFor(Prompt));
  listed = list();
  EXPECT_TRUE(std::regex_search(listed.out, std::regex("\n3 +bulletin +JOHN SMITH "))) << listed.out;
  EXPECT_EQ(dir.Read("door3.err"), "");

  // Attaching to a node nobody runs says so and fails.
  testsupport::ProgramRun none{"tackon-console", {"9"}, dir.path(), {{"TACKON_CONSOLE", consoles}}};
  none.stderrFile = dir / "none.err";
  EXPECT_EQ(testsupport::RunProgram(none).exitCode, 1);
  EXPECT_NE(dir.Read("none.err").find("no live console of node 9"), std::string::npos) << dir.Read("none.err");
}

// With the local screen on a terminal too, the terminal and the console
// show one screen, and the keys of both count.
TEST_F(ConsoleAttachRealTime, TheTerminalAndTheConsoleShowOneScreenAndBothTypeIntoIt) {
  testsupport::NodeOnDisk node{dir};
  node.record.SetStatusBarOn(true);
  node.record.SetGraphics("ANS");
  node.record.SetTimeLeft(1800);
  node.Write();
  testsupport::TcpCaller caller;
  ASSERT_TRUE(caller.Listening());
  testsupport::Environment env = testsupport::NodeEnvironment(dir.path());
  testsupport::SetVariable(env, "TACKON_DISPLAY", "terminal");
  testsupport::SetVariable(env, "TACKON_CONSOLE", consoles);
  testsupport::SetVariable(env, "TACKON_COM1", caller.Spec());
  const std::string d = dir.path().string();
  dir.Write("door.sh", "cd " + d + " && " + testsupport::ShellAssignments(env) + std::string(TACKON_BIN_DIR) +
                           "/bulletin 1 C:\\\\BULLETIN.TXT\necho DOOR-EXIT=$?\nsleep 60\n");
  testsupport::TmuxPane terminal("sh " + d + "/door.sh");
  ASSERT_TRUE(caller.Answer(10000));
  ASSERT_TRUE(caller.WaitFor(Prompt));
  auto console = Console("1", "both");
  ASSERT_TRUE(console->WaitFor(Prompt));
  ASSERT_TRUE(terminal.WaitFor("JOHN SMITH"));
  ASSERT_TRUE(console->WaitFor("JOHN SMITH"));
  const int before = MinutesLeftOnBar(terminal);
  // More time from the console, less from the terminal: both moves count.
  console->Tmux("send-keys PPage");
  ASSERT_TRUE(WaitUntil([&] { return MinutesLeftOnBar(terminal) >= before + 5; })) << terminal.Capture(false);
  terminal.Tmux("send-keys PPage");
  ASSERT_TRUE(WaitUntil([&] { return MinutesLeftOnBar(*console) >= before + 10; })) << console->Capture(false);
  terminal.Tmux("send-keys F1");
  ASSERT_TRUE(caller.WaitFor("This is Sysop, How can I help you?"));
  std::size_t mark = caller.Got().size();
  console->Tmux("send-keys -l 'from the console'");
  ASSERT_TRUE(caller.WaitFor("from the console", mark));
  ASSERT_TRUE(terminal.WaitFor("from the console"));
  mark = caller.Got().size();
  terminal.Tmux("send-keys -l ' and the terminal'");
  ASSERT_TRUE(caller.WaitFor(" and the terminal", mark));
  ASSERT_TRUE(console->WaitFor("from the console and the terminal"));
  // Alt-X from the console ends the session; both screens see the end.
  console->Tmux("send-keys M-x");
  ASSERT_TRUE(terminal.WaitFor("DOOR-EXIT=0"));
  ASSERT_TRUE(console->WaitFor("ended with exit status 0"));
  ASSERT_TRUE(console->WaitFor("CONSOLE-EXIT=0"));
}

// A terminal smaller than the door's screen: the part that fits, and a
// note on its last row that says what is left out.
TEST_F(ConsoleAttachRealTime, ASmallerTerminalGetsThePartThatFitsAndANote) {
  testsupport::NodeOnDisk node{dir};
  testsupport::TcpCaller caller;
  ASSERT_TRUE(caller.Listening());
  StartDoor(node, caller);
  ASSERT_TRUE(caller.WaitFor(Prompt));
  const std::string d = dir.path().string();
  dir.Write("small.sh", "TACKON_CONSOLE=" + consoles + " " + std::string(TACKON_BIN_DIR) +
                            "/tackon-console --watch 1; echo WATCH-EXIT=$?\nsleep 60\n");
  testsupport::TmuxPane small("sh " + d + "/small.sh", 60, 20);
  ASSERT_TRUE(small.WaitFor("tackon-console: 19 of 25 rows, 60 of 80 columns shown")) << small.Capture(false);
  // Nothing wrapped or scrolled: the bar is still on the top row, and the
  // note on the bottom one.
  std::vector<std::string> rows;
  std::istringstream screen(small.Capture(false));
  for (std::string row; std::getline(screen, row);) rows.push_back(row);
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[0].rfind("JOHN SMITH", 0), 0u) << rows[0];
  EXPECT_EQ(rows[19].rfind("tackon-console: 19 of 25 rows", 0), 0u) << rows[19];
  EXPECT_NE(small.Capture(false).find("Page one"), std::string::npos);
  // Watching, the keys are the watcher's alone: more time asked for there
  // moves nothing, and Space there does not end the pause.
  const int before = MinutesLeftOnBar(small);
  ASSERT_GT(before, 0) << small.Capture(false);
  const std::size_t mark = caller.Got().size();
  small.Tmux("send-keys PPage Space");
  caller.Drain(500);
  EXPECT_EQ(MinutesLeftOnBar(small), before);
  EXPECT_EQ(caller.Got().find("Page two", mark), std::string::npos) << "a watcher's key reached the door";
  // Ctrl-C leaves the watch as Ctrl-] d does: said on a line of its own,
  // exit status 0, and the door runs on.
  small.Tmux("send-keys C-c");
  ASSERT_TRUE(small.WaitFor("WATCH-EXIT=0")) << small.Capture(false);
  EXPECT_NE(small.Capture(false).find("detached from node 1; its door runs on"), std::string::npos)
      << small.Capture(false);
  EXPECT_EQ(kill(doors.back().pid, 0), 0) << "the door ended with the watch";
}

// Ended from outside, the console gives the terminal back as it found it;
// the door runs on.
TEST_F(ConsoleAttachRealTime, ASignalEndingTheConsoleGivesTheTerminalBack) {
  testsupport::NodeOnDisk node{dir};
  testsupport::TcpCaller caller;
  ASSERT_TRUE(caller.Listening());
  testsupport::RunningProgram& door = StartDoor(node, caller);
  ASSERT_TRUE(caller.WaitFor(Prompt));
  const std::string d = dir.path().string();
  dir.Write("term.sh", "stty -g > " + d + "/term.before\nTACKON_CONSOLE=" + consoles + " " +
                           std::string(TACKON_BIN_DIR) +
                           "/tackon-console 1 < /dev/tty &\nconsole=$!\necho $console > " + d +
                           "/term.pid\nwait $console\necho CONSOLE-EXIT=$?\nstty -g > " + d + "/term.part && mv " + d +
                           "/term.part " + d + "/term.after\nsleep 60\n");
  testsupport::TmuxPane pane("sh " + d + "/term.sh");
  ASSERT_TRUE(pane.WaitFor("JOHN SMITH"));
  ASSERT_TRUE(
      WaitUntil([&] { return fs::exists(dir / "term.pid") && dir.Read("term.pid").find('\n') != std::string::npos; }));
  const pid_t console = std::stoi(dir.Read("term.pid"));
  ASSERT_EQ(kill(console, SIGTERM), 0);
  ASSERT_TRUE(pane.WaitFor("CONSOLE-EXIT=143")) << pane.Capture(false);
  ExpectTerminalGivenBack("term");
  EXPECT_EQ(waitpid(door.pid, nullptr, WNOHANG), 0) << "the door ended with its console";
}

// A console killed in the middle of the door's output and one that sends
// bytes that are no message change nothing the caller gets or the record
// says; the door's standard error names the garbage once.
TEST_F(ConsoleAttachRealTime, AConsoleKilledMidStreamAndOneSendingGarbageLeaveTheSessionAsItIs) {
  std::string text;
  while (text.size() < 120000) text += "@X0Ba line of the long bulletin, in colour @X0Fand more of it\r\n";
  dir.Write("BULLETIN.TXT", text + "\x01@X0Athe end\r\n");
  struct Outcome {
    std::string got;
    std::string record;
    int exit = -1;
  };
  const auto run = [&](bool consolesToo) {
    Outcome outcome;
    testsupport::NodeOnDisk node{dir};
    testsupport::TcpCaller caller;
    testsupport::RunningProgram& door = StartDoor(node, caller);
    caller.LimitReceiveBuffer(4096);
    std::unique_ptr<testsupport::TmuxPane> watcher;
    if (consolesToo) {
      const std::string d = dir.path().string();
      dir.Write("watch.sh", "echo $$ > " + d + "/watch.pid\nTACKON_CONSOLE=" + consoles + " exec " +
                                std::string(TACKON_BIN_DIR) + "/tackon-console --watch 1\n");
      watcher = std::make_unique<testsupport::TmuxPane>("sh " + d + "/watch.sh");
      EXPECT_TRUE(WaitUntil([&] { return fs::exists(dir / "watch.pid") && !dir.Read("watch.pid").empty(); }));
      EXPECT_TRUE(caller.WaitFor("a line of the long bulletin"));
      // Garbage from a console of its own.
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (consoles + "/1").c_str());
      const int garbage = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      EXPECT_EQ(connect(garbage, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      std::string bytes;
      for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 7919 + 13) & 0xFF));
      (void)send(garbage, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      // Killed once it shows the text, mid-stream, the watcher cannot say
      // goodbye.
      EXPECT_TRUE(watcher->WaitFor("a line of the long bulletin"));
      caller.WaitFor("a line of the long bulletin", 60000);
      const pid_t watch = std::stoi(dir.Read("watch.pid"));
      EXPECT_EQ(kill(watch, SIGKILL), 0);
      close(garbage);
    }
    // The pause behind the long page, then the one at the end.
    EXPECT_TRUE(caller.WaitFor(Prompt, 0, 30000));
    std::size_t mark = caller.Got().size();
    EXPECT_TRUE(caller.Send(" "));
    EXPECT_TRUE(caller.WaitFor("the end", mark));
    EXPECT_TRUE(caller.WaitFor(Prompt, caller.Got().find("the end", mark)));
    EXPECT_TRUE(caller.Send(" "));
    EXPECT_TRUE(caller.WaitForHangUp(10));
    testsupport::ProgramResult result;
    EXPECT_TRUE(testsupport::WaitProgramWithin(door, 10000, result));
    door.pid = -1;
    outcome.exit = result.exitCode;
    outcome.got = caller.Got();
    session::DoorRecord written = node.Written();
    written.SetTimeLeft(0);  // the seconds of the run may differ
    outcome.record = std::string(written.bytes.begin(), written.bytes.end());
    return outcome;
  };
  const Outcome plain = run(false);
  const std::string plainErr = dir.Read("door1.err");
  const Outcome troubled = run(true);
  EXPECT_EQ(troubled.exit, plain.exit);
  EXPECT_EQ(troubled.got.size(), plain.got.size());
  EXPECT_TRUE(troubled.got == plain.got) << "the caller got other bytes";
  EXPECT_TRUE(troubled.record == plain.record) << "the record is not as without consoles";
  EXPECT_EQ(plainErr, "");
  const std::string err = dir.Read("door1.err");
  // One line for each: the garbage, and the watcher killed without a word.
  EXPECT_NE(err.find("unknown kind"), std::string::npos) << err;
  EXPECT_NE(err.find("went away without detaching"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

// A console directory a run may not use changes nothing of the run but one
// line on standard error: tackon's output, files and exit status are those
// of a run with TACKON_CONSOLE=off.
TEST(ConsolePublishing, ADirectoryNotTheUsersOwnAndClosedChangesNothingButOneLine) {
  struct Outcome {
    testsupport::ProgramResult result;
    std::string text, record, err;
  };
  const auto tack = [](const std::function<std::string(const fs::path&)>& place) {
    testsupport::TempDir dir;
    testsupport::NodeOnDisk node(dir);
    node.record.SetStatusBarOn(true);
    node.record.SetLocation("Amsterdam");
    node.Write();
    node.WriteConferences("CONFERENCE     1   Main_Board\r\n");
    node.WriteText("old text\r\n");
    node.WriteAddFile("By @UPLOADER    @ of @LOCATION @ node @NODE@\r\n");
    testsupport::ProgramRun run = node.Run("tackon", {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"});
    run.env.emplace_back("TACKON_CONSOLE", place(dir.path()));
    run.stderrFile = dir / "err";
    Outcome o;
    o.result = testsupport::RunProgram(run);
    o.text = dir.Read(node.TextName());
    o.record = node.DoorFile();
    o.err = dir.Read("err");
    return o;
  };
  const Outcome off = tack([](const fs::path&) { return std::string("off"); });
  ASSERT_EQ(off.result.exitCode, 0) << off.err;
  EXPECT_EQ(off.err, "");
  struct Case {
    const char* name;
    std::function<std::string(const fs::path&)> place;
    const char* said;
  };
  int live = -1;
  const std::vector<Case> cases = {
      {"a link",
       [](const fs::path& d) {
         fs::create_directory(d / "real");
         chmod((d / "real").c_str(), 0700);
         fs::create_directory_symlink(d / "real", d / "consoles");
         return (d / "consoles").string();
       },
       "a link, not a directory of this user's own"},
      {"mode 0777",
       [](const fs::path& d) {
         fs::create_directory(d / "consoles");
         chmod((d / "consoles").c_str(), 0777);
         return (d / "consoles").string();
       },
       "open to others (mode 0777)"},
      {"a file",
       [](const fs::path& d) {
         testsupport::WriteFile(d / "consoles", "x");
         return (d / "consoles").string();
       },
       "not a directory"},
      {"another user's",
       [](const fs::path& d) {
         fs::create_directory(d / "consoles");
         chmod((d / "consoles").c_str(), 0700);
         if (chown((d / "consoles").c_str(), 65534, 65534) != 0) chmod((d / "consoles").c_str(), 0755);
         return (d / "consoles").string();
       },
       geteuid() == 0 ? "owned by uid 65534" : "open to others"},
      {"the node held by a live run",
       [&live](const fs::path& d) {
         fs::create_directory(d / "consoles");
         chmod((d / "consoles").c_str(), 0700);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (d / "consoles" / "1").c_str());
         live = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         EXPECT_EQ(bind(live, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         EXPECT_EQ(listen(live, 1), 0);
         return (d / "consoles").string();
       },
       "another run holds this node's console"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = tack(c.place);
    EXPECT_EQ(o.result.exitCode, off.result.exitCode);
    EXPECT_EQ(o.result.out, off.result.out);
    EXPECT_EQ(o.text, off.text);
    EXPECT_TRUE(o.record == off.record) << "the record differs";
    EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("this run has no console"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "more than one line:\n" << o.err;
  }
  if (live >= 0) close(live);
}

// A look at the consoles that fails is an error, never "no console": the
// list of a directory that cannot be read, or an attach through a path
// that cannot be reached, ends in failure with the host's reason, while a
// directory that is merely empty, or holds a dead run's socket, is an
// honest "nothing there".
TEST(ConsoleLooking, AFailingLookIsAnErrorNeverAnAbsentConsole) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // makes dir/consoles
    std::vector<std::string> node;              // empty: the list
    int exitCode;
    const char* said;     // in standard error ("" for nothing said)
    const char* notSaid;  // never in standard error
  };
  const auto emptyDir = [](const fs::path& d) {
    fs::create_directory(d / "consoles");
    chmod((d / "consoles").c_str(), 0700);
  };
  const auto deadSocket = [&emptyDir](const fs::path& d) {
    emptyDir(d);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (d / "consoles" / "1").c_str());
    const int dead = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(dead);
  };
  const auto aFile = [](const fs::path& d) { testsupport::WriteFile(d / "consoles", "x"); };
  std::vector<Case> cases = {
      {"an empty directory, listed", emptyDir, {}, 0, "", "cannot"},
      {"an empty directory, attached", emptyDir, {"1"}, 1, "no live console of node 1", "cannot"},
      {"a dead run's socket, listed", deadSocket, {}, 0, "", "cannot"},
      {"a dead run's socket, attached", deadSocket, {"1"}, 1, "no live console of node 1", "cannot"},
      {"a file for the directory, listed", aFile, {}, 1, "cannot be read: Not a directory", "no live console"},
      {"a file for the directory, attached", aFile, {"1"}, 1, "cannot be reached: Not a directory", "no live console"},
  };
  if (geteuid() != 0) {
    // Root may search any directory; another user is stopped by its mode.
    const auto closed = [](const fs::path& d) {
      fs::create_directory(d / "consoles");
      chmod((d / "consoles").c_str(), 0);
    };
    cases.push_back({"a directory this user may not read, listed",
                     closed,
                     {},
                     1,
                     "cannot be read: Permission denied",
                     "no live console"});
    cases.push_back({"a directory this user may not search, attached",
                     closed,
                     {"1"},
                     1,
                     "cannot be reached: Permission denied",
                     "no live console"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    c.make(dir.path());
    testsupport::ProgramRun run;
    run.program = "tackon-console";
    run.args = {"--dir", (dir / "consoles").string()};
    run.args.insert(run.args.end(), c.node.begin(), c.node.end());
    run.cwd = dir.path();
    run.stderrFile = dir / "err";
    const testsupport::ProgramResult result = testsupport::RunProgram(run);
    chmod((dir / "consoles").c_str(), 0700);  // for the temporary directory's removal
    const std::string err = dir.Read("err");
    EXPECT_EQ(result.exitCode, c.exitCode) << err;
    if (c.said[0] == '\0') {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.said), std::string::npos) << err;
    }
    EXPECT_EQ(err.find(c.notSaid), std::string::npos) << err;
    if (c.node.empty()) {
      EXPECT_EQ(result.out.rfind("NODE  PROGRAM", 0), 0u) << result.out;
    }
  }
}

}  // namespace
