// The key reader in-process: both sides' input, the caller's cursor
// sequences and their bounded wait, every sysop key, the time checks and
// the ways the session ends, and the pause prompt in door text.
#include <gtest/gtest.h>

#include "display/door_output.h"
#include "door/clock.h"
#include "door/keys.h"
#include "door/status_bar.h"
#include "platform/dos/console.h"
#include "session/session.h"
#include "tests/door/door_fixture.h"
#include "tests/support/vterm_screen.h"

namespace {

using doortest::Chr;
using doortest::Ext;
using session::Session;

// The scripted clock counts in microseconds, so 300 * Ms is 300,000 of them, or 0.3 seconds.
constexpr int64_t Ms = 1000;
// What the caller receives for one erased character: the eraser "\b \b",
// each BS expanded to BS, space, BS on its way out.
const std::string CallerErase = "\b \b \b \b";

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The empty subclass gives the suite its name. The alias after it reuses the fixture under a name
// ending in DeathTest, which makes googletest run those tests ahead of the ordinary ones.
class KeyReader : public doortest::DoorSession {};
using KeyReaderDeathTest = KeyReader;

TEST_F(KeyReader, NoKeyOnEitherSideReturnsZeroAndKeepsLastKeyLocal) {
  Start();
  // Both starting values are tried, since a reader that cleared or set the flag on an empty call
  // would still pass with one of them.
  for (bool local : {false, true}) {
    Session.LastKeyLocal = local;
    EXPECT_EQ(door::GetKey(), 0);
    EXPECT_EQ(Session.LastKeyLocal, local);
  }
}

TEST_F(KeyReader, CallerCharacterAndLocalKey) {
  Start();
  CallerSends("x");
  EXPECT_EQ(door::GetKey(), 'x');
  EXPECT_FALSE(Session.LastKeyLocal);
  platform::PushKey(Chr('y'));
  EXPECT_EQ(door::GetKey(), 'y');
  EXPECT_TRUE(Session.LastKeyLocal);

  // Both in one call: the local key wins and the caller's character is lost.
  CallerSends("a");
  platform::PushKey(Chr('b'));
  // Both keys are pending when this call runs. The zero from the next call shows that the caller's
  // 'a' was taken and dropped, not held back for later.
  EXPECT_EQ(door::GetKey(), 'b');
  EXPECT_EQ(door::GetKey(), 0);
}

TEST_F(KeyReader, CallerCursorSequences) {
  struct Case {
    const char* bytes;
    int flag;  // -1 for none
  } cases[] = {
      {"\x1B[A", session::KeyUp},
      {"\x1B[B", session::KeyDown},
      {"\x1B[D", session::KeyLeft},
      {"\x1B[C", session::KeyRight},
      {"\x1B[H", session::KeyHome},
      {"\x1B[K", session::KeyEnd},
      {"\x1B[Z", -1},
      {"\x1BOA", -1},
      {"\x1B\x1B[", -1},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    CallerSends(c.bytes);
    // An arrow and an unknown sequence both come back as ESC, so a reader of the result has to
    // look at the cursor flags to tell them apart.
    EXPECT_EQ(door::GetKey(), door::KeyEsc);
    // With a flag of -1 the comparison k == c.flag is false for each k, so the same loop then
    // demands that no flag be set.
    for (int k = 0; k < session::CursorKeyCount; ++k)
      EXPECT_EQ(Session.CursorKeys[static_cast<std::size_t>(k)], k == c.flag);
    // The two characters after ESC are consumed whatever they are, and the
    // next call starts with every flag clear.
    EXPECT_EQ(door::GetKey(), 0);
    for (bool flag : Session.CursorKeys) EXPECT_FALSE(flag);
  }
}

TEST_F(KeyReader, SequenceArrivingInPiecesIsWaitedFor) {
  Start();
  CallerSends("\x1B");
  // The lone ESC is already in the buffer. These two bytes come from the script while GetKey
  // itself is waiting, which is why they are scheduled before the call.
  CallerLater(300 * Ms, "[");
  CallerLater(600 * Ms, "B");
  EXPECT_EQ(door::GetKey(), door::KeyEsc);
  EXPECT_TRUE(Session.CursorKeys[session::KeyDown]);
  // An empty script proves the call lasted past 600 ms. Had it given up after the "[", the "B"
  // would still be queued.
  EXPECT_TRUE(clock_.Done());
}

TEST_F(KeyReader, CutOffSequenceYieldsPlainEscAfterAboutASecond) {
  Start();
  CallerSends("\x1B[");
  // Time moves only inside the door's waits, so the difference taken below is exactly what GetKey
  // spent waiting for the third byte.
  const int64_t before = clock_.MonotonicMicros();
  EXPECT_EQ(door::GetKey(), door::KeyEsc);
  const int64_t waited = clock_.MonotonicMicros() - before;
  EXPECT_GE(waited, 1000 * Ms);
  // The margin above one second leaves room for a wait measured in PC timer ticks, each about 55
  // ms long: 19 ticks, the first count past a second, take about 1.04 seconds.
  EXPECT_LE(waited, 1200 * Ms);
  for (bool flag : Session.CursorKeys) EXPECT_FALSE(flag);
  // What comes later is a key of its own.
  CallerSends("A");
  EXPECT_EQ(door::GetKey(), 'A');
}

TEST_F(KeyReader, EscWaitEndsWhenTheIdleLimitPasses) {
  Start();
  // Half a second of the idle limit left when the lone ESC comes in.
  AdvanceSeconds(door::IdleLimitSeconds - 0.5);
  // Idle time counts in whole seconds: half a second short of the limit, one second is still shown
  // as left.
  ASSERT_EQ(door::IdleSecondsLeft(), 1);
  CallerSends("\x1B");
  const int64_t before = clock_.MonotonicMicros();
  EXPECT_EQ(door::GetKey(), door::KeyEsc);
  // A cut-off sequence otherwise waits at least 1000 ms, so ending within 800 ms shows that the
  // idle limit shortened the wait.
  EXPECT_LT(clock_.MonotonicMicros() - before, 800 * Ms);
  // The ESC itself was a key: the idle clock starts over.
  EXPECT_EQ(door::IdleSecondsLeft(), door::IdleLimitSeconds);
}

TEST_F(KeyReader, LocalNodeReadsOnlyTheKeyboardAndNeedsNoCarrier) {
  // Changes to record and config must come before Start, which writes them to the node files and
  // then attaches the session from those files.
  record.SetLocalMode(true);
  line().SetDcd(false);
  Start();
  // A local node has no session port at all, so the dropped carrier set above has nothing to end.
  ASSERT_EQ(Session.SessionPort, nullptr);
  platform::PushKey(Chr('k'));
  EXPECT_EQ(door::GetKey(), 'k');
  EXPECT_EQ(door::GetKey(), 0);
  // The pause works the same; only the local side can answer it.
  KeyLater(300 * Ms, Chr(' '));
  door::PausePrompt();
  EXPECT_TRUE(clock_.Done());
}

TEST_F(KeyReader, LocalCursorKeysSetTheirFlagAndReturnZero) {
  struct Case {
    uint8_t scan;
    int flag;
  } cases[] = {{door::ScanUp, session::KeyUp},     {door::ScanDown, session::KeyDown},
               {door::ScanLeft, session::KeyLeft}, {door::ScanRight, session::KeyRight},
               {door::ScanHome, session::KeyHome}, {door::ScanEnd, session::KeyEnd}};
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scan);
    platform::PushKey(Ext(c.scan));
    // Unlike the caller's sequences, which return ESC, a local cursor key returns zero and shows
    // itself through its flag alone.
    EXPECT_EQ(door::GetKey(), 0);
    EXPECT_TRUE(Session.LastKeyLocal);
    // Checking every flag, not just the expected one, also proves that the flag from the previous
    // case was cleared.
    for (int k = 0; k < session::CursorKeyCount; ++k)
      EXPECT_EQ(Session.CursorKeys[static_cast<std::size_t>(k)], k == c.flag);
  }
  // A caller's sequence and a local cursor key in one call set one flag each.
  CallerSends("\x1B[A");
  platform::PushKey(Ext(door::ScanLeft));
  // The caller's sequence alone would return ESC; with a local cursor key in the same call the
  // result is the local key's zero, yet neither flag is lost.
  EXPECT_EQ(door::GetKey(), 0);
  EXPECT_TRUE(Session.CursorKeys[session::KeyUp]);
  EXPECT_TRUE(Session.CursorKeys[session::KeyLeft]);
}

TEST_F(KeyReader, UnknownScanCodeDoesNothing) {
  Start();
  // A copy of the whole record is compared afterwards, so a change to any field by an unknown key
  // would show.
  const session::DoorRecord before = Session.Door;
  platform::PushKey(Ext(0x3C));  // F2
  EXPECT_EQ(door::GetKey(), 0);
  EXPECT_FALSE(Session.SysopKeyHandled);
  EXPECT_EQ(Session.Door.bytes, before.bytes);
  EXPECT_EQ(Received(), "");
}

TEST_F(KeyReader, PgUpAndPgDnMoveTheTimeByFiveMinutes) {
  record.SetTimeLeft(100);
  Start();
  platform::PushKey(Ext(door::ScanPgUp));
  EXPECT_EQ(door::GetKey(), 0);
  // One press adds 300 seconds: 100 becomes 400. The bar shows whole minutes rounded down, 400 /
  // 60 giving 6 and, after PgDn, 100 / 60 giving 1.
  EXPECT_EQ(Session.Door.TimeLeft(), 400);
  // Comparing the full padded width catches characters left over from a longer earlier value.
  EXPECT_EQ(LocalRow(1).substr(42, 17), door::LeftJustify("Left: 6", 17));
  platform::PushKey(Ext(door::ScanPgDn));
  door::GetKey();
  EXPECT_EQ(Session.Door.TimeLeft(), 100);
  EXPECT_EQ(LocalRow(1).substr(42, 17), door::LeftJustify("Left: 1", 17));
}

TEST_F(KeyReader, MacrosGoThroughDoorWrite) {
  struct Case {
    uint8_t scan;
    int macro;
  } cases[] = {{door::ScanShiftF1, 0},
               {door::ScanShiftF1 + 2, 2},
               {door::ScanShiftF1 + 9, 9},
               {door::ScanCtrlF1, 10},
               {door::ScanCtrlF10, 19}};
  // Each macro carries its own number, so the output names the macro that ran. Shift-F1 to F10
  // select 0 to 9 and Ctrl-F1 to F10 select 10 to 19.
  for (int i = 0; i < session::MacroCount; ++i) config.SetMacro(i, "@X0E#" + std::to_string(i) + " ");
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.macro);
    // Starting each pass from a reset output state lets every case expect the same full colour
    // sequence ahead of its text.
    display::ResetDoorOutput();
    platform::PushKey(Ext(c.scan));
    EXPECT_EQ(door::GetKey(), 0);
    EXPECT_TRUE(Session.SysopKeyHandled);
    EXPECT_EQ(Received(), "\x1B[0m\x1B[1;33m#" + std::to_string(c.macro) + " ");
  }
  // Colour codes acted on locally too.
  EXPECT_EQ(platform::DisplayedCell(9, 0).ch, '#');
  // Start leaves the cursor on screen row 10, which is row 9 counted from zero. The attribute is
  // the same byte as in the @X0E code: bright yellow on black.
  EXPECT_EQ(platform::DisplayedCell(9, 0).attr, 0x0E);
}

// SysopKeyHandled reports that a sysop key was taken, not that text went out, so it must be set
// even when the macro sends nothing.
TEST_F(KeyReader, EmptyMacroStillCountsAsHandled) {
  Start();
  platform::PushKey(Ext(door::ScanShiftF1 + 4));
  EXPECT_EQ(door::GetKey(), 0);
  EXPECT_TRUE(Session.SysopKeyHandled);
  EXPECT_EQ(Received(), "");
}

TEST_F(KeyReader, AltAFlipsTheTerminalModeOnlyInTheSession) {
  Start();
  // In the bar an upper-case letter marks an item that is on. A follows the session's terminal
  // mode; S, C, Q and F follow flags in the door record.
  EXPECT_EQ(LocalRow(1).substr(60, 14), "Flags:[Ascqf-]");
  platform::PushKey(Ext(door::ScanAltA));
  door::GetKey();
  EXPECT_EQ(Session.TerminalMode, "ASC");
  EXPECT_EQ(LocalRow(1).substr(60, 14), "Flags:[ascqf-]");
  platform::PushKey(Ext(door::ScanAltA));
  door::GetKey();
  EXPECT_EQ(Session.TerminalMode, "ANS");
  EXPECT_EQ(Session.Door.Graphics(), "ANS");
}

TEST_F(KeyReader, AltSAltCAltFToggleTheirFlags) {
  struct Case {
    uint8_t scan;
    // The getter is held as a pointer to a const member function and called on Session.Door, so
    // one loop can serve all three flags.
    bool (session::DoorRecord::*flag)() const;
    const char* shown;
  } cases[] = {{door::ScanAltS, &session::DoorRecord::FlagS, "Flags:[AScqf-]"},
               {door::ScanAltC, &session::DoorRecord::FlagC, "Flags:[AsCqf-]"},
               {door::ScanAltF, &session::DoorRecord::FlagF, "Flags:[AscqF-]"}};
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scan);
    platform::PushKey(Ext(c.scan));
    door::GetKey();
    EXPECT_TRUE((Session.Door.*c.flag)());
    EXPECT_EQ(LocalRow(1).substr(60, 14), c.shown);
    platform::PushKey(Ext(c.scan));
    door::GetKey();
    EXPECT_FALSE((Session.Door.*c.flag)());
    EXPECT_EQ(LocalRow(1).substr(60, 14), "Flags:[Ascqf-]");
  }
  // A flag byte holding any nonzero value counts as on and toggles to 0.
  uint8_t flag = 7;
  door::Toggle(flag);
  EXPECT_EQ(flag, 0);
  // The earlier 7 is not remembered: after 0 the flag becomes 1.
  door::Toggle(flag);
  EXPECT_EQ(flag, 1);
}

TEST_F(KeyReader, AltQOpensTheCaptureFileForAppendingAndClosesIt) {
  // The file exists beforehand with a line in it, so opening that truncated instead of appending
  // would lose "old".
  dir.Write("BBS/CAP/SXCAP7.CAP", "old\r\n");
  Start();
  platform::PushKey(Ext(door::ScanAltQ));
  door::GetKey();
  EXPECT_TRUE(Session.Door.CaptureOn());
  EXPECT_EQ(LocalRow(1).substr(60, 14), "Flags:[AscQf-]");
  display::DoorWrite("kept");
  platform::PushKey(Ext(door::ScanAltQ));
  door::GetKey();
  EXPECT_FALSE(Session.Door.CaptureOn());
  display::DoorWrite("not kept");
  // The file is read after the second Alt-Q has closed it, when everything captured is on disk.
  // Text written after the close must be missing.
  EXPECT_EQ(dir.Read("BBS/CAP/SXCAP7.CAP"), "old\r\nkept");

  // A missing file is created.
  std::filesystem::remove(dir / "BBS/CAP/SXCAP7.CAP");
  platform::PushKey(Ext(door::ScanAltQ));
  door::GetKey();
  display::DoorWrite("new");
  platform::PushKey(Ext(door::ScanAltQ));
  door::GetKey();
  EXPECT_EQ(dir.Read("BBS/CAP/SXCAP7.CAP"), "new");
}

TEST_F(KeyReaderDeathTest, AltQCaptureFileThatCannotBeCreatedIsARunTimeError) {
  // The directory does not exist, and opening a file for writing does not create its parent
  // directories.
  config.SetCaptureDir((dir.path() / "BBS" / "NOWHERE").string());
  Start();
  // The statement runs in a child process, so the flag it sets and the exit itself leave the
  // parent's session as it was. Exit code 3 differs both from the 0 of a normal session end and
  // from the 99 of the unexpected-exit guard.
  EXPECT_EXIT(
      {
        doortest::exitExpected = true;
        platform::PushKey(Ext(door::ScanAltQ));
        door::GetKey();
      },
      testing::ExitedWithCode(3), "");
}

TEST_F(KeyReader, F10TakesTheBarAwayAndBringsItBack) {
  Start();
  // The bar occupies screen rows 1 and 2, so the text window starts at row 3 while it is shown.
  ASSERT_EQ(platform::GetWindow().top, 3);
  platform::GotoXY(5, 6);  // screen row 8
  platform::PushKey(Ext(door::ScanF10));
  door::GetKey();
  EXPECT_FALSE(Session.Door.StatusBarOn());
  EXPECT_EQ(platform::GetWindow().top, 1);
  EXPECT_EQ(platform::GetWindow().bottom, 25);
  EXPECT_EQ(LocalRow(1), "");
  EXPECT_EQ(LocalRow(2), "");
  EXPECT_EQ(platform::DisplayedCell(0, 0).attr, 0x00);
  EXPECT_EQ(platform::WhereX(), 5);
  // The cursor stays at the same place on the screen, so its window row changes with the window's
  // top: row 6 under a top of 3 is screen row 8, and under a top of 1 it is row 8. Bringing the
  // bar back reverses this.
  EXPECT_EQ(platform::WhereY(), 8);
  // While the bar is off the one-second refresh leaves its rows alone.
  AdvanceSeconds(2);
  door::GetKey();
  EXPECT_EQ(LocalRow(1), "");

  platform::PushKey(Ext(door::ScanF10));
  door::GetKey();
  EXPECT_TRUE(Session.Door.StatusBarOn());
  EXPECT_EQ(platform::GetWindow().top, 3);
  EXPECT_EQ(LocalRow(1).substr(0, 10), "JOHN SMITH");
  EXPECT_EQ(LocalRow(2).substr(0, 9), "Amsterdam");
  EXPECT_EQ(platform::WhereX(), 5);
  EXPECT_EQ(platform::WhereY(), 6);
}

TEST_F(KeyReader, F10OnTheTopRowsKeepsTheCursorInTheWindow) {
  Start();
  platform::PushKey(Ext(door::ScanF10));
  door::GetKey();
  // Screen row 1 belongs to the returning bar. Translated as usual it would become window row 1 -
  // 2 = -1, so the row is held at 1 while the column stays.
  platform::GotoXY(7, 1);
  platform::PushKey(Ext(door::ScanF10));
  door::GetKey();
  EXPECT_EQ(platform::WhereX(), 7);
  EXPECT_EQ(platform::WhereY(), 1);
}

class TallScreen : public doortest::DoorSession {
 protected:
  // The row count has to reach the base constructor, because the emulated screen is started there.
  TallScreen() : DoorSession(50) {}
};

// The window without the bar covers every row that door output uses, so on
// a 50-row screen the text scrolls where it is drawn.
TEST_F(TallScreen, F10WindowCoversTheWholeScreen) {
  Start();
  ASSERT_EQ(Session.ScreenRows, 50);
  platform::PushKey(Ext(door::ScanF10));
  door::GetKey();
  EXPECT_EQ(platform::GetWindow().top, 1);
  // On a 25-row screen a fixed bottom of 25 would look right too; 50 rows show that the bottom
  // follows the screen's height.
  EXPECT_EQ(platform::GetWindow().bottom, 50);
  platform::PushKey(Ext(door::ScanF10));
  door::GetKey();
  EXPECT_EQ(platform::GetWindow().top, 3);
  EXPECT_EQ(platform::GetWindow().bottom, 50);
}

TEST_F(KeyReader, RestoreWindowKeepsWindowCoordinates) {
  Start();
  platform::GotoXY(9, 4);
  Session.Door.SetStatusBarOn(false);
  // In contrast to F10, this keeps the window coordinates and lets the screen position move:
  // window row 4 was screen row 6 and is now screen row 4.
  door::RestoreWindow();
  EXPECT_EQ(platform::GetWindow().top, 1);
  EXPECT_EQ(platform::WhereX(), 9);
  EXPECT_EQ(platform::WhereY(), 4);
}

TEST_F(KeyReader, StatusBarTimeRefreshedOncePerSecond) {
  Start();
  EXPECT_EQ(LocalRow(1).substr(42, 8), "Left: 10");
  AdvanceSeconds(61);
  door::GetKey();
  // From 600 seconds, 539 remain after 61, which is 8 whole minutes. The trailing blank shows that
  // the second digit of "10" was overwritten.
  EXPECT_EQ(LocalRow(1).substr(42, 8), "Left: 8 ");
  const uint32_t refreshed = Session.StatusTick;
  AdvanceSeconds(0.5);
  door::GetKey();
  // Half a second is less than the one-second step, so the tick of the last refresh must stay put.
  EXPECT_EQ(Session.StatusTick, refreshed);
}

TEST_F(KeyReader, OnlyOrdinaryKeysRestartTheIdleClock) {
  Start();
  const uint32_t startTick = Session.LastKeyTick;
  AdvanceSeconds(10);
  platform::PushKey(Ext(door::ScanPgUp));
  door::GetKey();
  // PgUp changes the time left but is not a sign of a caller or sysop typing, so the tick of the
  // last key stays as it was at the start.
  EXPECT_EQ(Session.LastKeyTick, startTick);
  platform::PushKey(Chr('q'));
  door::GetKey();
  EXPECT_EQ(door::IdleSecondsLeft(), door::IdleLimitSeconds);
  AdvanceSeconds(10);
  CallerSends("r");
  door::GetKey();
  EXPECT_EQ(door::IdleSecondsLeft(), door::IdleLimitSeconds);
}

TEST_F(KeyReader, TwoMinuteWarningOnceAndReArmedByMoreTime) {
  const std::string warning(door::TwoMinuteWarningText);
  record.SetTimeLeft(130);
  Start();
  door::GetKey();
  EXPECT_EQ(Received(), "");
  // The extra half second keeps the count clear of a second's boundary: 10 whole seconds have
  // passed and 130 - 10 = 120 remain, the value at which the warning is due.
  AdvanceSeconds(10.5);
  ASSERT_EQ(door::SecondsLeft(), 120);
  door::GetKey();
  EXPECT_EQ(Received(), warning);
  EXPECT_EQ(LocalRow(11), "Warning only 2 minutes left!!!");
  AdvanceSeconds(5);
  door::GetKey();
  EXPECT_EQ(Received(), "");

  platform::PushKey(Ext(door::ScanPgUp));
  door::GetKey();
  // With about 115 seconds left, PgUp raises the time to about 415 and clears the mark. PgDn
  // brings it back to 115, under the limit again, so a second warning goes out.
  EXPECT_FALSE(Session.TwoMinuteWarned);
  EXPECT_EQ(Received(), "");
  platform::PushKey(Ext(door::ScanPgDn));
  door::GetKey();
  EXPECT_EQ(Received(), warning);
}

TEST_F(KeyReader, LittleTimeAtStartWarnsAtTheFirstCall) {
  // The time starts out already below 120 seconds, so the warning cannot depend on seeing the
  // count cross that value.
  record.SetTimeLeft(100);
  Start();
  door::GetKey();
  EXPECT_EQ(Received(), std::string(door::TwoMinuteWarningText));
  EXPECT_EQ(LocalRow(1).substr(42, 8), "Left: 1 ");
}

TEST_F(KeyReader, PauseByteInDoorTextWaitsForSpaceAndErasesThePrompt) {
  Start();
  // The answer must be scheduled first, because DoorWrite does not return until the pause inside
  // it is over.
  CallerLater(2000 * Ms, " ");
  // The hex escape stops at W. A following letter from A to F would be read as part of the escape
  // and change the byte.
  display::DoorWrite("Hello\x01World");
  const std::string sent = Received();
  const std::string prompt =
      "\x1B[0m\x1B[32m(\x1B[33mPause\x1B[32m)\x1B[34m...\x1B[32mSpace to Resume\x1B[33m:\x1B[37m ";
  // The prompt's visible text takes 27 columns: 7 for "(Pause)", 3 dots, 15 for "Space to Resume",
  // the colon and a blank. Each erase sends four backspaces and three blanks, a net step of one
  // column to the left.
  EXPECT_EQ(sent, "Hello" + prompt + Repeat(CallerErase, door::PausePromptWidth) + "World");
  // The caller's screen and the local one both read on where the prompt began.
  testsupport::VtermScreen caller(25, 80);
  // Replaying the bytes on a terminal emulator checks what the caller ends up seeing, which the
  // byte comparison alone does not prove.
  caller.Feed(sent);
  std::string callerRow;
  for (int c = 0; c < 80; ++c) callerRow.push_back(static_cast<char>(caller.At(0, c).ch));
  EXPECT_EQ(callerRow.substr(0, callerRow.find_last_not_of(' ') + 1), "HelloWorld");
  EXPECT_EQ(LocalRow(10), "HelloWorld");
  EXPECT_TRUE(clock_.Done());
}

TEST_F(KeyReader, PauseAnsweredByEitherSideWithEnterOrSpaceOnly) {
  Start();
  // Other keys do not end the wait.
  CallerLater(100 * Ms, "x");
  KeyLater(200 * Ms, Chr('y'));
  KeyLater(300 * Ms, Chr('\r'));
  door::PausePrompt();
  // If 'x' or 'y' had ended the pause, the Enter scheduled for 300 ms would still be waiting in
  // the script.
  EXPECT_TRUE(clock_.Done());
  CallerLater(100 * Ms, "\r");
  door::PausePrompt();
  EXPECT_TRUE(clock_.Done());
  // Both prompts began on row 10 and both were erased, so nothing is left there.
  EXPECT_EQ(LocalRow(10), "");
}

TEST_F(KeyReader, MacroDuringThePauseEndsItAndTheEraseFollows) {
  config.SetMacro(0, "Hi");
  Start();
  KeyLater(500 * Ms, Ext(door::ScanShiftF1));
  door::PausePrompt();
  EXPECT_TRUE(clock_.Done());
  const std::string sent = Received();
  // Searching for the two parts joined together proves the order: the macro's text goes out first
  // and the erase comes directly after it.
  EXPECT_NE(sent.find("Hi" + Repeat(CallerErase, door::PausePromptWidth)), std::string::npos);
}

TEST_F(KeyReader, AWaitForInputSleepsToTheNextTimeCheckThatHasSomethingToDo) {
  // Each of the time checks, the soonest of them due: the wait ends on the
  // very tick the check first acts on, and not one sooner.
  struct Case {
    const char* name;
    int32_t timeLeft;   // seconds left at the session start
    int32_t startAgo;   // ticks since the session started
    bool warned;        // the two-minute warning already sent
    int32_t idleSpent;  // ticks since the last key
    int32_t statusAgo;  // ticks since the bar's last refresh
    int64_t expect;     // ticks the wait lasts
  };
  // The PC timer runs at about 18.2 ticks a second, so a full second has passed at tick 19. With
  // 12 already gone, 7 remain. At 121 seconds left the warning needs one more second, 19 - 10 = 9
  // ticks; one second left, 5 ticks in, gives 14. The idle limit of 300 seconds is 5460 ticks, of
  // which 6 remain.
  const Case cases[] = {
      {"the bar's next second", 3600, 0, false, 0, 0, 19},
      {"the bar's second, partly gone", 3600, 0, false, 0, 12, 7},
      {"the two-minute warning", 121, 10, false, 10, 0, 9},
      {"a warning sent is not waited for", 121, 10, true, 10, 0, 19},
      {"the time running out", 1, 5, true, 5, 0, 14},
      {"the idle limit", 3600, 5460 - 6, false, 5460 - 6, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record.SetTimeLeft(c.timeLeft);
    Start();
    const uint32_t now = platform::ReadTickCount();
    // The ages are put in after Start, so that attaching the session cannot overwrite them, and
    // all are measured from one reading of the tick count.
    Session.SessionStartTick = now - static_cast<uint32_t>(c.startAgo);
    Session.TwoMinuteWarned = c.warned;
    Session.LastKeyTick = now - static_cast<uint32_t>(c.idleSpent);
    Session.StatusTick = now - static_cast<uint32_t>(c.statusAgo);
    door::WaitForInput();
    EXPECT_EQ(platform::ReadTickCount() - now, c.expect);
    // Each case attaches afresh, so the session has to be ended before the next Start.
    Restart();
  }
}

TEST_F(KeyReader, PauseWaitSleepsUntilTheStatusBarsNextSecond) {
  // At a pause nothing can change before the status bar's next second, a
  // key or a caller's byte: the door sleeps until then, once a second, and
  // never polls busily in between. (A loop that polled without waiting
  // would never see this clock move at all.)
  Start();
  CallerLater(5000 * Ms, " ");
  // The count is taken as a difference because Start has already made waits of its own while
  // settling the line.
  const long waitsBefore = clock_.waits;
  const int64_t before = clock_.MonotonicMicros();
  const uint32_t statusBefore = Session.StatusTick;
  door::PausePrompt();
  EXPECT_EQ(clock_.MonotonicMicros() - before, 5000 * Ms) << "the caller's Space ends the wait when it comes";
  const long waits = clock_.waits - waitsBefore;
  // Each sleep to the bar's next second lasts 19 ticks, about 1.04 seconds. Four of them reach
  // about 4.2 seconds, and a fifth is cut short by the Space at 5.
  EXPECT_GE(waits, 5);
  EXPECT_LE(waits, 7) << "more than the bar's seconds and the key";
  // The bar's time item was still refreshed every second.
  EXPECT_EQ(door::ElapsedSecondsBetween(statusBefore, Session.StatusTick), 4);
}

// ---- the session's ends ---------------------------------------------------------

TEST_F(KeyReaderDeathTest, CarrierTestComesBeforeAnyInput) {
  Start();
  // A character is left waiting on purpose: the session must end without handing it out.
  CallerSends("a");
  line().SetDcd(false);
  Settle();
  EXPECT_EXIT(
      {
        doortest::exitExpected = true;
        door::GetKey();
      },
      testing::ExitedWithCode(0), "");
  // The child process ended the session, so its result is visible to the test only through the
  // node files, which are read back here.
  const session::DoorRecord written = Written();
  EXPECT_TRUE(written.CarrierLost());
  EXPECT_EQ(written.TimeLeft(), 600);
}

TEST_F(KeyReaderDeathTest, CarrierDropDuringACallersEscWaitEndsTheSession) {
  Start();
  CallerSends("\x1B");
  // The drop falls inside the wait of about a second that follows a lone ESC, so that wait has to
  // test the carrier too.
  clock_.After(200 * Ms, [this] { line().SetDcd(false); });
  EXPECT_EXIT(
      {
        doortest::exitExpected = true;
        door::GetKey();
      },
      testing::ExitedWithCode(0), "");
  EXPECT_TRUE(Written().CarrierLost());
}

TEST_F(KeyReaderDeathTest, PgDnPastTheEndEndsTheSessionInTheSameCall) {
  record.SetTimeLeft(200);
  Start();
  EXPECT_EXIT(
      {
        doortest::exitExpected = true;
        platform::PushKey(Ext(door::ScanPgDn));
        door::GetKey();
      },
      testing::ExitedWithCode(0), "");
  const session::DoorRecord written = Written();
  // 200 - 300 gives -100, and the record keeps the negative value instead of stopping at zero.
  EXPECT_EQ(written.TimeLeft(), -100);
  EXPECT_FALSE(written.CarrierLost());
}

TEST_F(KeyReaderDeathTest, NoTimeLeftAtStartEndsAtTheFirstCall) {
  record.SetTimeLeft(0);
  Start();
  EXPECT_EXIT(
      {
        doortest::exitExpected = true;
        door::GetKey();
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(Written().TimeLeft(), 0);
  // Nothing is shown first.
}

TEST_F(KeyReaderDeathTest, TimeRunningOutDuringThePauseEndsTheSession) {
  record.SetTimeLeft(30);
  Start();
  EXPECT_EXIT(
      {
        doortest::exitExpected = true;
        door::PausePrompt();
      },
      testing::ExitedWithCode(0), "");
  const int32_t left = Written().TimeLeft();
  // Time is checked in steps of ticks and whole seconds, so the session may end exactly at zero or
  // one second past it.
  EXPECT_LE(left, 0);
  EXPECT_GE(left, -1);
}

TEST_F(KeyReaderDeathTest, IdleCallerIsDroppedAfterFiveMinutesDespiteSysopKeys) {
  Start();
  // The presses come at 60, 120, 180 and 240 seconds. They add time but neither end the pause nor
  // restart the idle clock, so the limit still falls at 300 seconds.
  for (int s = 60; s < 300; s += 60) KeyLater(int64_t{s} * 1000 * Ms, Ext(door::ScanPgUp));
  EXPECT_EXIT(
      {
        doortest::exitExpected = true;
        door::PausePrompt();
      },
      testing::ExitedWithCode(0), "");
  // 600 + four PgUp, less the 300 idle seconds.
  EXPECT_EQ(Written().TimeLeft(), 600 + 4 * 300 - 300);
}

TEST_F(KeyReaderDeathTest, AltHAndAltXWriteTheSessionsFieldsBack) {
  for (uint8_t scan : {door::ScanAltH, door::ScanAltX}) {
    SCOPED_TRACE(scan);
    record.SetPaging(true);
    // C starts on and S starts off, so the keys below cover a flag being cleared as well as one
    // being set.
    record.SetFlagC(true);
    Start();
    AdvanceSeconds(91);
    platform::PushKey(Ext(door::ScanAltS));
    platform::PushKey(Ext(door::ScanAltC));
    platform::PushKey(Ext(door::ScanAltQ));
    platform::PushKey(Ext(door::ScanF10));
    // One call is made for each of the four queued keys, so all the changes are in the session
    // before the ending key is pressed.
    for (int i = 0; i < 4; ++i) door::GetKey();
    EXPECT_EXIT(
        {
          doortest::exitExpected = true;
          platform::PushKey(Ext(scan));
          door::GetKey();
        },
        testing::ExitedWithCode(0), "");
    const session::DoorRecord written = Written();
    // The written time is the starting 600 seconds less the 91 that passed, 509.
    EXPECT_EQ(written.TimeLeft(), 600 - 91);
    EXPECT_TRUE(written.FlagS());
    EXPECT_FALSE(written.FlagC());
    EXPECT_TRUE(written.CaptureOn());
    EXPECT_FALSE(written.StatusBarOn());
    EXPECT_TRUE(written.Paging());  // only a chat clears it
    EXPECT_FALSE(written.Chatted());
    EXPECT_FALSE(written.CarrierLost());
    EXPECT_EQ(written.Graphics(), "ANS");
    // The exit happened in the child, so the parent's session is still attached and must be ended
    // before the second key gets its turn.
    Restart();
  }
}

}  // namespace
