// The sysop chat in-process: F1 from the local keyboard starts it inside
// GetKey; the test's script types for both sides while the door waits.
#include <gtest/gtest.h>

#include <string>

#include "display/door_output.h"
#include "door/chat.h"
#include "door/clock.h"
#include "door/keys.h"
#include "session/session.h"
#include "tests/door/door_fixture.h"

namespace {

using doortest::Chr;
using doortest::Ext;
using session::Session;

constexpr int64_t Step = 200'000;  // between scripted keys, microseconds
const std::string CallerErase = "\b \b \b \b";

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class ChatTest : public doortest::DoorSession {
 protected:
  // Queues what each side types, one step apart, after the chat has begun.
  void Caller(const std::string& text) {
    for (char c : text) CallerLater(++steps_ * Step, std::string(1, c));
  }
  void Sysop(const std::string& text) {
    for (char c : text) KeyLater(++steps_ * Step, Chr(c));
  }
  void SysopKey(uint8_t scan) { KeyLater(++steps_ * Step, Ext(scan)); }
  // F1, then the script runs until the chat ends; returns what the caller
  // received after the chat's opening line.
  std::string RunChat() {
    platform::PushKey(Ext(door::ScanF1));
    EXPECT_EQ(door::GetKey(), 0);
    EXPECT_TRUE(Session.SysopKeyHandled);
    EXPECT_FALSE(Session.InChat);
    EXPECT_TRUE(clock_.Done());
    std::string sent = Received();
    const std::string opening = std::string(door::ChatStartText);
    EXPECT_EQ(sent.substr(0, opening.size()), opening);
    return sent.substr(std::min(sent.size(), opening.size()));
  }
  // The chat's text without the closing line.
  static std::string Body(const std::string& sent, std::string_view ending) {
    const std::size_t at = sent.rfind(ending);
    EXPECT_NE(at, std::string::npos);
    return sent.substr(0, at);
  }
  // F1 opens a chat that ends the program; the door record it left.
  session::DoorRecord ChatUntilTheProgramEnds() const {
    EXPECT_EXIT(
        {
          doortest::exitExpected = true;
          platform::PushKey(Ext(door::ScanF1));
          door::GetKey();
        },
        testing::ExitedWithCode(0), "");
    return Written();
  }
  int steps_ = 0;
};
using ChatDeathTest = ChatTest;

const std::string SysopAnsi = "\x1B[0m\x1B[32m";
const std::string CallerAnsi = "\x1B[35m";
const std::string ExitAnsi = "\r\n\n\x1B[37mEnding Chat.\r\n";

TEST_F(ChatTest, EchoInEachSidesColourAndExitFromTheCaller) {
  Start();
  Caller("hello\r");
  Sysop("hi\r");
  Caller("EXIT\r");
  const std::string sent = RunChat();
  EXPECT_EQ(sent, SysopAnsi + CallerAnsi + "hello\r\n" + "\x1B[32m" + "hi\r\n" + CallerAnsi + "EXIT\r\n" + ExitAnsi);
  EXPECT_TRUE(Session.Door.Chatted());
  // Both screens show the same lines.
  EXPECT_EQ(LocalRow(11), "This is Sysop, How can I help you?");
  EXPECT_EQ(LocalRow(12), "hello");
  EXPECT_EQ(LocalRow(13), "hi");
  EXPECT_EQ(platform::DisplayedCell(11, 0).attr, 0x05);
  EXPECT_EQ(platform::DisplayedCell(12, 0).attr, 0x02);
}

TEST_F(ChatTest, PlainTerminalGetsNoColourCodes) {
  record.SetGraphics("ASC");
  Start();
  Caller("hello\r");
  Sysop("hi\r");
  Sysop("exit\r");
  EXPECT_EQ(RunChat(), "hello\r\nhi\r\nexit\r\n\r\n\nEnding Chat.\r\n");
}

TEST_F(ChatTest, ExitInAnyCaseAloneOnItsLine) {
  for (const char* word : {"exit", "Exit", "eXiT"}) {
    SCOPED_TRACE(word);
    steps_ = 0;
    Start();
    Caller("exit now\r");
    Caller(std::string(word) + "\r");
    const std::string sent = RunChat();
    EXPECT_EQ(sent.find("Ending"), sent.rfind("Ending"));
    EXPECT_EQ(sent.substr(sent.size() - ExitAnsi.size()), ExitAnsi);
    Restart();
  }
}

TEST_F(ChatTest, SysopF1OrEscEndsTheChatWithoutColour) {
  for (uint16_t key : {Ext(door::ScanF1), Chr('\x1B')}) {
    SCOPED_TRACE(key);
    steps_ = 0;
    Start();
    Caller("ab");
    KeyLater(++steps_ * Step, key);
    // The end is announced by the sysop's key itself; the sysop's colour
    // then follows as for any key of that side.
    EXPECT_EQ(RunChat(), SysopAnsi + CallerAnsi + "ab" + std::string(door::ChatEndText) + "\x1B[32m");
    Restart();
  }
}

TEST_F(ChatTest, TabWidths) {
  struct Case {
    int typed;
    int spaces;
  } cases[] = {{0, 8}, {5, 3}, {8, 8}, {78, 2}, {79, 0}};
  record.SetGraphics("ASC");
  Start();
  std::string expected;
  for (const Case& c : cases) {
    Caller(std::string(static_cast<std::size_t>(c.typed), 'w') + "\t\r");
    expected += std::string(static_cast<std::size_t>(c.typed), 'w') +
                std::string(static_cast<std::size_t>(c.spaces), ' ') + "\r\n";
  }
  Caller("exit\r");
  EXPECT_EQ(Body(RunChat(), "exit\r\n"), expected);
}

TEST_F(ChatTest, BackspaceAndCtrlXEraseOnBothScreens) {
  record.SetGraphics("ASC");
  Start();
  Caller("\b");                // on an empty line: one erase all the same
  Caller("abc\bd\r");          // the line is "abd"
  Caller("twelve chars\x18");  // twelve erased
  Caller("x\b\b\bexit\r");     // the erased line does not count
  const std::string sent = RunChat();
  EXPECT_EQ(Body(sent, "exit\r\n"), CallerErase + "abc" + CallerErase + "d\r\n" + "twelve chars" +
                                        Repeat(CallerErase, 12) + "x" + Repeat(CallerErase, 3));
  EXPECT_EQ(LocalRow(12), "abd");
  EXPECT_EQ(LocalRow(13), "exit");
}

TEST_F(ChatTest, WrapAtEightyWithAndWithoutASpace) {
  record.SetGraphics("ASC");
  Start();
  // 69 characters, a space at position 70, ten more: the ten move down.
  const std::string head(69, 'a');
  const std::string word = "bcdefghijk";
  Caller(head + " " + word);
  Caller("l\r");
  // 80 without a space: dropped from the line, kept on the screens.
  const std::string solid(80, 'z');
  Caller(solid + "exit\r");
  const std::string sent = RunChat();
  // The wrap rubs out the space too: ten erasures for the nine characters
  // of the word on the screens and the space before them.
  const std::string wrapped = head + " " + word.substr(0, 9) + Repeat(CallerErase, 10) + "\r\n" + word + "l\r\n";
  EXPECT_EQ(Body(sent, "\r\n\r\n\nEnding"), wrapped + solid + "exit");
  EXPECT_EQ(LocalRow(12), head);
  EXPECT_EQ(LocalRow(13), word + "l");
  EXPECT_EQ(LocalRow(14), solid);
  EXPECT_EQ(LocalRow(15), "exit");
}

TEST_F(ChatTest, ChatClearsPagingAndIdleNeverEndsIt) {
  record.SetPaging(true);
  config.SetPageForeground(12);
  Start();
  EXPECT_EQ(platform::DisplayedCell(0, 0).attr & 0x80, 0x80);
  // Seven quiet minutes, then the caller leaves the chat.
  CallerLater(420'000'000, "exit\r");
  RunChat();
  EXPECT_FALSE(Session.Door.Paging());
  EXPECT_EQ(platform::DisplayedCell(0, 0).attr & 0x80, 0);
  // The chat held the idle clock up to its end.
  EXPECT_GT(door::IdleSecondsLeft(), 290);
}

TEST_F(ChatDeathTest, TimeRunningOutEndsTheSessionDuringTheChat) {
  record.SetTimeLeft(60);
  Start();
  const session::DoorRecord written = ChatUntilTheProgramEnds();
  EXPECT_TRUE(written.Chatted());
  EXPECT_FALSE(written.Paging());
  EXPECT_LE(written.TimeLeft(), 0);
}

TEST_F(ChatDeathTest, AltXDuringTheChatWritesChattedBack) {
  record.SetPaging(true);
  Start();
  SysopKey(door::ScanAltX);
  const session::DoorRecord written = ChatUntilTheProgramEnds();
  EXPECT_TRUE(written.Chatted());
  EXPECT_FALSE(written.Paging());
  EXPECT_EQ(written.TimeLeft(), 600);
}

TEST_F(ChatTest, F1DuringAPauseChatsAndThenEndsThePause) {
  Start();
  SysopKey(door::ScanF1);
  Caller("hi");
  SysopKey(door::ScanF1);
  door::PausePrompt();
  EXPECT_TRUE(clock_.Done());
  const std::string sent = Received();
  EXPECT_NE(sent.find("hi" + std::string(door::ChatEndText) + "\x1B[32m" + Repeat(CallerErase, door::PausePromptWidth)),
            std::string::npos);
}

}  // namespace
