// The local ANSI interpreter: states, commands, parameters and the door
// cursor after clears.
#include <gtest/gtest.h>

#include <string>

#include "display/ansi.h"
#include "door/session.h"
#include "platform/console.h"
#include "platform/video.h"

namespace {

class AnsiTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::ResetVideo(platform::DefaultVideoConfig(platform::VideoAdapter::Vga));
    platform::ResetConsole();
    door::ResetSession();
    display::ResetAnsiInterpreter();
  }
  // The status bar shown: the window starts at row 3, 23 rows high.
  static void WithStatusBar() {
    door::Session.Door.SetStatusBarOn(true);
    platform::SetWindow(1, 3, 80, 25);
  }
  static void Feed(std::string_view text) {
    for (char c : text) display::LocalAnsiChar(c);
  }
  static std::string Row(int row, int from, int count) {
    std::string s;
    for (int c = from; c < from + count; ++c) s.push_back(static_cast<char>(platform::DisplayedCell(row, c).ch));
    return s;
  }
};

TEST_F(AnsiTest, AttributeCommands) {
  struct Case {
    const char* name;
    uint8_t before;
    std::string sequence;
    uint8_t after;
  };
  const Case cases[] = {
      {"no parameters: nothing", 0x1E, "\x1B[m", 0x1E},
      {"reset", 0x1E, "\x1B[0m", 0x07},
      {"reset, bold, red", 0x1E, "\x1B[0;1;31m", 0x0C},
      {"reverse drops intensity and swaps", 0x1E, "\x1B[7m", 0x61},
      {"reverse keeps blink", 0x9E, "\x1B[7m", 0xE1},
      {"background brown", 0x07, "\x1B[43m", 0x67},
      {"background light grey", 0x07, "\x1B[47m", 0x77},
      {"blink", 0x07, "\x1B[5m", 0x87},
      {"foreground keeps intensity", 0x0F, "\x1B[34m", 0x09},
      {"unknown values", 0x07, "\x1B[4;38;99m", 0x07},
      {"258 acts as 2: no effect", 0x07, "\x1B[258m", 0x07},
      {"286 acts as 30", 0x0F, "\x1B[286m", 0x08},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SetTextAttr(c.before);
    Feed(c.sequence);
    EXPECT_EQ(platform::TextAttr(), c.after);
    EXPECT_EQ(display::Ansi.AnsiParserState, display::AnsiIdle);
  }
}

TEST_F(AnsiTest, NoLocalColourIgnoresAttributes) {
  door::Session.Config.SetNoLocalColour(1);
  platform::SetTextAttr(0x07);
  Feed("\x1B[1;33mx");
  EXPECT_EQ(platform::TextAttr(), 0x07);
  EXPECT_EQ(Row(0, 0, 2), "x ");
}

TEST_F(AnsiTest, ClearCommandsAndTheDoorCursor) {
  WithStatusBar();
  struct Case {
    const char* name;
    std::string sequence;
    bool clears;
  };
  const Case cases[] = {
      {"ESC [ 2 J", "\x1B[2J", true},       {"FF", "\x0C", true},
      {"ESC [ J", "\x1B[J", false},         {"ESC [ 0 J", "\x1B[0J", false},
      {"ESC [ 1 ; 2 J", "\x1B[1;2J", true}, {"258 is not 2 for J", "\x1B[258J", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::GotoXY(5, 5);
    platform::ConsoleWrite("text");
    door::Session.DoorCursor = {40, 20};
    Feed(c.sequence);
    EXPECT_EQ(Row(6, 4, 4) == "text", !c.clears);
    if (c.clears) {
      EXPECT_EQ(door::Session.DoorCursor.Column, 1);
      EXPECT_EQ(door::Session.DoorCursor.Row, 3);
      EXPECT_EQ(platform::WhereX(), 1);
      EXPECT_EQ(platform::WhereY(), 1);
    } else {
      EXPECT_EQ(door::Session.DoorCursor.Column, 40);
    }
  }
  door::Session.Door.SetStatusBarOn(false);
  Feed("\x0C");
  EXPECT_EQ(door::Session.DoorCursor.Row, 1);
}

TEST_F(AnsiTest, CursorMovement) {
  WithStatusBar();
  struct Case {
    const char* name;
    uint8_t fromX, fromY;
    std::string sequence;
    uint8_t toX, toY;
  };
  const Case cases[] = {
      {"home", 9, 9, "\x1B[H", 1, 1},
      {"home with empty params", 9, 9, "\x1B[;H", 1, 1},
      {"f positions too", 9, 9, "\x1B[4;7f", 7, 4},
      {"position", 1, 1, "\x1B[10;20H", 20, 10},
      {"beyond the 23-row window stays", 9, 9, "\x1B[99;99H", 9, 9},
      {"row 23, column clamped to 80", 9, 9, "\x1B[23;99H", 80, 23},
      {"right clamps at 80", 78, 4, "\x1B[5C", 80, 4},
      {"up clamps at 1", 7, 3, "\x1B[10A", 7, 1},
      {"up one without parameter", 7, 3, "\x1B[A", 7, 2},
      {"down 0 is 1", 7, 3, "\x1B[0B", 7, 4},
      {"down clamps at 25: outside the window, stays", 7, 20, "\x1B[9B", 7, 20},
      {"left", 7, 3, "\x1B[3D", 4, 3},
      {"left clamps at 1", 7, 3, "\x1B[30D", 1, 3},
      {"258 acts as 2", 7, 3, "\x1B[258C", 9, 3},
      {"only the first parameter counts", 7, 3, "\x1B[2;9C", 9, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::GotoXY(c.fromX, c.fromY);
    Feed(c.sequence);
    EXPECT_EQ(platform::WhereX(), c.toX);
    EXPECT_EQ(platform::WhereY(), c.toY);
  }
}

TEST_F(AnsiTest, SaveAndRestore) {
  platform::GotoXY(30, 10);
  Feed("\x1B[u");  // nothing saved yet: stays
  EXPECT_EQ(platform::WhereX(), 30);
  Feed("\x1B[s\x1B[1;1H\x1B[u");
  EXPECT_EQ(platform::WhereX(), 30);
  EXPECT_EQ(platform::WhereY(), 10);
}

TEST_F(AnsiTest, EraseLineInTheCurrentAttribute) {
  platform::ConsoleWrite("0123456789");
  platform::GotoXY(4, 1);
  platform::SetTextAttr(0x47);
  Feed("\x1B[1K");
  EXPECT_EQ(Row(0, 0, 10), "012       ");
  EXPECT_EQ(platform::DisplayedCell(0, 79).attr, 0x47);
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
  Feed("\x1B[1;");
  EXPECT_EQ(display::Ansi.AnsiParserState, display::AnsiCollecting);
  Feed("34m");
  EXPECT_EQ(platform::TextAttr(), 0x09);
}

TEST_F(AnsiTest, ParametersBeyondTenAreDropped) {
  Feed("\x1B[1;1;1;1;1;");
  Feed("12345");  // only "1" fits as the tenth character
  EXPECT_EQ(display::Ansi.AnsiParams.Length, display::AnsiParamsCapacity);
  Feed("m");
  EXPECT_EQ(display::Ansi.AnsiParams.Length, 0);
  EXPECT_EQ(platform::TextAttr(), 0x0F);
}

TEST_F(AnsiTest, NextAnsiParamTakesNumbersOffTheFront) {
  auto set = [](std::string_view text) {
    display::Ansi.AnsiParams.Length = static_cast<uint8_t>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) display::Ansi.AnsiParams.Chars[i] = text[i];
  };
  set("12;;7");
  EXPECT_EQ(display::NextAnsiParam(), 12);
  EXPECT_EQ(display::NextAnsiParam(), 0);
  EXPECT_EQ(display::NextAnsiParam(), 7);
  EXPECT_EQ(display::Ansi.AnsiParams.Length, 0);
  EXPECT_EQ(display::NextAnsiParam(), 0);
  // Ten digits are more than 32 bits hold; the value wraps and nothing
  // past the ten characters is read.
  set("9999999999");
  EXPECT_EQ(display::NextAnsiParam(), static_cast<uint16_t>(9999999999ULL % 65536));
  set("65538;");
  EXPECT_EQ(display::NextAnsiParam(), 2);
  EXPECT_EQ(display::Ansi.AnsiParams.Length, 0);
}

}  // namespace
