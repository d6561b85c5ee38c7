// The text console over the page: window, cursor, writes, scrolling, the
// attribute and the keyboard buffer.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos/console.h"
#include "platform/host/key_decoder.h"
#include "platform/pc/clock.h"
#include "platform/pc/video.h"
#include "platform/pc/wait.h"

namespace {

class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::ResetVideo(platform::DefaultVideoConfig(platform::VideoAdapter::Vga));
    platform::ResetConsole();
  }
  static std::string Row(int row, int from = 0, int count = 80) {
    std::string s;
    for (int c = from; c < from + count; ++c) s.push_back(static_cast<char>(platform::DisplayedCell(row, c).ch));
    return s;
  }
};

TEST_F(ConsoleTest, WindowRelativeCursorIgnoresPositionsOutside) {
  platform::SetWindow(1, 3, 80, 25);
  EXPECT_EQ(platform::WhereX(), 1);
  EXPECT_EQ(platform::WhereY(), 1);
  EXPECT_EQ(platform::CurrentCursor().row, 2);
  platform::GotoXY(10, 23);
  EXPECT_EQ(platform::WhereY(), 23);
  platform::GotoXY(80, 24);  // row 26 of the screen: outside
  platform::GotoXY(81, 1);
  platform::GotoXY(0, 1);
  EXPECT_EQ(platform::WhereX(), 10);
  EXPECT_EQ(platform::WhereY(), 23);
  platform::SetWindow(1, 3, 80, 26);  // does not fit: ignored
  EXPECT_EQ(platform::GetWindow().bottom, 25);
}

TEST_F(ConsoleTest, WritesWrapAndScrollOnlyTheWindow) {
  platform::PokeVideo(platform::ColourSegment, 0, 'B');  // the bar's row stays
  platform::SetWindow(1, 3, 80, 25);
  platform::SetTextAttr(0x1E);
  platform::ConsoleWrite("gone");  // the window's top line scrolls away
  platform::GotoXY(1, 2);
  platform::ConsoleWrite("first");
  platform::GotoXY(80, 23);
  platform::ConsoleWrite("xy");  // x in the last cell, wraps, scrolls, y on the new line
  EXPECT_EQ(platform::WhereX(), 2);
  EXPECT_EQ(platform::WhereY(), 23);
  EXPECT_EQ(Row(23, 79, 1), "x");
  EXPECT_EQ(Row(24, 0, 1), "y");
  EXPECT_EQ(Row(2, 0, 5), "first");  // scrolled up to the window's top line
  EXPECT_EQ(Row(0, 0, 1), "B");
  EXPECT_EQ(platform::DisplayedCell(24, 1).attr, 0x1E);  // blank line in the current attribute
}

TEST_F(ConsoleTest, ControlCharacters) {
  platform::ConsoleWrite("abc\bX");
  EXPECT_EQ(Row(0, 0, 3), "abX");
  platform::ConsoleWrite("\r\b");  // BS at the first column stays
  EXPECT_EQ(platform::WhereX(), 1);
  platform::ConsoleWrite("\n");  // LF keeps the column
  platform::GotoXY(5, 2);
  platform::ConsoleWrite("\n");
  EXPECT_EQ(platform::WhereX(), 5);
  EXPECT_EQ(platform::WhereY(), 3);
  const uint64_t bells = platform::BellCount();
  platform::ConsoleWrite("\a");
  EXPECT_EQ(platform::BellCount(), bells + 1);
  EXPECT_EQ(platform::WhereX(), 5);
  platform::ConsoleWrite("\x01\x0C");  // other control bytes are glyphs
  EXPECT_EQ(platform::DisplayedCell(2, 4).ch, 0x01);
  EXPECT_EQ(platform::DisplayedCell(2, 5).ch, 0x0C);
}

TEST_F(ConsoleTest, ClearWindowAndLineUseTheAttribute) {
  platform::ConsoleWrite("0123456789");
  platform::SetWindow(3, 1, 8, 2);
  platform::SetTextAttr(0x47);
  platform::GotoXY(3, 1);
  platform::ClrEol();
  EXPECT_EQ(Row(0, 0, 10), "0123    89");
  EXPECT_EQ(platform::DisplayedCell(0, 7).attr, 0x47);
  EXPECT_EQ(platform::WhereX(), 3);
  platform::ClrScr();
  EXPECT_EQ(Row(0, 0, 10), "01      89");
  EXPECT_EQ(platform::CurrentCursor().column, 2);
}

TEST_F(ConsoleTest, LineEndAtTheBottomScrolls) {
  for (int i = 0; i < 26; ++i) platform::ConsoleWriteLn(std::string(1, static_cast<char>('A' + i)));
  EXPECT_EQ(Row(0, 0, 1), "C");
  EXPECT_EQ(Row(23, 0, 1), "Z");
  EXPECT_EQ(Row(24, 0, 1), " ");
  EXPECT_EQ(platform::WhereY(), 25);
}

TEST_F(ConsoleTest, ScrollMovesTheWindowsCellsAndNothingBesideThem) {
  // Every cell of the page distinct, then a line end on the window's last
  // line: the page must be what moving the window's cells one by one gives.
  struct Case {
    const char* name;
    platform::ConsoleWindow window;
  };
  const Case cases[] = {
      {"whole screen", {1, 1, 80, 25}},
      {"below the status bar", {1, 3, 80, 25}},
      {"columns in the middle", {11, 5, 70, 20}},
      {"one column", {40, 2, 40, 24}},
      {"one row", {1, 12, 80, 12}},
      {"right edge", {41, 1, 80, 25}},
  };
  const auto cellAt = [](int row, int column) {
    return platform::Cell{static_cast<uint8_t>('!' + (row * 7 + column) % 90), static_cast<uint8_t>(row * 3 + column)};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (int row = 0; row < 25; ++row) {
      for (int column = 0; column < 80; ++column) {
        const platform::Cell cell = cellAt(row, column);
        const auto offset = static_cast<uint32_t>(row * 80 + column) * 2;
        platform::PokeVideo(platform::ColourSegment, offset, cell.ch);
        platform::PokeVideo(platform::ColourSegment, offset + 1, cell.attr);
      }
    }
    const platform::ConsoleWindow& w = c.window;
    platform::SetWindow(w.left, w.top, w.right, w.bottom);
    platform::SetTextAttr(0x5A);
    platform::GotoXY(1, static_cast<uint8_t>(w.bottom - w.top + 1));
    platform::ConsoleWrite("\n");
    int wrong = 0;
    for (int row = 0; row < 25; ++row) {
      for (int column = 0; column < 80; ++column) {
        const bool inside = row >= w.top - 1 && row < w.bottom && column >= w.left - 1 && column < w.right;
        platform::Cell want = cellAt(row, column);
        if (inside) want = row == w.bottom - 1 ? platform::Cell{' ', 0x5A} : cellAt(row + 1, column);
        if (platform::DisplayedCell(row, column) != want && ++wrong <= 3) {
          ADD_FAILURE() << "cell at row " << row << ", column " << column;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(ConsoleTest, ExtendedKeysArriveAsZeroThenScan) {
  platform::PushKey(platform::AsciiKeystroke('a'));
  platform::PushKey(platform::Keystroke(platform::scan::F1, 0));
  ASSERT_TRUE(platform::KeyPressed());
  EXPECT_EQ(platform::ReadKey(), 'a');
  EXPECT_EQ(platform::ReadKey(), 0);
  EXPECT_TRUE(platform::KeyPressed());
  EXPECT_EQ(platform::ReadKey(), static_cast<char>(platform::scan::F1));
  EXPECT_FALSE(platform::KeyPressed());
}

TEST_F(ConsoleTest, FullKeyBufferDropsKeys) {
  for (int i = 0; i < platform::KeyBufferSize + 3; ++i) platform::PushKey(platform::AsciiKeystroke('a' + i % 26));
  int read = 0;
  while (platform::KeyPressed()) {
    EXPECT_EQ(platform::ReadKey(), 'a' + read % 26);
    ++read;
  }
  EXPECT_EQ(read, platform::KeyBufferSize);
}

TEST_F(ConsoleTest, KeyPollingLoopGivesTheHostTime) {
  platform::ManualClock clock;
  platform::SetClock(&clock);
  const int64_t start = clock.MonotonicMicros();
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(platform::KeyPressed());
  EXPECT_EQ(clock.MonotonicMicros(), start);  // a few polls cost nothing
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(platform::KeyPressed());
  EXPECT_GE(clock.MonotonicMicros() - start, 100 * 1000);  // then each one waits
  platform::ConsoleWrite("x");                             // drawing in between: busy, not idle
  const int64_t busy = clock.MonotonicMicros();
  EXPECT_FALSE(platform::KeyPressed());
  EXPECT_EQ(clock.MonotonicMicros(), busy);
  platform::PushKey(platform::AsciiKeystroke('k'));
  EXPECT_TRUE(platform::KeyPressed());
  platform::SetClock(nullptr);
}

TEST_F(ConsoleTest, APollingLoopThatWaitsOnItsOwnIsNotMadeToWaitMore) {
  // The door's key loops sleep until their next time check between polls;
  // a key test of theirs must not add a wait (and a wake-up) of its own.
  platform::ManualClock clock;
  platform::SetClock(&clock);
  const int64_t start = clock.MonotonicMicros();
  constexpr int64_t OwnWait = 50'000;
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(platform::KeyPressed());
    EXPECT_FALSE(platform::KeyPressed());
    platform::IdleWait(OwnWait);
  }
  EXPECT_EQ(clock.MonotonicMicros() - start, 100 * OwnWait) << "only the loop's own waits";
  platform::SetClock(nullptr);
}

TEST_F(ConsoleTest, APollingLoopWhoseWaitsTakeNoTimeStillGivesTheHostTime) {
  // A wait of no time is no wait: the loop spins and its key tests back off.
  platform::ManualClock clock;
  platform::SetClock(&clock);
  const int64_t start = clock.MonotonicMicros();
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(platform::KeyPressed());
    platform::IdleWait(0);
  }
  EXPECT_GE(clock.MonotonicMicros() - start, 90 * 1000);
  platform::SetClock(nullptr);
}

}  // namespace
