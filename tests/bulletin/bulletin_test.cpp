// The bulletin door's text in-process: lines of door markup as the text-file
// conventions read them, and the last pause before the door lets go.
#include <gtest/gtest.h>

#include "bulletin/bulletin.h"
#include "door/keys.h"
#include "session/session.h"
#include "tests/door/door_fixture.h"

namespace {

using doortest::Chr;

class Bulletin : public doortest::DoorSession {};
using BulletinDeathTest = Bulletin;

TEST_F(Bulletin, LinesGoOutWithTheirMarkupAndEndAtAPause) {
  // A lone LF is an ordinary character; Ctrl-Z ends the file.
  dir.Write("NEWS.TXT",
            "@X0ENews@X07\r\nfor @user@\r\nlone\nlf\r\n\x1A"
            "after the end\r\n");
  Start();
  CallerLater(1'000'000, " ");
  bulletin::ShowBulletin((dir.path() / "NEWS.TXT").string());
  EXPECT_TRUE(clock_.Done());
  const std::string sent = Received();
  const std::string body = "\x1B[0m\x1B[1;33mNews\x1B[0m\x1B[37m\r\nfor @USER@\r\nlone\nlf\r\n";
  ASSERT_EQ(sent.substr(0, body.size()), body);
  // Then the prompt, and its erasure once the caller answered.
  EXPECT_NE(sent.find("Space to Resume", body.size()), std::string::npos);
  EXPECT_EQ(sent.substr(sent.size() - 7), "\b \b \b \b");
  EXPECT_EQ(LocalRow(10), "News");
  EXPECT_EQ(platform::DisplayedCell(9, 0).attr, 0x0E);
  EXPECT_EQ(LocalRow(11), "for @USER@");
}

TEST_F(Bulletin, EveryPauseByteWaits) {
  dir.Write("TWO.TXT", "one\x01two\r\n");
  Start();
  CallerLater(1'000'000, "x");  // not an answer
  KeyLater(2'000'000, Chr(' '));
  CallerLater(3'000'000, "\r");
  bulletin::ShowBulletin((dir.path() / "TWO.TXT").string());
  EXPECT_TRUE(clock_.Done());
  EXPECT_EQ(LocalRow(10), "onetwo");
}

TEST_F(Bulletin, TextStartsBelowTheStatusBarWhereverTheCursorStood) {
  // No clear at the start of the text: it goes where the door's output
  // stands after start-up, never onto the bar's two rows.
  dir.Write("NEWS.TXT", "News of the week\r\nsecond line\r\n");
  const struct {
    uint8_t cursorRow;
    int firstTextRow;
  } cases[] = {{1, 3}, {2, 3}, {3, 3}, {10, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "cursor on row " << int{c.cursorRow});
    platform::ResetVideo(platform::DefaultVideoConfig(platform::VideoAdapter::Vga));
    platform::ResetConsole();
    Start(c.cursorRow);
    CallerLater(1'000'000, " ");
    bulletin::ShowBulletin((dir.path() / "NEWS.TXT").string());
    EXPECT_TRUE(clock_.Done());
    EXPECT_EQ(LocalRow(1).substr(0, 10), "JOHN SMITH");
    EXPECT_EQ(LocalRow(2).substr(0, 9), "Amsterdam");
    EXPECT_EQ(LocalRow(c.firstTextRow), "News of the week");
    EXPECT_EQ(LocalRow(c.firstTextRow + 1), "second line");
    Restart();
  }
}

TEST_F(BulletinDeathTest, MissingFileIsARunTimeError) {
  Start();
  EXPECT_EXIT(
      {
        doortest::exitExpected = true;
        bulletin::ShowBulletin((dir.path() / "NONE.TXT").string());
      },
      testing::ExitedWithCode(2), "");
}

}  // namespace
