// The terminal renderer, checked by replaying its output into an
// independent terminal emulator: after any sequence of page changes the
// emulator shows the page, incremental redraws included.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/dos/cp437.h"
#include "platform/host/terminal_renderer.h"
#include "platform/pc/video.h"
#include "tests/support/vterm_screen.h"

namespace {

// Checks that the bytes a renderer sends reproduce the video page. Poke changes cells in video
// memory, the renderer turns the differences into terminal output, an emulator consumes that
// output, and this comparison walks both screens cell by cell. Video memory is shared state, so
// the tests reset it before they build a renderer. The emulator must receive the renders in order,
// since an incremental one makes sense only on top of those before it.
void ExpectTerminalShowsPage(const testsupport::VtermScreen& term, int rows) {
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < platform::ScreenColumns; ++column) {
      const platform::Cell cell = platform::DisplayedCell(row, column);
      const testsupport::VtermCell shown = term.At(row, column);
      // NUL and 0xFF are blank cells on the PC; either blank will do.
      auto blank = [](char32_t c) { return c == U'\u00A0' ? U' ' : c; };
      if (blank(shown.ch) != blank(platform::Cp437ToUnicode(cell.ch)) || shown.attr != cell.attr) {
        ADD_FAILURE() << "cell " << row << "," << column << ": shows U+" << std::hex << static_cast<uint32_t>(shown.ch)
                      << " attr " << int{shown.attr} << ", page has " << int{cell.ch} << " attr " << int{cell.attr};
        // Stops at the first wrong cell, so a shifted page gives one failure and not thousands.
        return;
      }
    }
  }
}

void Poke(int row, int column, uint8_t ch, uint8_t attr) {
  // A cell takes two bytes, character then attribute: row 3, column 79 is cell 319 and starts at
  // offset 638.
  const uint32_t offset = static_cast<uint32_t>(row * 80 + column) * 2;
  platform::PokeVideo(platform::ColourSegment, offset, ch);
  platform::PokeVideo(platform::ColourSegment, offset + 1, attr);
}

TEST(TerminalRenderer, AttributeSgrCoversColoursAndBlink) {
  EXPECT_EQ(platform::AttributeSgr(0x07), "0;37;40");
  EXPECT_EQ(platform::AttributeSgr(0x1E), "0;93;44");
  // 0xCF splits into blink (bit 7), background 4 and foreground 15. PC red is 4 but ANSI red is 1,
  // hence 41; bright white gives 97 and blink adds 5.
  EXPECT_EQ(platform::AttributeSgr(0xCF), "0;97;41;5");
  EXPECT_EQ(platform::AttributeSgr(0x68), "0;90;43");
}

TEST(TerminalRenderer, IncrementalRedrawsMatchThePageOnRandomChanges) {
  for (int rows : {25, 50}) {
    SCOPED_TRACE(rows);
    platform::ResetVideo(platform::DefaultVideoConfig(platform::VideoAdapter::Vga, rows));
    platform::TerminalRenderer renderer(rows);
    testsupport::VtermScreen term(rows, 80);
    std::mt19937 random(4711u + static_cast<unsigned>(rows));
    std::string out;
    // The first render paints the whole page, giving the emulator the base for the incremental
    // rounds.
    renderer.Render(out);
    term.Feed(out);
    for (int round = 0; round < 40; ++round) {
      const int changes = static_cast<int>(random() % 200);
      for (int i = 0; i < changes; ++i) {
        Poke(static_cast<int>(random() % static_cast<unsigned>(rows)), static_cast<int>(random() % 80),
             static_cast<uint8_t>(random()), static_cast<uint8_t>(random()));
      }
      out.clear();
      const int drawn = renderer.Render(out);
      // Fewer cells than pokes may be drawn, as two can hit the same cell or write what is already
      // there.
      EXPECT_LE(drawn, changes);
      term.Feed(out);
      ExpectTerminalShowsPage(term, rows);
    }
  }
}

TEST(TerminalRenderer, OnlyChangedCellsAreSentAndCursorFollows) {
  platform::ResetVideo(platform::DefaultVideoConfig(platform::VideoAdapter::Vga));
  platform::TerminalRenderer renderer(25);
  std::string out;
  // A new renderer has sent nothing, so all 25 * 80 cells are due.
  EXPECT_EQ(renderer.Render(out), 2000);
  EXPECT_FALSE(renderer.Dirty());
  out.clear();
  EXPECT_EQ(renderer.Render(out), 0);
  Poke(3, 79, 0xDB, 0x4F);  // full block, white on red
  // The bottom right cell, where printing can make a terminal scroll.
  Poke(24, 79, 0xC4, 0x07);
  EXPECT_TRUE(renderer.Dirty());
  out.clear();
  EXPECT_EQ(renderer.Render(out), 2);
  EXPECT_NE(out.find("\u2588"), std::string::npos);
  EXPECT_NE(out.find("\u2500"), std::string::npos);

  platform::SetCursorPosition(10, 20);
  EXPECT_TRUE(renderer.Dirty());
  testsupport::VtermScreen term(25, 80);
  // The new emulator is empty, and without this the render would send it just the cursor move.
  renderer.Invalidate();
  out.clear();
  renderer.Render(out);
  term.Feed(out);
  int row = 0, column = 0;
  term.Cursor(row, column);
  EXPECT_EQ(row, 10);
  EXPECT_EQ(column, 20);

  platform::VideoRegs hide;
  hide.ah = 0x01;
  // CH is 0x20 here; bit 5 of the cursor's start line turns the cursor off.
  hide.cx = 0x2000;
  platform::VideoBios(hide);
  out.clear();
  renderer.Render(out);
  EXPECT_NE(out.find("\x1B[?25l"), std::string::npos);
}

}  // namespace
