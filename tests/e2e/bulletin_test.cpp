// The real bulletin door as a sysop meets it: the local screen in a tmux
// pane whose keys are the PC keyboard, and the caller at the far end of a
// TCP connection on the loopback interface (the door's COM1 connects to
// it). The caller reads the bulletin in its colours page by page; the sysop
// chats, adds time, takes the bar away, captures, and ends the session; the
// caller hangs up or runs out of time; SXDOOR.1 tells what happened. A
// caller whose terminal speaks UTF-8 sees the page as the local screen
// shows it and types into the chat in UTF-8.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/dos/cp437.h"
#include "session/records.h"
#include "tests/support/node_on_disk.h"
#include "tests/support/program.h"
#include "tests/support/tcp_caller.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"
#include "tests/support/vterm_screen.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string Bulletin =
    "@CLS@@X0EWelcome to the board\r\n"
    "@X02Page one\r\n"
    "\x01"
    "@X0BPage two\r\n"
    "last line\r\n";
const std::string Prompt = "Space to Resume";

class BulletinDoor : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(caller.Listening());
    record.SetLocation("Amsterdam");
    record.SetGraphics("ANS");
    record.SetStatusBarOn(true);
    record.SetBaud(38400);
    record.SetTimeLeft(1800);
    dir.Write("BULLETIN.TXT", Bulletin);
  }

  // Starts bulletin in a fresh 80x25 pane; the door dials the caller, on a
  // line with the modifiers given.
  void Launch(const std::string& lineModifiers = "") {
    node.Write();
    const std::string d = dir.path().string();
    testsupport::Environment env = testsupport::NodeEnvironment(dir.path());
    testsupport::SetVariable(env, "TACKON_DISPLAY", "terminal");
    testsupport::SetVariable(env, "TACKON_COM1", caller.Spec() + lineModifiers);
    dir.Write("run.sh", "cd " + d + " && " + testsupport::ShellAssignments(env) + std::string(TACKON_BIN_DIR) +
                            "/bulletin 1 C:\\\\BULLETIN.TXT\n" + "echo $? > " + d + "/status\necho AFTER\nsleep 60\n");
    pane = std::make_unique<testsupport::TmuxPane>("sh " + d + "/run.sh");
    ASSERT_TRUE(caller.Answer(10000)) << "the door never dialled";
    started = Clock::now();
  }
  void Keys(const std::string& keys) const { pane->Tmux("send-keys " + keys); }
  // The door at its first pause, and the sysop's F1 answered on both
  // screens: the chat open.
  void LaunchIntoChat(const std::string& lineModifiers = "") {
    ASSERT_NO_FATAL_FAILURE(Launch(lineModifiers));
    ASSERT_TRUE(caller.WaitFor(Prompt));
    ASSERT_TRUE(pane->WaitFor("Space to Resume"));
    Keys("F1");
    ASSERT_TRUE(caller.WaitFor("This is Sysop, How can I help you?"));
    ASSERT_TRUE(pane->WaitFor("This is Sysop, How can I help you?"));
  }
  std::string Row(int row) const {
    const std::string screen = pane->Capture(false);
    std::size_t at = 0;
    for (int i = 0; i < row && at != std::string::npos; ++i) {
      at = screen.find('\n', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return "";
    return screen.substr(at, screen.find('\n', at) - at);
  }
  bool WaitUntil(const std::function<bool()>& done, int seconds = 10) const {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }
  // The program has ended and given the terminal back; its exit status.
  std::string Ended(int seconds = 10) {
    if (!pane->WaitFor("AFTER", seconds)) return "still running";
    return dir.Read("status");
  }
  session::DoorRecord Written() const { return node.Written(); }
  int SecondsSinceStart() const {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count());
  }

  testsupport::TempDir dir;
  testsupport::NodeOnDisk node{dir};
  session::DoorRecord& record = node.record;
  testsupport::TcpCaller caller;
  std::unique_ptr<testsupport::TmuxPane> pane;
  Clock::time_point started;
};

// Cases that wait out the door's pauses and the caller's time on the clock.
using BulletinDoorRealTime = BulletinDoor;

TEST_F(BulletinDoorRealTime, CallerReadsPageByPageInColourAndSpaceResumes) {
  Launch();
  ASSERT_TRUE(caller.WaitFor(Prompt));
  caller.Drain(300);
  // Stopped at the pause: nothing of page two yet.
  EXPECT_EQ(caller.Got().find("Page two"), std::string::npos);
  testsupport::VtermScreen screen(25, 80);
  screen.Feed(caller.Got());
  EXPECT_EQ(screen.At(0, 0).ch, U'W');
  EXPECT_EQ(screen.At(0, 0).attr, 0x0E);  // yellow
  EXPECT_EQ(screen.At(1, 0).ch, U'P');
  EXPECT_EQ(screen.At(1, 0).attr, 0x02);  // green
  ASSERT_TRUE(pane->WaitFor("(Pause)...Space to Resume:"));
  EXPECT_EQ(Row(2).rfind("Welcome to the board", 0), 0u) << Row(2);

  const std::size_t mark = caller.Got().size();
  ASSERT_TRUE(caller.Send("x"));  // not an answer
  caller.Drain(300);
  EXPECT_EQ(caller.Got().find("Page two"), std::string::npos);
  ASSERT_TRUE(caller.Send(" "));
  ASSERT_TRUE(caller.WaitFor("last line", mark));
  // The prompt was rubbed out on the caller's screen: 27 erasures.
  const std::string erase = "\b \b \b \b";
  std::string erasures;
  for (int i = 0; i < 27; ++i) erasures += erase;
  EXPECT_NE(caller.Got().find(erasures + "\x1B[1;36mPage two", mark), std::string::npos);
  // One more pause at the end, then the door lets go.
  ASSERT_TRUE(caller.WaitFor(Prompt, caller.Got().find("last line")));
  EXPECT_TRUE(pane->WaitFor("Page two"));
  EXPECT_EQ(Ended(2), "still running");
  ASSERT_TRUE(caller.Send("\r"));
  EXPECT_EQ(Ended(), "0\n");
  EXPECT_TRUE(caller.WaitForHangUp(5));
  const session::DoorRecord written = Written();
  EXPECT_FALSE(written.CarrierLost());
  EXPECT_LE(written.TimeLeft(), 1800);
  EXPECT_GE(written.TimeLeft(), 1800 - SecondsSinceStart() - 1);
}

TEST_F(BulletinDoor, SysopChatsWithTheCallerUntilTheCallerTypesExit) {
  ASSERT_NO_FATAL_FAILURE(LaunchIntoChat());
  std::size_t mark = caller.Got().size();
  ASSERT_TRUE(caller.Send("hello there"));
  // The door's echo reaches both screens, in the caller's colour (magenta).
  ASSERT_TRUE(caller.WaitFor("\x1B[35mhello there", mark));
  ASSERT_TRUE(pane->WaitFor("hello there"));
  // Both sides type into one chat line, so each line end must have been
  // taken before the other side starts typing, or the two would mix.
  mark = caller.Got().size();
  ASSERT_TRUE(caller.Send("\r"));
  ASSERT_TRUE(caller.WaitFor("\r\n", mark));
  mark = caller.Got().size();
  Keys("-l 'sysop here'");
  ASSERT_TRUE(caller.WaitFor("\x1B[32msysop here", mark));
  ASSERT_TRUE(pane->WaitFor("sysop here"));
  mark = caller.Got().size();
  Keys("Enter");
  ASSERT_TRUE(caller.WaitFor("\r\n", mark));
  mark = caller.Got().size();
  ASSERT_TRUE(caller.Send("exit\r"));
  ASSERT_TRUE(caller.WaitFor("Ending Chat.", mark));
  ASSERT_TRUE(pane->WaitFor("Ending Chat."));
  // The chat was a sysop action: the pause is over and page two follows.
  ASSERT_TRUE(caller.WaitFor("Page two", mark));
  ASSERT_TRUE(caller.WaitFor(Prompt, caller.Got().find("Page two")));
  ASSERT_TRUE(caller.Send(" "));
  EXPECT_EQ(Ended(), "0\n");
  EXPECT_TRUE(Written().Chatted());
}

TEST_F(BulletinDoor, SysopKeysActAndAltXEndsTheSession) {
  Launch();
  ASSERT_TRUE(caller.WaitFor(Prompt));
  ASSERT_TRUE(pane->WaitFor("Left: 30"));
  Keys("PPage");
  EXPECT_TRUE(pane->WaitFor("Left: 35"));

  Keys("F10");
  EXPECT_TRUE(WaitUntil([this] { return Row(0).find("JOHN SMITH") == std::string::npos; })) << Row(0);
  EXPECT_EQ(Row(0).find_first_not_of(' '), std::string::npos) << Row(0);
  EXPECT_TRUE(pane->WaitFor("Welcome to the board"));  // the text stays where it was
  Keys("F10");
  EXPECT_TRUE(WaitUntil([this] { return Row(0).rfind("JOHN SMITH", 0) == 0; })) << Row(0);

  Keys("M-q");
  EXPECT_TRUE(pane->WaitFor("Flags:[AscQf-]"));
  EXPECT_TRUE(std::filesystem::exists(dir / "BBS" / "CAP" / "SXCAP1.CAP"));
  Keys("M-q");
  EXPECT_TRUE(pane->WaitFor("Flags:[Ascqf-]"));
  Keys("M-q");
  EXPECT_TRUE(pane->WaitFor("Flags:[AscQf-]"));

  Keys("M-x");
  EXPECT_EQ(Ended(), "0\n");
  EXPECT_TRUE(caller.WaitForHangUp(5));
  const session::DoorRecord written = Written();
  EXPECT_LE(written.TimeLeft(), 2100);
  EXPECT_GE(written.TimeLeft(), 2100 - SecondsSinceStart() - 1);
  EXPECT_TRUE(written.CaptureOn());
  EXPECT_FALSE(written.CarrierLost());
  // Alt-X came at the pause: page two was never shown.
  EXPECT_EQ(caller.Got().find("Page two"), std::string::npos);
}

TEST_F(BulletinDoor, LinePastedIntoTheChatReachesTheCallerWhole) {
  ASSERT_NO_FATAL_FAILURE(LaunchIntoChat());
  const std::size_t mark = caller.Got().size();
  // Far more keys than the PC's keyboard buffer holds, arriving in one
  // write to the terminal, as a paste does; tmux turns the LF into the
  // Enter key's CR.
  const std::string line = "The quick brown fox jumps over the lazy dog 0123456789 ABCDE";
  ASSERT_EQ(line.size(), 60u);
  pane->Tmux("set-buffer -- '" + line + "\n'");
  pane->Tmux("paste-buffer");
  EXPECT_TRUE(caller.WaitFor(line + "\r\n", mark)) << caller.Got().substr(mark);
  EXPECT_TRUE(pane->WaitFor(line));
  // The keys after the paste are still the sysop's.
  Keys("M-x");
  EXPECT_EQ(Ended(), "0\n");
  EXPECT_TRUE(Written().Chatted());
}

TEST_F(BulletinDoor, TextWithoutAClearStartsBelowTheStatusBar) {
  dir.Write("BULLETIN.TXT", "@X0ENews of the week\r\nsecond line\r\n");
  Launch();
  ASSERT_TRUE(caller.WaitFor(Prompt));
  ASSERT_TRUE(pane->WaitFor("(Pause)...Space to Resume:"));
  // The bar's two rows as start-up drew them, nothing of the text on them.
  EXPECT_EQ(Row(0).rfind("JOHN SMITH", 0), 0u) << Row(0);
  EXPECT_NE(Row(0).find("Left: 30"), std::string::npos) << Row(0);
  EXPECT_NE(Row(0).find("Flags:[A"), std::string::npos) << Row(0);
  EXPECT_EQ(Row(1).rfind("Amsterdam", 0), 0u) << Row(1);
  EXPECT_NE(Row(1).find("CnfAxs:["), std::string::npos) << Row(1);
  EXPECT_NE(Row(1).find("DL:"), std::string::npos) << Row(1);
  EXPECT_EQ(Row(2).rfind("News of the week  ", 0), 0u) << Row(2);
  EXPECT_EQ(Row(3).rfind("second line  ", 0), 0u) << Row(3);
  ASSERT_TRUE(caller.Send(" "));
  EXPECT_EQ(Ended(), "0\n");
}

TEST_F(BulletinDoor, CallerHangingUpEndsTheSessionWithCarrierLost) {
  Launch();
  ASSERT_TRUE(caller.WaitFor(Prompt));
  caller.HangUp();
  EXPECT_EQ(Ended(), "0\n");
  const session::DoorRecord written = Written();
  EXPECT_TRUE(written.CarrierLost());
  EXPECT_GE(written.TimeLeft(), 1800 - SecondsSinceStart() - 1);
}

TEST_F(BulletinDoorRealTime, LittleTimeLeftWarnsAndEndsWhenTheTimeIsUp) {
  record.SetTimeLeft(4);
  Launch();
  ASSERT_TRUE(caller.WaitFor("\r\nWarning only 2 minutes left!!!\r\n\n"));
  EXPECT_TRUE(pane->WaitFor("Warning only 2 minutes left!!!"));
  EXPECT_EQ(Ended(15), "0\n");
  EXPECT_GE(SecondsSinceStart(), 3);
  const session::DoorRecord written = Written();
  EXPECT_LE(written.TimeLeft(), 0);
  EXPECT_GE(written.TimeLeft(), -1);
  EXPECT_FALSE(written.CarrierLost());
}

// ---- a caller whose terminal speaks UTF-8 --------------------------------------

// A page of the code page's glyphs: a box, accents, shades and blocks, the
// arrows among the control bytes.
const std::string GlyphPage =
    "@CLS@@X0B\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB\r\n"
    "\xBA Gr\x81\xE1 Gott! \xBA\r\n"
    "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC\r\n"
    "@X0E\xB0\xB1\xB2\xDB \x10 \x11 \x18\x19 \xAB \xF8 \x7F\r\n";

// What the board left on the caller's screen before the door: the cursor
// part-way down, where a clear that does not home would start the page.
const std::string BoardScreen = [] {
  std::string menu = "\x1B[2J\x1B[H";
  for (int i = 0; i < 12; ++i) menu += "board menu, line " + std::to_string(i + 1) + "\r\n";
  return menu;
}();

std::string TrimmedRight(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

// A row of the caller's screen as UTF-8 text.
std::string CallerRow(const testsupport::VtermScreen& screen, int row) {
  std::string text;
  for (int column = 0; column < screen.Columns(); ++column) platform::AppendUtf8(text, screen.At(row, column).ch);
  return TrimmedRight(text);
}

TEST_F(BulletinDoor, Utf8CallerSeesThePageAsTheLocalScreenShowsItFromTheTopRow) {
  dir.Write("BULLETIN.TXT", GlyphPage);
  Launch(",utf8");
  ASSERT_TRUE(caller.WaitFor(Prompt));
  ASSERT_TRUE(pane->WaitFor("(Pause)...Space to Resume:"));
  caller.Drain(200);
  testsupport::VtermScreen screen(25, 80);
  screen.Feed(BoardScreen);
  screen.Feed(caller.Got());
  // The local page starts below the status bar's two rows; the caller's
  // starts at the top of a screen with nothing of the board's left on it.
  EXPECT_EQ(CallerRow(screen, 0),
            "\u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2557");
  for (int row = 0; row < 6; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(CallerRow(screen, row), TrimmedRight(Row(row + 2)));
  }
  for (int row = 6; row < screen.Rows(); ++row) EXPECT_EQ(CallerRow(screen, row), "") << row;
  EXPECT_EQ(screen.At(3, 0).attr, 0x0E) << "the colours still reach the caller";
  ASSERT_TRUE(caller.Send(" "));
  EXPECT_EQ(Ended(), "0\n");
}

TEST_F(BulletinDoor, WithoutUtf8TheCallerGetsTheCodePagesBytesUnchanged) {
  dir.Write("BULLETIN.TXT", GlyphPage);
  Launch();
  ASSERT_TRUE(caller.WaitFor(Prompt));
  const std::string& got = caller.Got();
  EXPECT_EQ(got.rfind("\x1B[2J\x1B[0m\x1B[1;36m\xC9\xCD\xCD", 0), 0u) << "a clear alone, then the box's bytes";
  EXPECT_NE(got.find("\xBA Gr\x81\xE1 Gott! \xBA\r\n"), std::string::npos);
  EXPECT_NE(got.find("\xB0\xB1\xB2\xDB \x10 \x11 \x18\x19 \xAB \xF8 \x7F\r\n"), std::string::npos);
  ASSERT_TRUE(caller.Send(" "));
  EXPECT_EQ(Ended(), "0\n");
}

TEST_F(BulletinDoor, Utf8TypedByTheCallerInAChatShowsLocallyAsTheCodePagesCharacters) {
  ASSERT_NO_FATAL_FAILURE(LaunchIntoChat(",utf8"));
  const std::size_t mark = caller.Got().size();
  // Two-byte and three-byte characters, and one the code page lacks.
  ASSERT_TRUE(caller.Send("Gr\u00FC\u00DFe \u2554\u2550\u2557 \u20AC"));
  const std::string shown = "Gr\u00FC\u00DFe \u2554\u2550\u2557 ?";
  EXPECT_TRUE(pane->WaitFor(shown)) << pane->Capture(false);
  // The door's echo, CP437 again, reaches the caller as the same characters.
  EXPECT_TRUE(caller.WaitFor(shown, mark)) << caller.Got().substr(mark);
  ASSERT_TRUE(caller.Send("\rexit\r"));
  ASSERT_TRUE(caller.WaitFor("Ending Chat.", mark));
  ASSERT_TRUE(caller.WaitFor(Prompt, caller.Got().find("Ending Chat.")));
  ASSERT_TRUE(caller.Send(" "));
  EXPECT_EQ(Ended(), "0\n");
}

TEST(BulletinProgram, WithoutBothArgumentsShowsItsUsageAndEndsAtOnce) {
  testsupport::TempDir dir;
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"1"}}) {
    SCOPED_TRACE(args.size());
    testsupport::ProgramRun run;
    run.program = "bulletin";
    run.args = args;
    run.cwd = dir.path();
    run.env = {{"TACKON_DISPLAY", "text"}};
    const testsupport::ProgramResult result = testsupport::RunProgram(run);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "Usage: BULLETIN <Node> <File>\n");
  }
}

TEST(BulletinProgram, StartsAsTheDoorDoesWithItsFatalScreens) {
  testsupport::TempDir dir;
  testsupport::ProgramRun run;
  run.program = "bulletin";
  run.args = {"0", "NEWS.TXT"};
  run.cwd = dir.path();
  run.env = {{"TACKON_DISPLAY", "text"}, {"SYSTEM", "C:\\BBS"}};
  testsupport::ProgramResult result = testsupport::RunProgram(run);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("Invalid Node Number!"), std::string::npos) << result.out;
  run.args = {"1", "NEWS.TXT"};
  run.env = {{"TACKON_DISPLAY", "text"}};
  unsetenv("SYSTEM");
  result = testsupport::RunProgram(run);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("You Must have enviroment SYSTEM set"), std::string::npos) << result.out;
}

TEST(BulletinProgram, FileThatCannotBeOpenedIsARunTimeError) {
  testsupport::TempDir dir;
  testsupport::NodeOnDisk node(dir);
  node.record.SetLocalMode(true);
  node.record.SetTimeLeft(600);
  node.Write();
  const testsupport::ProgramResult result =
      testsupport::RunProgram(node.Run("bulletin", {"1", "C:\\MISSING.TXT"}, dir.path()));
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.out.find('2'), std::string::npos) << result.out;
  // The session never ended through the key reader: the record is as it was.
  EXPECT_EQ(node.DoorFile(), node.RecordBytes());
}

}  // namespace
