// The status bar: items, columns, colours and the partial redraws.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "door/status_bar.h"
#include "platform/dos/heap.h"
#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/pc/video.h"
#include "session/session.h"

namespace {

// Reads the characters straight from text memory, rows and columns counted from 1. A cell is two
// bytes, the character first, and a row is 160, so row 2, column 3 is at 160 + 4 = 164. Nothing is
// clipped: a count running past column 80 goes on into the next row.
std::string BarText(int row, int column, int count) {
  std::string s;
  for (int c = column; c < column + count; ++c) {
    s.push_back(static_cast<char>(
        platform::PeekVideo(platform::ColourSegment, static_cast<uint32_t>((row - 1) * 160 + (c - 1) * 2))));
  }
  return s;
}
// The attribute is the byte after the character: background times 16 plus foreground, with bit 7
// for blinking.
uint8_t BarAttr(int row, int column) {
  return platform::PeekVideo(platform::ColourSegment, static_cast<uint32_t>((row - 1) * 160 + (column - 1) * 2 + 1));
}

class StatusBarTest : public testing::Test {
 protected:
  void SetUp() override {
    // The clock stands still unless a test moves it, so no session time passes while a bar is
    // drawn.
    platform::SetClock(&clock_);
    // A monochrome adapter shows the other page; the bar still goes to
    // the colour page.
    platform::ResetVideo(platform::DefaultVideoConfig(platform::VideoAdapter::Vga));
    // The bar shows thousands of bytes, not units of 1024: 580123 appears as 580kb, where 1024
    // would give 566.
    platform::ResetHeap(580123);
    session::ResetSession();
    session::SessionState& s = session::Session;
    s.Config.SetBarForeground(15);
    s.Config.SetBarBackground(1);
    s.Config.SetPageForeground(14);
    s.Door.SetUserName("JOHN CALLER");
    s.Door.SetLocation("SPRINGFIELD");
    s.Door.SetSecurityLevel(110);
    s.Door.SetConferenceAccess("abc");
    s.Door.SetUploadTotal(12345.6);
    s.Door.SetUploadCount(7);
    s.Door.SetDownloadTotal(-2.5);
    s.Door.SetDownloadCount(3);
    s.Door.SetTimeLeft(3599);
    s.TerminalMode = "ANS";
    // The session starts at the present tick, so nothing is taken off the 3599 seconds and the bar
    // shows 59 whole minutes.
    s.SessionStartTick = platform::ReadTickCount();
  }
  void TearDown() override {
    // The platform holds a pointer to a member of this fixture and must let go of it before the
    // fixture is destroyed.
    platform::SetClock(nullptr);
    platform::ResetHeap();
  }
  platform::ManualClock clock_{platform::LocalDateTime{1994, 6, 1, 3, 12, 0, 0, 0}};
};

// Both sides pad with spaces and both cut at the right end, so RightJustify too keeps the first
// characters: "123456kb" in 5 columns gives "12345". Widths above 50 count as 50.
TEST(Justify, WidthsAndTheCapAtFifty) {
  EXPECT_EQ(door::LeftJustify("abc", 5), "abc  ");
  EXPECT_EQ(door::LeftJustify("abcdef", 3), "abc");
  EXPECT_EQ(door::LeftJustify("x", 80).size(), 50u);
  EXPECT_EQ(door::RightJustify("99kb", 5), " 99kb");
  EXPECT_EQ(door::RightJustify("123456kb", 5), "12345");
  EXPECT_EQ(door::RightJustify("", 60), std::string(50, ' '));
  EXPECT_EQ(door::WholeNumberText(12345.6), "12346");
  // Halves go away from zero, so -2.5 gives -3 and not -2.
  EXPECT_EQ(door::WholeNumberText(-2.5), "-3");
  EXPECT_EQ(door::WholeNumberText(0.4), "0");
  EXPECT_EQ(door::WholeNumberText(-0.4), "0");
}

// The bar's own rounding against the C library's, bit for bit (so the sign
// of a zero counts), at the values where rounding goes wrong: just below a
// half, halves, the last doubles with a fraction, and the whole ones past
// them.
TEST(Justify, RoundingMatchesTheCLibraryBitForBit) {
  // From 2^52 on, neighbouring doubles are at least 1 apart, so 2^52 - 0.5 is the last with a
  // fraction. Adding 0.5 and cutting fails at both ends: 0.49999999999999994 + 0.5 comes out as 1,
  // and 2^52 + 1 would move up to 2^52 + 2.
  constexpr double TwoTo52 = 4503599627370496.0;
  const double cases[] = {
      0.0,
      -0.0,
      0.49999999999999994,
      -0.49999999999999994,
      0.5,
      -0.5,
      0.5000000000000001,
      1.4999999999999998,
      1.5,
      2.5,
      -2.5,
      3.5,
      -0.4,
      12345.6,
      -12345.5,
      2147483647.5,
      -2147483648.5,
      TwoTo52 - 0.5,
      -(TwoTo52 - 0.5),
      TwoTo52 - 1.5,
      TwoTo52,
      TwoTo52 + 1.0,
      2.0 * TwoTo52 + 2.0,
      1e300,
      -1e300,
      std::numeric_limits<double>::denorm_min(),
      -std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::min(),
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::lowest(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
  };
  for (const double value : cases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << value);
    // Compared as bits because == holds 0.0 and -0.0 equal, while -0.4 has to give -0.0.
    EXPECT_EQ(std::bit_cast<uint64_t>(door::RoundHalfAway(value)), std::bit_cast<uint64_t>(std::round(value)));
  }
  // A NaN is unequal even to itself and its bits are not fixed, so it is tested apart.
  EXPECT_TRUE(std::isnan(door::RoundHalfAway(std::numeric_limits<double>::quiet_NaN())));
}

// The figures as the C library prints the rounded value, digit for digit,
// within 64 bits and beyond them; no minus sign on a zero.
TEST(Justify, WholeNumbersAsTheCLibraryPrintsThem) {
  const double cases[] = {
      0.0,
      -0.0,
      -0.4,
      0.5,
      -0.5,
      1e15 + 0.5,
      -9007199254740993.0,
      9223372036854774784.0,  // the last double below 2^63
      -9223372036854774784.0,
      9223372036854775808.0,  // 2^63
      -9223372036854775808.0,
      1.8446744073709552e19,
      1e300,
      -std::numeric_limits<double>::max(),
  };
  for (const double value : cases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << value);
    // The largest double has 309 digits before the point; with the sign and the terminator that
    // fits well within 400.
    char printed[400];
    (void)std::snprintf(printed, sizeof printed, "%.0f", std::round(value));
    const std::string expected = std::string(printed) == "-0" ? "0" : printed;
    EXPECT_EQ(door::WholeNumberText(value), expected);
  }
  EXPECT_EQ(door::WholeNumberText(std::numeric_limits<double>::quiet_NaN()), "0");
  EXPECT_EQ(door::WholeNumberText(-std::numeric_limits<double>::infinity()), "0");
}

TEST_F(StatusBarTest, AllItemsAtTheirColumns) {
  session::Session.Door.SetFlagS(true);
  session::Session.Door.SetCaptureOn(true);
  // Lays the ground for the items. The loop below wants 0x1F, white 15 on blue 1, in each of the
  // 160 cells, the gaps between the items included.
  door::DrawStatusBar(door::BarBlank);
  door::DrawStatusBar(door::BarAll);
  const std::string row1 = BarText(1, 1, 80);
  const std::string row2 = BarText(2, 1, 80);
  EXPECT_EQ(row1, "JOHN CALLER                  SecLvl:[110] Left: 59          Flags:[AScQf-] 580kb");
  // The access letters appear in capitals, and the totals are rounded before their counts in
  // brackets: 12345.6 shows as 12346 and -2.5 as -3.
  EXPECT_EQ(row2, "SPRINGFIELD                  CnfAxs:[ABC] UL:12346(7)        DL:-3(3)           ");
  for (int row : {1, 2}) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(BarAttr(row, column), 0x1F) << row << "," << column;
    }
  }
}

TEST_F(StatusBarTest, TimeItemValues) {
  struct Row {
    int32_t left;
    const char* shown;
  };
  // Seconds become minutes by division towards zero: 59 gives 0, -30 also gives 0, and -90 gives
  // -1 where rounding down would give -2.
  const Row rows[] = {{3599, "59"}, {59, "0"}, {-30, "0"}, {-90, "-1"}, {6000, "100"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.left);
    session::Session.Door.SetTimeLeft(row.left);
    door::DrawStatusBar(door::BarTime);
    // The item is compared at its full 17 columns, so digits left over from a longer figure drawn
    // before it would be caught.
    EXPECT_EQ(BarText(1, 43, 17), door::LeftJustify(std::string("Left: ") + row.shown, 17));
  }
}

TEST_F(StatusBarTest, MemoryFigure) {
  door::DrawStatusBar(door::BarTime);
  EXPECT_EQ(BarText(1, 76, 5), "580kb");
  platform::ResetHeap(99999);
  door::DrawStatusBar(door::BarTime);
  // 99999 is cut to 99, not rounded to 100, and set against the right edge in the item's 5
  // columns.
  EXPECT_EQ(BarText(1, 76, 5), " 99kb");
}

TEST_F(StatusBarTest, LongNameIsCutAndPagingBlinks) {
  session::Session.Door.SetUserName("A NAME OF THIRTY-FIVE CHARACTERS XX");
  session::Session.Door.SetPaging(true);
  door::DrawStatusBar(door::BarAll);
  // The name gets 28 columns, and the 29th stays blank as a gap before the next item.
  EXPECT_EQ(BarText(1, 1, 29), "A NAME OF THIRTY-FIVE CHARAC ");
  // Paging swaps in the page foreground, 14, and adds the blink bit: 0x1E with 0x80 is 0x9E. It
  // marks only the name; the second row keeps 0x1F.
  EXPECT_EQ(BarAttr(1, 1), 0x1E | 0x80);
  EXPECT_EQ(BarAttr(1, 28), 0x9E);
  EXPECT_EQ(BarAttr(2, 1), 0x1F);
}

TEST_F(StatusBarTest, PartialKindsTouchOnlyTheirItems) {
  // Attribute 0 is black on black, a ground on which whatever a later partial redraw touches
  // stands out.
  door::DrawStatusBar(door::BarErase);
  for (int column = 1; column <= 80; ++column) ASSERT_EQ(BarAttr(2, column), 0);
  door::DrawStatusBar(door::BarFlags);
  EXPECT_EQ(BarText(1, 61, 14), "Flags:[Ascqf-]");
  EXPECT_EQ(BarText(1, 43, 5), "     ");
  session::Session.Door.SetUserName("");
  door::DrawStatusBar(door::BarTime);  // no caller data: only the memory item
  EXPECT_EQ(BarText(1, 43, 5), "     ");
  EXPECT_EQ(BarText(1, 76, 5), "580kb");
  EXPECT_EQ(BarText(1, 1, 28), std::string(28, ' '));
}

TEST_F(StatusBarTest, WriteAtDoesNotClipAndMovesNoCursor) {
  platform::SetCursorPosition(10, 10);
  // The arguments are column, row, text, foreground and background. Text memory has no gap between
  // rows, so after "ab" in columns 79 and 80 of row 3, "cd" lands in columns 1 and 2 of row 4.
  door::WriteAt(79, 3, "abcd", 2, 4);
  EXPECT_EQ(BarText(3, 79, 2), "ab");
  EXPECT_EQ(BarText(4, 1, 2), "cd");
  EXPECT_EQ(BarAttr(4, 2), 0x42);
  EXPECT_EQ(platform::CurrentCursor().row, 10);
  door::WriteAt(1, 1, "", 2, 4);
  EXPECT_EQ(BarAttr(1, 1), 0x07);
}

}  // namespace
