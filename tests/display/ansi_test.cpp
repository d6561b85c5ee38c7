// The local ANSI interpreter's executor, command by command, against the
// console it draws on; then the whole interpreter, bytes to the screen.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "display/ansi.h"
#include "platform/dos/console.h"
#include "platform/pc/video.h"
#include "session/session.h"
#include "tests/support/local_screen.h"

namespace {

using display::AnsiCommand;
using Kind = display::AnsiCommandKind;

AnsiCommand Command(Kind kind, uint8_t count = 0) {
  AnsiCommand c;
  c.Kind = kind;
  c.Count = count;
  return c;
}
AnsiCommand Position(uint8_t column, uint8_t row) {
  AnsiCommand c = Command(Kind::CursorPosition);
  c.Column = column;
  c.Row = row;
  return c;
}
AnsiCommand Attributes(std::initializer_list<uint8_t> values) {
  AnsiCommand c = Command(Kind::SetAttributes);
  for (uint8_t v : values) c.Values[c.ValueCount++] = v;
  return c;
}
AnsiCommand Glyph(char ch) {
  AnsiCommand c = Command(Kind::Glyph);
  c.Glyph = ch;
  return c;
}

// The console, the session and the interpreter's state are shared by the whole process, and the
// tests leave them changed. There is no TearDown, so a known starting state has to come from
// SetUp.
class AnsiTest : public testing::Test {
 protected:
  void SetUp() override { testsupport::StartLocalScreen(); }
  // The status bar shown: the window starts at row 3, 23 rows high.
  static void WithStatusBar() { testsupport::ShowStatusBarWindow(); }
  // The half-read sequence lives in display::Ansi, not here, so text split over two calls is read
  // as one stream.
  static void Feed(std::string_view text) {
    for (char c : text) display::LocalAnsiChar(c);
  }
  // Row and column count from 0 on the full screen, while GotoXY counts from 1 inside the window.
  // With the status bar shown, window row 5 is the seventh screen row, so it is read as row 6
  // here.
  static std::string Row(int row, int from, int count) {
    std::string s;
    for (int c = from; c < from + count; ++c) s.push_back(static_cast<char>(platform::DisplayedCell(row, c).ch));
    return s;
  }
};

TEST_F(AnsiTest, AttributesApplyInTurn) {
  struct Case {
    const char* name;
    uint8_t before;
    AnsiCommand command;
    uint8_t after;
  };
  // The attribute byte holds blink, three bits of background, intensity and three bits of
  // foreground. ANSI counts red as 1 and blue as 4, the attribute the other way round, so 43 gives
  // background 6 and 34 gives foreground 1. Reverse on 0x1E drops the intensity, leaving
  // foreground 6, and swaps it with background 1: 0x61. A second reverse gives 0x16, as the
  // dropped bit does not come back.
  const Case cases[] = {
      {"reset", 0x1E, Attributes({0}), 0x07},
      {"reset, bold, red", 0x1E, Attributes({0, 1, 31}), 0x0C},
      {"bold keeps blink and colours", 0x87, Attributes({1}), 0x8F},
      {"reverse drops intensity and swaps", 0x1E, Attributes({7}), 0x61},
      {"reverse keeps blink", 0x9E, Attributes({7}), 0xE1},
      {"reverse twice: the intensity stays off", 0x1E, Attributes({7, 7}), 0x16},
      {"background brown", 0x07, Attributes({43}), 0x67},
      {"background light grey", 0x07, Attributes({47}), 0x77},
      {"background keeps blink and foreground", 0x8F, Attributes({41}), 0xCF},
      {"blink", 0x07, Attributes({5}), 0x87},
      {"foreground keeps intensity", 0x0F, Attributes({34}), 0x09},
      {"foreground black", 0x0F, Attributes({30}), 0x08},
      {"unknown values", 0x07, Attributes({4, 38, 99}), 0x07},
      {"2 is no attribute", 0x07, Attributes({2}), 0x07},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SetTextAttr(c.before);
    display::ExecuteAnsiCommand(c.command);
    EXPECT_EQ(platform::TextAttr(), c.after);
  }
}

TEST_F(AnsiTest, NoLocalColourIgnoresAttributes) {
  session::Session.Config.SetNoLocalColour(1);
  platform::SetTextAttr(0x07);
  display::ExecuteAnsiCommand(Attributes({1, 33}));
  EXPECT_EQ(platform::TextAttr(), 0x07);
  Feed("\x1B[1;33mx");
  EXPECT_EQ(platform::TextAttr(), 0x07);
  // The x is the first character on the screen, so the colour sequence was still read as one and
  // not drawn.
  EXPECT_EQ(Row(0, 0, 2), "x ");
}

TEST_F(AnsiTest, ClearWindowAndTheDoorCursor) {
  WithStatusBar();
  struct Case {
    const char* name;
    AnsiCommand command;
    bool clears;
  };
  const Case cases[] = {
      {"clear", Command(Kind::ClearWindow, 1), true},
      {"clear twice", Command(Kind::ClearWindow, 2), true},
      {"erase line leaves the door cursor", Command(Kind::EraseLine), false},
      {"a position leaves the door cursor", Position(1, 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SetTextAttr(0x1E);
    platform::GotoXY(5, 5);
    platform::ConsoleWrite("text");
    // A second attribute, set after the text was written, tells cells filled by the clear (0x47)
    // from cells left alone (0x1E).
    platform::SetTextAttr(0x47);
    session::Session.DoorCursor = {40, 20};
    const platform::Cell bar = platform::DisplayedCell(0, 0);
    display::ExecuteAnsiCommand(c.command);
    // The bar's rows lie outside the window: nothing there changes.
    EXPECT_EQ(platform::DisplayedCell(0, 0).ch, bar.ch);
    EXPECT_EQ(platform::DisplayedCell(0, 0).attr, bar.attr);
    if (c.clears) {
      EXPECT_EQ(Row(6, 4, 4), "    ");
      EXPECT_EQ(platform::DisplayedCell(6, 4).attr, 0x47);
      // The door cursor counts screen rows and goes to 3, the first below the bar; the console's
      // cursor counts window rows, where the same place is 1.
      EXPECT_EQ(session::Session.DoorCursor.Column, 1);
      EXPECT_EQ(session::Session.DoorCursor.Row, 3);
      EXPECT_EQ(platform::WhereX(), 1);
      EXPECT_EQ(platform::WhereY(), 1);
    } else {
      // The write left the cursor in column 9, just behind the text, so erase line starts there
      // and the text stays.
      EXPECT_EQ(Row(6, 4, 4), "text");
      EXPECT_EQ(session::Session.DoorCursor.Column, 40);
      EXPECT_EQ(session::Session.DoorCursor.Row, 20);
    }
  }
  session::Session.Door.SetStatusBarOn(false);
  platform::SetWindow(1, 1, 80, 25);
  display::ExecuteAnsiCommand(Command(Kind::ClearWindow, 1));
  EXPECT_EQ(session::Session.DoorCursor.Row, 1);
}

TEST_F(AnsiTest, CursorMovesStayOnTheScreenOrDoNotHappen) {
  WithStatusBar();
  struct Case {
    const char* name;
    uint8_t fromX, fromY;
    AnsiCommand command;
    uint8_t toX, toY;
  };
  // Two limits act one after the other: the target is held within 80 columns and 25 rows, then the
  // console ignores one outside its window. Down 9 from row 20 gives 29, held at 25, which is
  // beyond the 23 window rows, so the cursor stays at 20 and does not stop at 23.
  const Case cases[] = {
      {"position", 1, 1, Position(20, 10), 20, 10},
      {"row 25 lies outside the 23-row window: stays", 9, 9, Position(80, 25), 9, 9},
      {"last row of the window", 9, 9, Position(80, 23), 80, 23},
      {"right clamps at 80", 78, 4, Command(Kind::CursorRight, 5), 80, 4},
      {"right 255 from the first column", 1, 4, Command(Kind::CursorRight, 255), 80, 4},
      {"up", 7, 10, Command(Kind::CursorUp, 3), 7, 7},
      {"up clamps at 1", 7, 3, Command(Kind::CursorUp, 10), 7, 1},
      {"down", 7, 3, Command(Kind::CursorDown, 1), 7, 4},
      {"down clamps at 25: outside the window, stays", 7, 20, Command(Kind::CursorDown, 9), 7, 20},
      {"down to the window's last row", 7, 20, Command(Kind::CursorDown, 3), 7, 23},
      // Held at 25 before it reaches the console: 275 as a byte would be row 19.
      {"down 255 is held at 25: outside the window, stays", 7, 20, Command(Kind::CursorDown, 255), 7, 20},
      {"right 255 from column 78 is held at 80", 78, 4, Command(Kind::CursorRight, 255), 80, 4},
      {"left", 7, 3, Command(Kind::CursorLeft, 3), 4, 3},
      {"left clamps at 1", 7, 3, Command(Kind::CursorLeft, 30), 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::GotoXY(c.fromX, c.fromY);
    display::ExecuteAnsiCommand(c.command);
    EXPECT_EQ(platform::WhereX(), c.toX);
    EXPECT_EQ(platform::WhereY(), c.toY);
  }
}

TEST_F(AnsiTest, SaveAndRestore) {
  platform::GotoXY(30, 10);
  display::ExecuteAnsiCommand(Command(Kind::RestoreCursor));  // nothing saved yet: stays
  EXPECT_EQ(platform::WhereX(), 30);
  EXPECT_EQ(platform::WhereY(), 10);
  display::ExecuteAnsiCommand(Command(Kind::SaveCursor));
  display::ExecuteAnsiCommand(Position(1, 1));
  display::ExecuteAnsiCommand(Command(Kind::RestoreCursor));
  EXPECT_EQ(platform::WhereX(), 30);
  EXPECT_EQ(platform::WhereY(), 10);
}

TEST_F(AnsiTest, EraseLineInTheCurrentAttribute) {
  platform::ConsoleWrite("0123456789");
  platform::GotoXY(4, 1);
  platform::SetTextAttr(0x47);
  display::ExecuteAnsiCommand(Command(Kind::EraseLine));
  // The cursor stood on column 4, so erasing takes that column and the rest of the line; columns 1
  // to 3 keep their text.
  EXPECT_EQ(Row(0, 0, 10), "012       ");
  EXPECT_EQ(platform::DisplayedCell(0, 79).attr, 0x47);
  EXPECT_EQ(platform::WhereX(), 4);
}

TEST_F(AnsiTest, GlyphsGoThroughTheConsole) {
  platform::SetTextAttr(0x1E);
  // After "ab" the CR goes back to column 1, where c replaces a. LF goes down and keeps the
  // column, so the last glyph lands on row 2, column 2 and the cursor ends in column 3.
  for (char c : std::string_view("ab\rc\n\xDB")) display::ExecuteAnsiCommand(Glyph(c));
  EXPECT_EQ(Row(0, 0, 2), "cb");
  EXPECT_EQ(platform::DisplayedCell(1, 1).ch, 0xDB);
  EXPECT_EQ(platform::DisplayedCell(1, 1).attr, 0x1E);
  EXPECT_EQ(platform::WhereX(), 3);
  EXPECT_EQ(platform::WhereY(), 2);
}

// From here on the bytes go through LocalAnsiChar, the interpreter's entry.

TEST_F(AnsiTest, BytesReachTheScreen) {
  WithStatusBar();
  platform::SetTextAttr(0x07);
  session::Session.DoorCursor = {40, 20};
  // The clear removes "junk". Position 5;10 is window row 5, so "hi" starts at screen row 7,
  // column 10; moving left by 2 puts x over the h. Bold makes 0x07 into 0x0F and 31 turns the
  // foreground red, giving 0x0C.
  Feed("junk\x1B[2J\x1B[5;10H\x1B[1;31mhi\x1B[2Dx");
  EXPECT_EQ(Row(6, 9, 2), "xi");
  EXPECT_EQ(platform::DisplayedCell(6, 9).attr, 0x0C);
  EXPECT_EQ(Row(2, 0, 4), "    ");
  // These are the values the clear set. The later position and glyphs moved just the console's
  // cursor, so code that feeds the interpreter has to bring the door cursor up to date itself.
  EXPECT_EQ(session::Session.DoorCursor.Column, 1);
  EXPECT_EQ(session::Session.DoorCursor.Row, 3);
}

TEST_F(AnsiTest, DroppedAndUnknownCharacters) {
  Feed("\x1B[?7h");  // "?" ends the sequence and is dropped; "7h" is text
  EXPECT_EQ(Row(0, 0, 3), "7h ");
  Feed(
      "\x1B"
      "c");         // ESC and c both dropped
  Feed("\x1B[5z");  // unknown final: dropped
  EXPECT_EQ(Row(0, 0, 3), "7h ");
  EXPECT_EQ(platform::WhereX(), 3);
}

TEST_F(AnsiTest, SequenceSplitAcrossCallsCompletes) {
  platform::SetTextAttr(0x07);
  // This call ends inside the parameters. The bold read here takes effect together with the 34 of
  // the second call: 0x07 becomes 0x0F, then 0x09.
  Feed("\x1B[1;");
  EXPECT_EQ(display::Ansi.Parser.AnsiParserState, display::AnsiState::Collecting);
  Feed("34m");
  EXPECT_EQ(platform::TextAttr(), 0x09);
  EXPECT_EQ(display::Ansi.Parser.AnsiParserState, display::AnsiState::Idle);
}

TEST_F(AnsiTest, ResetBringsBackProgramStart) {
  Feed("\x1B[s\x1B[1;3");
  display::ResetAnsiInterpreter();
  EXPECT_EQ(display::Ansi.Parser.AnsiParserState, display::AnsiState::Idle);
  EXPECT_EQ(display::Ansi.Parser.AnsiParams.Length, 0);
  EXPECT_EQ(display::Ansi.SavedColumn, 0);
  EXPECT_EQ(display::Ansi.SavedRow, 0);
}

}  // namespace
