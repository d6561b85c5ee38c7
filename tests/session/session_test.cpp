// The session state block, its one reset, and the facts read off it that
// the door and the display share.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>

#include "platform/dos/dos_files.h"
#include "session/session.h"
#include "tests/support/node_on_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace {

TEST(SessionState, ResetRestoresEveryStartValue) {
  // A reference to the one global state block, so the checks after the reset see that same object
  // and not a copy taken before it.
  session::SessionState& s = session::Session;
  s.Node = 7;
  s.SystemDir = "C:\\BBS\\";
  s.Config.SetComPort(2);
  s.Door.SetUserName("SOMEONE");
  s.ComPortIndex = 1;
  s.TerminalMode = "ANS";
  s.DoorCursor = {12, 5};
  s.ScreenRows = 25;
  s.SessionStartTick = s.StatusTick = s.LastKeyTick = 99;
  s.TwoMinuteWarned = s.InChat = s.LastKeyLocal = s.SysopKeyHandled = true;
  s.CursorKeys.fill(true);

  session::ResetSession();
  EXPECT_EQ(s.Node, 0);
  EXPECT_TRUE(s.SystemDir.Empty());
  // The raw bytes are compared, so bytes that no accessor covers must be zero as well.
  EXPECT_TRUE(std::all_of(s.Config.bytes.begin(), s.Config.bytes.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(s.Door.bytes.begin(), s.Door.bytes.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(s.ComPortIndex, 0);
  EXPECT_EQ(s.SessionPort, nullptr);
  EXPECT_TRUE(s.TerminalMode.Empty());
  EXPECT_EQ(s.DoorCursor.Column, 0);
  EXPECT_EQ(s.DoorCursor.Row, 0);
  EXPECT_EQ(s.ScreenRows, 0);
  EXPECT_EQ(s.SessionStartTick, 0u);
  EXPECT_EQ(s.StatusTick, 0u);
  EXPECT_EQ(s.LastKeyTick, 0u);
  EXPECT_FALSE(s.TwoMinuteWarned || s.InChat || s.LastKeyLocal || s.SysopKeyHandled);
  EXPECT_TRUE(std::none_of(s.CursorKeys.begin(), s.CursorKeys.end(), [](bool b) { return b; }));
}

// A capture file still open when the session starts over is closed: what
// was written to it is on disk, and its handle is given back, not left to
// the next session (which would then hold two, or write through the old).
TEST(SessionState, ResetClosesAnOpenCaptureFile) {
  testsupport::TempDir dir;
  testsupport::TestMachine machine(1, platform::UartChip::Uart16550A, false, testsupport::NodeDrives(dir.path()));
  session::ResetSession();
  platform::DosFile& capture = session::Session.CaptureFile;
  platform::AssignFile(capture, "C:\\SXCAP1.CAP");
  ASSERT_EQ(platform::RewriteText(capture), 0);
  ASSERT_EQ(platform::WriteText(capture, "what the caller was sent"), 0);
  const int handle = capture.handle;
  ASSERT_GE(handle, 0);

  session::ResetSession();
  EXPECT_EQ(capture.kind, platform::DosFile::Kind::Closed);
  EXPECT_EQ(fcntl(handle, F_GETFD), -1) << "the capture's handle is still open";
  EXPECT_EQ(dir.Read("SXCAP1.CAP"), "what the caller was sent");
}

// The comparison is exact in case and length: a shorter, longer or lower-case spelling does not
// count as ANSI.
TEST(SessionState, OnlyAnsExactlyIsAnAnsiCaller) {
  struct {
    const char* mode;
    bool ansi;
  } cases[] = {{"ANS", true}, {"ASC", false}, {"", false}, {"ans", false}, {"AN", false}, {"ANSI", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    session::ResetSession();
    session::Session.TerminalMode = c.mode;
    EXPECT_EQ(session::CallerHasAnsi(), c.ansi);
  }
  // On comes before off, so the second pass has to replace a stored "ANS" and not merely find the
  // mode already off.
  for (bool ansi : {true, false}) {
    session::SetCallerAnsi(ansi);
    EXPECT_EQ(session::Session.TerminalMode, ansi ? "ANS" : "ASC");
    EXPECT_EQ(session::CallerHasAnsi(), ansi);
  }
}

TEST(SessionState, DoorOutputStartsUnderTheBarOnlyWhileItIsShown) {
  session::ResetSession();
  session::Session.Door.SetStatusBarOn(true);
  // Rows count from 1, so starting at 3 leaves the top two rows to the bar.
  EXPECT_EQ(session::FirstDoorRow(), 3);
  // Any nonzero byte in the record means on.
  session::Session.Door.bytes[756] = 0x80;
  EXPECT_EQ(session::FirstDoorRow(), 3);
  // The byte still holds 0x80 here, so switching off must clear all of it; clearing the lowest bit
  // alone would leave the bar on.
  session::Session.Door.SetStatusBarOn(false);
  EXPECT_EQ(session::FirstDoorRow(), 1);
}

}  // namespace
