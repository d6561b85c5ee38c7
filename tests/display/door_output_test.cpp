// Door output: colour codes, tokens, clears, the local mirror's wrap and
// scroll rules, the caller's bytes and the capture copy.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "display/ansi.h"
#include "display/door_output.h"
#include "display/screen_probe.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_files.h"
#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/pc/video.h"
#include "platform/pc/wait.h"
#include "session/session.h"
#include "tests/display/caller_line.h"
#include "tests/support/local_screen.h"
#include "tests/support/temp_dir.h"

namespace {

class DoorOutputTest : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::StartLocalScreen();
    session::Session.TerminalMode = "ANS";
    // The line is built after the screen and the session are prepared, because its constructor
    // stores the open port in the session.
    line_ = std::make_unique<testsupport::CallerLine>();
  }
  void TearDown() override {
    // The line goes first: its destructor takes the port out of the session and closes it, and the
    // session is reset once nothing in it refers to the port.
    line_.reset();
    session::ResetSession();
  }
  std::string Sent() { return line_->Bytes(); }
  void ClearSent() { line_->Clear(); }
  void StartCapture() {
    session::Session.Door.SetCaptureOn(true);
    platform::AssignFile(session::Session.CaptureFile, (dir_ / "SXCAP1.CAP").string());
    ASSERT_EQ(platform::RewriteText(session::Session.CaptureFile), 0);
  }
  std::string Captured() {
    // Closed before reading, so that text still held in the file's buffer is on disk.
    platform::CloseFile(session::Session.CaptureFile);
    return testsupport::ReadFile(dir_ / "SXCAP1.CAP");
  }
  static std::string Row(int row, int from = 1, int count = 80) {
    std::string s;
    for (int c = from; c < from + count; ++c) {
      s.push_back(static_cast<char>(platform::DisplayedCell(row - 1, c - 1).ch));
    }
    return s;
  }
  static uint8_t AttrAt(int row, int column) { return platform::DisplayedCell(row - 1, column - 1).attr; }
  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::CallerLine> line_;
};

TEST_F(DoorOutputTest, ColourCodes) {
  struct Case {
    const char* name;
    // The background digit last sent to the caller, or a blank when none is remembered. A code
    // with the same digit sends nothing for its background.
    char lastBackground;  // before
    uint8_t attrBefore;
    std::string text;
    std::string sent;
    uint8_t attrAfter;
    char lastBackgroundAfter;
  };
  // Digits name colours in the attribute's order, the sequences in ANSI order: background 6 sends
  // 43. Black is sent as 0m, a reset that also takes away bold. In "@X07@X02" the second code
  // finds background '0' remembered and sends just 32. Foregrounds A to F send bold and blank the
  // memory, so "@X0A@X07" sends the reset again and loses the bold; 8 and 9 leave the memory as it
  // was.
  const Case cases[] = {
      {"background 1, foreground E", '0', 0x07, "@X1E", "\x1B[0;34;44m\x1B[1;33m", 0x1E, ' '},
      {"lower-case x", '0', 0x07, "@x1E", "\x1B[0;34;44m\x1B[1;33m", 0x1E, ' '},
      {"two codes on black from none", ' ', 0x07, "@X07@X02", "\x1B[0m\x1B[37m\x1B[32m", 0x02, '0'},
      {"after A the background is sent again", ' ', 0x07, "@X0A@X07", "\x1B[0m\x1B[1;32m\x1B[0m\x1B[37m", 0x07, '0'},
      {"8 keeps the background", ' ', 0x07, "@X08@X07", "\x1B[0m\x1B[1;30m\x1B[37m", 0x07, '0'},
      {"9 keeps the background", '0', 0x07, "@X09", "\x1B[1;34m", 0x09, '0'},
      {"F", '3', 0x37, "@X3F", "\x1B[0;1m", 0x3F, ' '},
      {"lower-case f is no foreground", '0', 0x07, "@X1f", "\x1B[0;34;44m", 0x17, '1'},
      {"background 9 is no background", '1', 0x17, "@X9E", "\x1B[1;33m", 0x1E, ' '},
      {"foreground clears blink", '0', 0x87, "@X05", "\x1B[35m", 0x05, '0'},
      {"background keeps blink and foreground", '0', 0x8E, "@X6z", "\x1B[0;34;43m", 0xEE, '6'},
      {"every background digit", ' ', 0x07, "@X1z@X2z@X3z@X4z@X5z@X6z@X7z",
       "\x1B[0;34;44m\x1B[0;34;42m\x1B[0;34;46m\x1B[0;34;41m\x1B[0;34;45m\x1B[0;34;43m\x1B[0;34;47m", 0x77, '7'},
      {"every foreground digit", '0', 0x07, "@X00@X01@X02@X03@X04@X05@X06@X07@X08@X09@X0A",
       "\x1B[30m\x1B[34m\x1B[32m\x1B[36m\x1B[31m\x1B[35m\x1B[33m\x1B[37m\x1B[1;30m\x1B[1;34m\x1B[1;32m", 0x0A, ' '},
      {"B C D", ' ', 0x07, "@X0B@X0C@X0D", "\x1B[0m\x1B[1;36m\x1B[0m\x1B[1;31m\x1B[0m\x1B[1;35m", 0x0D, ' '},
      {"cut short after the background", ' ', 0x07, "@X1", "\x1B[0;34;44m", 0x17, '1'},
      {"cut short after the X", ' ', 0x07, "@X", "", 0x07, ' '},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    display::Output.LastBackground = c.lastBackground;
    platform::SetTextAttr(c.attrBefore);
    ClearSent();
    display::DoorWrite(c.text);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(platform::TextAttr(), c.attrAfter);
    EXPECT_EQ(display::Output.LastBackground, c.lastBackgroundAfter);
    // Codes are not text: they neither count as shown nor move the door cursor.
    EXPECT_EQ(display::Output.ShownCount, 0);
    EXPECT_EQ(session::Session.DoorCursor.Column, 1);
  }
}

TEST_F(DoorOutputTest, AsciiCallerGetsNoColour) {
  session::Session.TerminalMode = "ASC";
  platform::SetTextAttr(0x07);
  // The code is taken out of the text even though it is not carried out: the caller gets no
  // sequence and the local attribute stays.
  display::DoorWrite("@X1Eword");
  EXPECT_EQ(Sent(), "word");
  EXPECT_EQ(Row(1, 1, 5), "word ");
  EXPECT_EQ(platform::TextAttr(), 0x07);
  EXPECT_EQ(display::Output.ShownCount, 4);
}

TEST_F(DoorOutputTest, Tokens) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
    uint8_t count;
  };
  // A token runs from the at sign to the next one, to a space or to the end, and is written in
  // upper case. A tail from :A or :B up to the closing at sign is removed: "@first:a12@!" becomes
  // "@FIRST@!", 8 characters, while :c5 stays and gives 9. The shown count is taken after that
  // change.
  const Case cases[] = {
      {"word to a space, upper-cased", "@name is", "@NAME is", 8},
      {"closing at", "a@b@c", "a@B@c", 5},
      {":A loses its tail", "@first:a12@!", "@FIRST@!", 8},
      {":B too", "@WHEN:B3@", "@WHEN@", 6},
      {"another letter after the colon stays whole", "@time:c5@", "@TIME:C5@", 9},
      {"token to the end of the text", "@open", "@OPEN", 5},
      {"at as the last character", "mail@", "mail@", 5},
      {"only a-z change", "@\x82t@", "@\x82T@", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The checks read the screen from row 1, column 1, so each case needs the cursor and the
    // screen as at the start. Tearing down before setting up leaves a live fixture for the
    // framework's own TearDown at the end.
    TearDown();
    SetUp();
    display::DoorWrite(c.text);
    EXPECT_EQ(Sent(), c.shown);
    EXPECT_EQ(Row(1, 1, static_cast<int>(c.shown.size())), c.shown);
    EXPECT_EQ(display::Output.ShownCount, c.count);
  }
}

TEST_F(DoorOutputTest, ClearScreenToken) {
  for (const char* text : {"@CLS@", "@cls@", "@Cls:A5@"}) {
    for (const char* mode : {"ANS", "ASC"}) {
      SCOPED_TRACE(std::string(text) + " " + mode);
      TearDown();
      SetUp();
      session::Session.TerminalMode = mode;
      testsupport::ShowStatusBarWindow();
      display::FastWrite("old", 10, 1, 0x07);
      session::Session.DoorCursor = {40, 10};
      display::DoorWrite(std::string(text) + "x");
      // The clear goes out to an ASC caller as well, unlike the colour codes.
      EXPECT_EQ(Sent(), "\x1B[2Jx");
      EXPECT_EQ(Row(10, 1, 3), "   ");
      EXPECT_EQ(Row(3, 1, 1), "x");
      EXPECT_EQ(session::Session.DoorCursor.Column, 2);
      EXPECT_EQ(session::Session.DoorCursor.Row, 3);
      EXPECT_EQ(display::Output.ShownCount, 1);
    }
  }
}

TEST_F(DoorOutputTest, PlainWriteLineRules) {
  // LF leaves the door cursor alone; it is the CR below that returns it to column 1 and takes it
  // to the next row.
  display::PlainWrite("\n");
  EXPECT_EQ(session::Session.DoorCursor.Column, 1);
  EXPECT_EQ(session::Session.DoorCursor.Row, 1);
  display::PlainWrite("ab\r");
  EXPECT_EQ(session::Session.DoorCursor.Column, 1);
  EXPECT_EQ(session::Session.DoorCursor.Row, 2);
  EXPECT_EQ(platform::WhereY(), 1);  // a CR writes no line end to the console
  display::PlainWrite("\x01\x1B");   // control bytes are glyphs locally
  EXPECT_EQ(Row(2, 1, 2), "\x01\x1B");
}

TEST_F(DoorOutputTest, EightiethCharacterWrapsAndTheBottomRowScrolls) {
  session::Session.DoorCursor = {80, 5};
  platform::GotoXY(1, 5);
  display::PlainWrite("z");
  EXPECT_EQ(Row(5, 80, 1), "z");
  EXPECT_EQ(session::Session.DoorCursor.Column, 1);
  EXPECT_EQ(session::Session.DoorCursor.Row, 6);
  EXPECT_EQ(platform::WhereY(), 6);  // one line end to the console

  display::FastWrite("top", 1, 1, 0x07);
  // The y is drawn on row 25 and the wrap writes two line ends, each scrolling the window by one
  // row. The y ends on row 23, "top" leaves the screen, and the door cursor is held on row 25.
  session::Session.DoorCursor = {80, 25};
  platform::GotoXY(1, 25);
  display::PlainWrite("y");
  EXPECT_EQ(session::Session.DoorCursor.Column, 1);
  EXPECT_EQ(session::Session.DoorCursor.Row, 25);
  // Two line ends at the bottom: the window went up twice.
  EXPECT_EQ(Row(23, 80, 1), "y");
  EXPECT_EQ(Row(1, 1, 3), "   ");
}

TEST_F(DoorOutputTest, BackspaceExpandsForTheCallerOnly) {
  StartCapture();
  session::Session.DoorCursor = {4, 1};
  // One backspace takes three forms: the caller gets back, blank, back; the door cursor goes one
  // column left; the capture keeps the single byte.
  display::PlainWrite("\b");
  EXPECT_EQ(Sent(), "\b \b");
  EXPECT_EQ(session::Session.DoorCursor.Column, 3);
  // At column 1 there is nowhere to go back to, but the cell under the cursor is still blanked, so
  // the q disappears.
  session::Session.DoorCursor = {1, 2};
  display::FastWrite("q", 2, 1, 0x07);
  display::PlainWrite("\b");  // at column 1 the column stays
  EXPECT_EQ(session::Session.DoorCursor.Column, 1);
  EXPECT_EQ(Row(2, 1, 1), " ");
  EXPECT_EQ(Captured(), "\b\b");
}

TEST_F(DoorOutputTest, LocalSessionSendsNothingButCaptures) {
  session::Session.Door.SetLocalMode(true);
  StartCapture();
  display::DoorWriteLn("@X1Ehi@X0A");
  display::AnsiWrite("\x1B[0m!");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(Captured(), "\x1B[0;34;44m\x1B[1;33mhi\x1B[0m\x1B[1;32m\r\n\x1B[0m!");
  EXPECT_EQ(Row(1, 1, 2), "hi");
}

TEST_F(DoorOutputTest, CursorHiddenWhileDrawingAndShownAtTheDoorCursor) {
  // Static, so that the hook can reach them without a lambda capture; both are set again below
  // because statics keep their values when the test is repeated in one process.
  static bool shownAtPause;
  static int pauses;
  shownAtPause = false;
  pauses = 0;
  display::SetPausePromptHook([] {
    shownAtPause = !platform::CurrentCursor().Hidden();
    ++pauses;
  });
  // The literal is split after the pause byte because a following c would be read as a further hex
  // digit. The pause calls the hook in the middle of the write, when the cursor must already be
  // visible for the wait.
  display::DoorWrite(
      "ab\x01"
      "c");
  EXPECT_EQ(pauses, 1);
  EXPECT_TRUE(shownAtPause);
  EXPECT_EQ(Sent(), "abc");         // the pause byte is neither sent
  EXPECT_EQ(Row(1, 1, 4), "abc ");  // nor shown
  EXPECT_EQ(display::Output.ShownCount, 3);
  const platform::CursorState c = platform::CurrentCursor();
  EXPECT_FALSE(c.Hidden());
  EXPECT_EQ(c.startLine, 6);
  EXPECT_EQ(c.endLine, 7);
  EXPECT_EQ(c.row, 0);
  EXPECT_EQ(c.column, 3);
  display::CursorOff();
  display::DoorWrite("");
  EXPECT_FALSE(platform::CurrentCursor().Hidden());
}

TEST_F(DoorOutputTest, LineVariantsKeepAtMost255Characters) {
  StartCapture();
  session::Session.TerminalMode = "ASC";
  // The line end is added first and the whole cut to 255. 254 letters leave room for the CR alone;
  // 255 letters leave room for neither byte.
  display::DoorWriteLn(std::string(254, 'a'));
  display::AnsiWriteLn(std::string(255, 'b'));
  EXPECT_EQ(Captured(), std::string(254, 'a') + "\r" + std::string(255, 'b'));
}

TEST_F(DoorOutputTest, AnsiWriteSendsUnchangedAndTheDoorCursorFollows) {
  session::Session.TerminalMode = "ASC";  // not consulted
  testsupport::ShowStatusBarWindow();
  // Row 5 is a row of the window and lands on screen row 7. The door cursor counts screen rows, so
  // it ends at 7, and at column 12 after two glyphs from column 10.
  display::AnsiWrite("\x1B[5;10Hhi\x1B[1;31m");
  EXPECT_EQ(Sent(), "\x1B[5;10Hhi\x1B[1;31m");
  EXPECT_EQ(Row(7, 10, 2), "hi");
  EXPECT_EQ(session::Session.DoorCursor.Column, 12);
  EXPECT_EQ(session::Session.DoorCursor.Row, 7);
  EXPECT_EQ(platform::TextAttr(), 0x0C);
}

TEST_F(DoorOutputTest, EraseCharsOnBothScreens) {
  StartCapture();
  display::AnsiWrite("abc");
  ClearSent();
  display::EraseChars(2);
  // Erasing one character writes back, blank, back, and each back is again expanded to three bytes
  // for the caller. That makes seven bytes a character for the caller and three for the capture.
  EXPECT_EQ(Sent(), "\b \b \b \b\b \b \b \b");
  EXPECT_EQ(Row(1, 1, 3), "a  ");
  EXPECT_EQ(session::Session.DoorCursor.Column, 2);
  EXPECT_EQ(Captured(), "abc\b \b\b \b");
  platform::GotoXY(1, 1);
  display::EraseChars(1);  // at the window's edge: the blank, and back to column 1
  EXPECT_EQ(session::Session.DoorCursor.Column, 1);
}

TEST_F(DoorOutputTest, FullOutputBufferDrainsBeforeTheNextByte) {
  // The old line must be gone before the new one is built. In a plain assignment the new
  // constructor would run first, and then the old destructor would clear the session's port.
  line_.reset();
  line_ = std::make_unique<testsupport::CallerLine>(16);
  std::string text;
  for (int i = 0; i < 200; ++i) text.push_back(static_cast<char>('a' + i % 26));
  display::SendRemote(text);
  EXPECT_EQ(Sent(), text);
}

TEST_F(DoorOutputTest, AStuckLineCostsOneDrainWaitThenItsOutputIsDroppedAtOnce) {
  line_.reset();
  line_ = std::make_unique<testsupport::CallerLine>(16);
  line_->line().HoldTransmitter(true);
  const auto ticksFor = [](const std::string& text) {
    const uint32_t before = platform::ReadTickCount();
    display::SendRemote(text);
    return platform::ReadTickCount() - before;
  };
  // 16 bytes fill the buffer and two more the UART's registers. The next
  // one waits the whole 100 ticks; the line took nothing, so it and the
  // rest are dropped, at once, and counted.
  const uint32_t waited = ticksFor(std::string(40, 'x'));
  EXPECT_GE(waited, 100u);
  EXPECT_LE(waited, 102u);
  // 40 bytes less the 18 that found a place: 22 dropped after one wait, not after 22 waits.
  EXPECT_EQ(display::Output.RemoteDropped, 40u - 18u);
  EXPECT_EQ(ticksFor(std::string(1000, 'y')), 0u) << "still stuck: no more waiting";
  EXPECT_EQ(display::Output.RemoteDropped, 40u - 18u + 1000u);

  // The line moves again: what was queued goes out, new output is sent,
  // and a full buffer gets its wait once more before anything is dropped.
  line_->line().HoldTransmitter(false);
  display::SendRemote("zz");
  EXPECT_EQ(Sent(), std::string(18, 'x') + "zz");
  EXPECT_FALSE(display::Output.RemoteStuck);
  line_->line().HoldTransmitter(true);
  EXPECT_GE(ticksFor(std::string(40, 'w')), 100u);
  // The count goes on across the recovery: 22 + 1000 + 22 = 1044. The wait, however, is granted
  // anew once the line has moved.
  EXPECT_EQ(display::Output.RemoteDropped, 40u - 18u + 1000u + 40u - 18u);
  line_->line().HoldTransmitter(false);
  EXPECT_EQ(Sent(), std::string(18, 'x') + "zz" + std::string(18, 'w'));
}

TEST_F(DoorOutputTest, ALineThatTakesAnythingDuringTheWaitIsNotStuck) {
  line_.reset();
  line_ = std::make_unique<testsupport::CallerLine>(16);
  line_->line().HoldTransmitter(true);
  display::SendRemote(std::string(18, 'x'));  // buffer and registers full
  // Half way through the wait the line takes the two bytes in the UART's
  // registers and then nothing more: slow, not stuck.
  struct TakeTwoHalfWay : platform::HostEdge {
    platform::TestLine* line = nullptr;
    int64_t at = 0;
    bool done = false;
    int Fd() const override { return -1; }
    short PollEvents() const override { return 0; }
    int64_t WakeAtMicros() const override { return done ? NoWake : at; }
    void Pump() override {
      // The clock is checked here too, so that a pump before the time does nothing; done keeps the
      // release to a single one.
      if (!done && platform::CurrentClock().MonotonicMicros() >= at) {
        done = true;
        line->HoldTransmitter(false);
        line->HoldTransmitter(true);
      }
    }
  } takeTwo;
  takeTwo.line = &line_->line();
  takeTwo.at = platform::CurrentClock().MonotonicMicros() + 2'000'000;
  platform::AddHostEdge(&takeTwo);
  const uint32_t before = platform::ReadTickCount();
  display::SendRemote("y");
  // The wait is for an empty buffer, so it runs to its end here. What decides about dropping is
  // whether anything moved meanwhile: two bytes did, so y is queued.
  EXPECT_GE(platform::ReadTickCount() - before, 100u) << "the buffer never emptied";
  // The edge is a local object and must be taken out before it goes out of scope. The check above
  // is an EXPECT, which carries on, so this line is reached even when it fails.
  platform::RemoveHostEdge(&takeTwo);
  EXPECT_FALSE(display::Output.RemoteStuck);
  EXPECT_EQ(display::Output.RemoteDropped, 0u) << "'y' found room";
  line_->line().HoldTransmitter(false);
  EXPECT_EQ(Sent(), std::string(18, 'x') + "y");
}

TEST_F(DoorOutputTest, RandomTextKeepsTheDoorCursorOnTheScreen) {
  session::Session.Door.SetLocalMode(true);
  testsupport::ShowStatusBarWindow();
  session::Session.DoorCursor = {1, 3};
  std::mt19937 random(1994);
  // Weighted towards characters that begin or continue codes, tokens and sequences; about one
  // character in four is a random byte instead.
  const std::string alphabet = "@@@xX0123456789ABCDEFcls:ab \r\n\b\x01\x1B[;mHJK";
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 64, ' ');
    for (char& c : text) {
      c = random() % 4 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
    }
    if (round % 2 == 0) {
      display::DoorWrite(text);
    } else {
      display::AnsiWrite(text);
    }
    const session::DoorCursorPos& cursor = session::Session.DoorCursor;
    ASSERT_GE(cursor.Column, 1);
    ASSERT_LE(cursor.Column, 80);
    ASSERT_GE(cursor.Row, 1);
    ASSERT_LE(cursor.Row, 25);
    // The bar's rows stay out of reach of door output.
    ASSERT_GE(platform::CurrentCursor().row, 2) << round;
  }
}

TEST_F(DoorOutputTest, PlainTextInOneCallIsWhatItIsCharacterByCharacter) {
  // A run of plain characters goes out and is drawn as a whole; the caller,
  // the page, the console's cursor and the door's cursor must end as when
  // each character goes through PlainWrite on its own, from any place the door cursor
  // can be in, the row below the screen and the column past the last
  // included, and across wraps, the bottom row's scroll, CR, LF and BS.
  testsupport::ShowStatusBarWindow();
  std::mt19937 random(14);
  const std::string alphabet = "ab \r\n\b\xDB";
  struct State {
    std::string page, sent;
    session::DoorCursorPos door;
    platform::CursorState console;
    uint8_t shown;
  };
  const auto state = [this] {
    State st;
    for (uint32_t at = 0; at < 25 * 160; ++at) st.page.push_back(static_cast<char>(platform::PeekVideo(0xB800, at)));
    st.sent = Sent();
    st.door = session::Session.DoorCursor;
    st.console = platform::CurrentCursor();
    st.shown = display::Output.ShownCount;
    return st;
  };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::string text(1 + random() % 200, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    // With nothing after it an at sign starts no token, so it counts as plain text.
    if (round % 3 == 0) text.back() = '@';  // plain as the last character
    const uint8_t columns[] = {1, 2, 40, 79, 80, 81};
    const uint8_t rows[] = {3, 4, 24, 25, 26};
    const session::DoorCursorPos start{columns[random() % 6], rows[random() % 5]};
    platform::SetTextAttr(static_cast<uint8_t>(random()));
    platform::GotoXY(static_cast<uint8_t>(1 + random() % 80), static_cast<uint8_t>(1 + random() % 23));
    const State before = state();
    ClearSent();

    session::Session.DoorCursor = start;
    display::DoorWrite(text);
    const State whole = state();

    // Puts the page back, and the console's cursor after it, so that both passes start from the
    // same ground. The text attribute needs no restoring, since plain text does not change it.
    for (uint32_t at = 0; at < before.page.size(); ++at) {
      platform::PokeVideo(0xB800, at, static_cast<uint8_t>(before.page[at]));
    }
    platform::SetCursorPosition(before.console.row, before.console.column);
    ClearSent();
    // What DoorWrite does for plain text, one character at a time.
    session::Session.DoorCursor = start;
    display::CursorOff();
    for (char c : text) display::PlainWrite(std::string_view(&c, 1));
    display::SetCursorPos(session::Session.DoorCursor.Column, session::Session.DoorCursor.Row);
    display::CursorOn();
    const State apart = state();

    ASSERT_EQ(whole.sent, apart.sent);
    // Compared inside ASSERT_TRUE so that a difference does not print two pages of 4000 bytes.
    ASSERT_TRUE(whole.page == apart.page);
    ASSERT_EQ(whole.door.Column, apart.door.Column);
    ASSERT_EQ(whole.door.Row, apart.door.Row);
    ASSERT_EQ(whole.console.row, apart.console.row);
    ASSERT_EQ(whole.console.column, apart.console.column);
    ASSERT_EQ(whole.shown, static_cast<uint8_t>(text.size()));
  }
}

TEST_F(DoorOutputTest, WrapChatLine) {
  platform::ShortString line(std::string(74, 'x') + " " + "words");
  ASSERT_EQ(line.Length(), 80u);
  display::AnsiWrite(line.View());
  ClearSent();
  // The word after the last space is erased from the screen and handed back in line for the next
  // row; the five erasures are its five letters.
  EXPECT_TRUE(display::WrapChatLine(line));
  EXPECT_EQ(line, "words");
  std::string fiveErases;
  for (int i = 0; i < 5; ++i) fiveErases += "\b \b \b \b";
  EXPECT_EQ(Sent(), fiveErases);

  platform::ShortString noSpace(std::string(80, 'x'));
  // False comes back in two ways: a full line with no word to carry over is emptied, a short line
  // stays as it was. The caller has to look at the line itself to tell them apart.
  EXPECT_FALSE(display::WrapChatLine(noSpace));
  EXPECT_TRUE(noSpace.Empty());
  platform::ShortString endsInSpace(std::string(79, 'x') + " ");
  EXPECT_FALSE(display::WrapChatLine(endsInSpace));
  EXPECT_TRUE(endsInSpace.Empty());
  platform::ShortString shortLine("short line");
  EXPECT_FALSE(display::WrapChatLine(shortLine));
  EXPECT_EQ(shortLine, "short line");
}

}  // namespace
