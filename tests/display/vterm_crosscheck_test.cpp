// What the caller sees against what the sysop sees: the bytes DoorWrite
// sends are replayed into an independent terminal emulator (libvterm, 80
// columns by the screen's rows, as a code page 437 ANSI terminal), and its
// screen is compared cell by cell, character and colour, with the local
// page after the same texts. Where the door's design makes the two sides
// differ, the row names the difference and the test insists on it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "display/ansi.h"
#include "display/door_output.h"
#include "display/screen_probe.h"
#include "platform/dos/console.h"
#include "platform/dos/cp437.h"
#include "platform/pc/video.h"
#include "session/session.h"
#include "tests/display/caller_line.h"
#include "tests/support/local_screen.h"
#include "tests/support/vterm_screen.h"

namespace {

// One row of the cross-check: the texts to send and the expected outcome. A non-null difference
// reverses the check, so the two screens must then disagree, and its words appear in the failure
// message.
struct Case {
  const char* name;
  std::vector<std::string> lines;  // each sent with DoorWriteLn
  const char* difference;          // nullptr: both screens agree
  bool singleWrite = false;        // the lines joined into one DoorWrite
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::vector<Case> Cases() {
  std::vector<std::string> manyLines;
  // The colour digit cycles through the bright foregrounds: i = 1 gives "@X0Aline 1" and i = 7
  // gives "@X09line 7". Thirty lines scroll a 25-row screen but fit on one of 50 rows.
  for (int i = 1; i <= 30; ++i)
    manyLines.push_back("@X0" + std::string(1, "9ABCDEF"[i % 7]) + "line " + std::to_string(i));
  std::vector<std::string> shortLines;
  // Sixty one-letter lines, starting with "b", are more than either screen height holds. Joined
  // with their line ends they take 60 * 3 = 180 bytes, within the 255 allowed below.
  for (int i = 1; i <= 60; ++i) shortLines.emplace_back(1, static_cast<char>('a' + i % 26));
  return {
      {"every foreground code",
       {"@X00a@X01b@X02c@X03d@X04e@X05f@X06g@X07h@X08i@X09j@X0Ak@X0Bl@X0Cm@X0Dn@X0Eo@X0Fp"},
       nullptr},
      {"every background code", {"@X1Ea@X2Ab@X3Bc@X4Cd@X5De@X6Ef@X7Eg@X17h@X24i@X0Fj@X70k"}, nullptr},
      {"box and block characters",
       {"@X1B\xC9\xCD\xCD\xBB @X0E\xB0\xB1\xB2\xDB", "@X1B\xC8\xCD\xCD\xBC @X0C\xDC\xDF\xFE\x03"},
       nullptr},
      {"tokens", {"Hello @user, from @where here", "@time:A5@ and @date:c@"}, nullptr},
      {"@CLS@ at the start", {"@CLS@after"}, nullptr},
      {"backspaces", {"abc\bd", "xy\b\b\bz"}, nullptr},
      {"a line that wraps at column 80", {Repeat("0123456789", 8) + "wrapped", "next"}, nullptr},
      {"more lines than the screen holds", manyLines, nullptr},
      {"a background code sends blue as the caller's foreground",
       {"@X1zword"},
       "the background sequences carry 34 (blue); the local foreground stays"},
      {"a low foreground after 8 or 9 stays bright for the caller",
       {"@X08a@X07b"},
       "8 and 9 keep LastBackground, so no reset clears the caller's bold"},
      {"F resets the caller's background", {"@X1Fword"}, "\"\\x1B[0;1m\" is a full reset before bold"},
      {"@CLS@ after text",
       {"one", "two", "@CLS@after"},
       "ESC [ 2 J leaves a VT100's cursor where it was; the local door cursor goes home"},
      {"exactly 80 characters, then the line end",
       {Repeat("0123456789", 8), "next"},
       "the local cursor wraps at once and the CR then moves one more row; the caller's terminal waits to wrap"},
      {"many lines in one text", shortLines,
       "within one text the local window scrolls only from the console's own cursor", true},
  };
}

TEST(VtermCrossCheck, CallerAndLocalScreens) {
  for (int rows : {25, 50}) {
    for (const Case& c : Cases()) {
      SCOPED_TRACE(testing::Message() << c.name << " (" << rows << " rows)");
      testsupport::StartLocalScreen({.rows = rows});
      session::Session.TerminalMode = "ANS";
      // The line has to exist before the first DoorWrite to catch its bytes. It is held by pointer
      // so that it can be ended as soon as they have been copied into sent.
      auto line = std::make_unique<testsupport::CallerLine>();

      if (c.singleWrite) {
        std::string text;
        for (const std::string& l : c.lines) text += l + "\r\n";
        // A failure here leaves the whole test, not just this case, so the remaining cases and
        // screen heights would not run.
        ASSERT_LE(text.size(), 255u);
        display::DoorWrite(text);
      } else {
        for (const std::string& l : c.lines) display::DoorWriteLn(l);
      }
      const std::string sent = line->Bytes();
      line.reset();

      testsupport::VtermScreen term(rows, 80);
      // The door sends code page 437 bytes while the emulator is fed UTF-8. Escape sequences are
      // plain ASCII, so the conversion leaves their printable part unchanged.
      term.Feed(platform::Cp437TextToUtf8(sent));

      int mismatches = 0;
      std::string first;
      for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < 80; ++column) {
          const platform::Cell local = platform::DisplayedCell(row, column);
          const testsupport::VtermCell remote = term.At(row, column);
          // The emulator's cell holds a Unicode character, so the local code page 437 byte is
          // converted before comparing. Attributes are compared on blank cells too, so a stray
          // background colour counts as a mismatch.
          if (remote.ch != platform::Cp437ToUnicode(local.ch) || remote.attr != local.attr) {
            // The count goes up for each differing cell, but the details are kept for the first
            // one, in row order. The int casts make byte values print as numbers rather than
            // characters.
            if (mismatches++ == 0) {
              first = testing::PrintToString(row) + "," + testing::PrintToString(column) + ": caller U+" +
                      testing::PrintToString(static_cast<uint32_t>(remote.ch)) + "/" +
                      testing::PrintToString(int{remote.attr}) + ", local " + testing::PrintToString(int{local.ch}) +
                      "/" + testing::PrintToString(int{local.attr});
            }
          }
        }
      }
      // Cursor positions are compared just for the agreeing cases, which catches a cursor that has
      // drifted although every cell matches.
      if (c.difference == nullptr) {
        EXPECT_EQ(mismatches, 0) << "first at " << first;
        int cursorRow = 0, cursorColumn = 0;
        term.Cursor(cursorRow, cursorColumn);
        EXPECT_EQ(cursorRow, platform::CurrentCursor().row);
        EXPECT_EQ(cursorColumn, platform::CurrentCursor().column);
      } else {
        // One differing cell is enough. If the two sides ever come to agree, the row fails, and
        // its recorded difference no longer holds.
        EXPECT_GT(mismatches, 0) << "expected to differ: " << c.difference;
      }
    }
  }
}

}  // namespace
