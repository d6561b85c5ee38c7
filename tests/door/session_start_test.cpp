// The door session's start-up and shut-down in-process, on an emulated
// machine with an in-process line on COM1: what a peer on a TCP line cannot
// see (the two opens and their buffers, the UART's line settings, the modem
// lines after the end, the close-time options) and the door record's
// write-back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

#include "door/session_start.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_env.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/stdout.h"
#include "platform/host/host_display.h"
#include "platform/pc/bios.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/video.h"
#include "serial/port.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "session/session.h"
#include "tests/door/node_fixture.h"
#include "tests/support/file_faults.h"
#include "tests/support/local_screen.h"
#include "tests/support/node_on_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace {

using session::Session;

// What the session asked of the driver, in order.
struct DriverCall {
  std::string op;
  uint8_t comPort = 0;
  // For "resources" these two carry the port's base and the packed irq and vector (see
  // RecordResources); "close" and "setline" leave them at 0.
  uint16_t inSize = 0;
  uint16_t outSize = 0;
};
// The recorders are free functions with no fixture at hand, so what they share with the tests
// lives out here, and the fixture's constructor empties it for each test.
std::vector<DriverCall> calls;
serial::DriverTable realDriver;
int failOpenNumber = 0;  // the n-th OpenPort fails with StatusOutOfMemory

void RecordOpen(serial::PortRec*& port, uint8_t comPort, uint16_t inSize, uint16_t outSize) {
  calls.push_back({"open", comPort, inSize, outSize});
  // The present call is already in the list, so opens count from 1. With failOpenNumber 2 the
  // first open counts 1 and goes through, the second counts 2 and fails; 0 matches no open at all.
  if (static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const DriverCall& c) { return c.op == "open"; })) ==
      failOpenNumber) {
    // A failed open is shown to the session as a null port plus a status, and the real driver is
    // not called, so nothing is left open behind it.
    port = nullptr;
    serial::AsyncStatus = serial::StatusOutOfMemory;
    return;
  }
  realDriver.OpenPort(port, comPort, inSize, outSize);
}
void RecordClose(serial::PortRec*& port) {
  calls.push_back({"close", 0, 0, 0});
  realDriver.ClosePort(port);
}
// Only the fact and place of the call are recorded. The settings themselves are checked on the
// emulated UART, where their effect shows.
void RecordSetLine(serial::PortRec* port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
  calls.push_back({"setline", 0, 0, 0});
  realDriver.SetLine(port, baud, parity, dataBits, stopBits);
}
void RecordResources(uint8_t comPort, uint16_t base, uint8_t irq, uint8_t vector) {
  // DriverCall has no fields for these, so the base goes into inSize, and irq and vector share
  // outSize: irq 3 with vector 11 gives 3 * 256 + 11 = 779.
  calls.push_back({"resources", comPort, base, static_cast<uint16_t>(irq << 8 | vector)});
  realDriver.SetPortResources(comPort, base, irq, vector);
}

std::string captured;
// Standard output stays bound to the console, and is kept for a look.
void CaptureStdout(std::string_view bytes) {
  captured.append(bytes);
  platform::ConsoleWrite(bytes);
}
// A death test matches its pattern against the child's standard error, so the children send
// standard output there to have the door's reports seen.
void StdoutToStderr(std::string_view bytes) { platform::WriteStderr(bytes); }

class SessionStart : public testing::Test {
 protected:
  SessionStart() : machine_(1, platform::UartChip::Uart16550A, false, testsupport::NodeDrives(dir.path())) {
    testsupport::StartLocalScreen();
    // A fresh exit chain, which the port layer's close goes on.
    platform::ResetExitChain();
    serial::RestartSerialForTest();
    realDriver = serial::Driver;
    serial::Driver.OpenPort = RecordOpen;
    serial::Driver.ClosePort = RecordClose;
    serial::Driver.SetLine = RecordSetLine;
    serial::Driver.SetPortResources = RecordResources;
    calls.clear();
    failOpenNumber = 0;
    captured.clear();
    platform::SetStdoutSink(CaptureStdout);
    session::ResetSession();

    record.SetBaud(2400);
    for (std::size_t i = 0; i < record.bytes.size(); ++i) {
      if (i < 368 || i >= 372) record.bytes[i] = record.bytes[i] != 0 ? record.bytes[i] : static_cast<uint8_t>(i * 7);
    }
    // Keep the fields start-up reads at the values set above.
    record.SetUserName("JOHN SMITH");
    record.SetGraphics("ANS");
    record.SetStatusBarOn(true);
    record.SetCaptureOn(false);
    record.SetLocalMode(false);
    record.SetPaging(false);
    record.SetBaud(2400);
    Arguments({"7", "PACK.TXT", "BBS.ADD"});
  }
  ~SessionStart() override {
    session::ResetSession();
    platform::ResetExitChain();
    platform::SetStdoutSink(nullptr);
    platform::SetFileFaultHook(nullptr);
  }

  static void Arguments(std::vector<std::string> words) { doortest::SetArguments("TACKON", std::move(words)); }
  void WriteNode() { node.Write(); }
  std::string RecordBytes() const { return node.RecordBytes(); }
  std::string DoorFile() const { return node.DoorFile(); }
  // The names alone, so that a test can compare the order of the calls in one line and look at the
  // parameters by index afterwards.
  std::vector<std::string> Ops() const {
    std::vector<std::string> ops;
    for (const auto& c : calls) ops.push_back(c.op);
    return ops;
  }

  testsupport::TempDir dir;
  testsupport::TestMachine machine_;
  testsupport::NodeOnDisk node = doortest::SessionNode(dir);
  testsupport::SystemHere system_{testsupport::NodeEnvironment(dir.path())};
  session::NodeConfig& config = node.config;
  session::DoorRecord& record = node.record;
};

// The indexes below follow this list: calls[1] is the first open, with its larger buffers, closed
// again at once, and calls[3] is the one the session keeps. The driver counts ports from 0, so
// COM1 is 0 here.
TEST_F(SessionStart, RemotePortIsOpenedTwiceThenSetAt8N1WithDtrAndRtsUp) {
  WriteNode();
  door::InitDoor();
  EXPECT_EQ(Ops(), (std::vector<std::string>{"resources", "open", "close", "open", "setline"}));
  EXPECT_EQ(calls[1].comPort, 0);
  EXPECT_EQ(calls[1].inSize, 2148);
  EXPECT_EQ(calls[1].outSize, 4096);
  EXPECT_EQ(calls[3].comPort, 0);
  EXPECT_EQ(calls[3].inSize, 1000);
  EXPECT_EQ(calls[3].outSize, 1000);

  ASSERT_NE(Session.SessionPort, nullptr);
  EXPECT_EQ(Session.ComPortIndex, 0);
  EXPECT_EQ(Session.SessionPort->InSize, 1000);
  EXPECT_EQ(Session.SessionPort->OutSize, 1000);
  EXPECT_EQ(Session.SessionPort->Options & door::CloseTimeOptions, 0);
  // The UART divides 115200 by its divisor to get the speed, so 2400 bps needs 48.
  EXPECT_EQ(machine_.uart().Divisor(), 115200 / 2400);
  // The mask leaves out the break bit and the divisor latch bit, which are no part of the framing.
  EXPECT_EQ(machine_.uart().LineControl() & 0x3F, 0x03);  // 8 data bits, no parity, 1 stop bit
  EXPECT_TRUE(machine_.line().Dtr());
  EXPECT_TRUE(machine_.line().Rts());
  EXPECT_EQ(Session.TerminalMode, "ANS");
  EXPECT_EQ(Session.Node, 7);
  // Start-up only reads the door record; the file must still match what WriteNode stored, byte for
  // byte.
  EXPECT_EQ(DoorFile(), RecordBytes());
}

// Here the session is not ended by EndSession, so the port is closed by the exit chain alone, and
// that path too must leave DTR and RTS up for the board.
TEST_F(SessionStart, LineStaysUpAfterTheProgramsEnd) {
  WriteNode();
  door::InitDoor();
  // The end of the program: the exit chain closes every port still open.
  platform::RunExitHandlersForTest();
  EXPECT_EQ(serial::OpenPortTable[1], nullptr);
  EXPECT_TRUE(machine_.line().Dtr());
  EXPECT_TRUE(machine_.line().Rts());
  EXPECT_EQ(DoorFile(), RecordBytes());
}

TEST_F(SessionStart, PortResourcesComeFromTheNodeConfiguration) {
  // The node puts COM1 at COM2's place; the UART there answers.
  platform::TestLine second;
  platform::InstallComPort(2, &second);
  // The dollar sign marks a hexadecimal number, so this is 0x2F8. The vector below is plain
  // decimal, 11.
  config.SetPortBase("$2F8");
  config.SetPortIrq(3);
  config.SetPortVector("11");
  WriteNode();
  door::StartSession();
  ASSERT_EQ(calls[0].op, "resources");
  EXPECT_EQ(calls[0].inSize, 0x2F8);
  EXPECT_EQ(calls[0].outSize, 3 << 8 | 11);
  ASSERT_NE(Session.SessionPort, nullptr);
  EXPECT_EQ(Session.SessionPort->Base, 0x2F8);
  EXPECT_TRUE(second.Dtr());
  // DTR still down on the first line shows that the port at the usual COM1 place was never opened
  // on the way.
  EXPECT_FALSE(machine_.line().Dtr());
  // The line is a local of this test, so the port on it has to be closed and taken off the machine
  // before the test returns and the line is destroyed.
  platform::RunExitHandlersForTest();
  platform::RemoveComPort(2);
}

// Without its dollar sign "2F8" is not read as a number, and neither is "x". Both reach the driver
// as 0, which leaves the port where the driver has it, at 0x3F8, and the open still succeeds.
TEST_F(SessionStart, PortTextsThatAreNoNumbersKeepTheDriversPlace) {
  config.SetPortBase("2F8");
  config.SetPortVector("x");
  WriteNode();
  door::StartSession();
  EXPECT_EQ(calls[0].inSize, 0);
  EXPECT_EQ(calls[0].outSize, 0);
  ASSERT_NE(Session.SessionPort, nullptr);
  EXPECT_EQ(Session.SessionPort->Base, 0x3F8);
}

// A speed of 0 keeps the speed found on the UART but still sets 8N1. 9600, 115200 and 300 are set
// as 115200 / speed: 12, 1 and 384. 50 and 230400 are refused, and for them both the old divisor
// of 12 and the old framing stay.
TEST_F(SessionStart, SpeedRulesOfTheSecondOpen) {
  struct Case {
    int32_t baud;
    uint16_t divisor;
  } cases[] = {{0, 12}, {9600, 12}, {115200, 1}, {300, 384}, {50, 12}, {230400, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    // The UART as something before the door left it: 9600 bps, 7E1.
    platform::OutPort(0x3FB, 0x80);
    // With bit 7 of the line control register just set, ports 0x3F8 and 0x3F9 are the low and high
    // byte of the divisor; 115200 / 12 is 9600.
    platform::OutPort(0x3F8, 12);
    platform::OutPort(0x3F9, 0);
    // Clears bit 7, which turns the two ports back into data and interrupt registers, and sets the
    // framing: the low bits 10 mean 7 data bits, 0x08 turns parity on, 0x10 makes it even, and bit
    // 2 clear means one stop bit.
    platform::OutPort(0x3FB, 0x1A);
    record.SetBaud(c.baud);
    WriteNode();
    session::ResetSession();
    door::StartSession();
    ASSERT_NE(Session.SessionPort, nullptr);
    EXPECT_EQ(machine_.uart().Divisor(), c.divisor);
    // Divisor 12 alone does not tell a refusal, because speed 0 and a real 9600 end there as well.
    // With those two ruled out, only 50 and 230400 remain.
    const bool refused = c.baud != 0 && c.divisor == 12 && c.baud != 9600;
    // A refused speed leaves the framing as it was too; otherwise 8N1.
    EXPECT_EQ(machine_.uart().LineControl() & 0x3F, refused ? 0x1A : 0x03);
    // No exit handlers run between the cases, so the port is closed by hand to let the next case
    // open COM1 afresh.
    serial::Driver.ClosePort(Session.SessionPort);
  }
}

// Both ends of the session are covered: start-up must open nothing, and EndSession must not try to
// drain or close a port that was never there. A modem control register still at 0 means DTR and
// RTS were not raised behind the driver's back either.
TEST_F(SessionStart, LocalNodeNeverTouchesThePortLayer) {
  record.SetLocalMode(true);
  WriteNode();
  door::InitDoor();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(Session.SessionPort, nullptr);
  EXPECT_EQ(Session.ComPortIndex, 0);
  EXPECT_EQ(machine_.line().Mcr(), 0);
  door::EndSession();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(machine_.line().Mcr(), 0);
}

// The comparison is exact, case and length included, so "ans" and "AN" both give ASC. Only the
// session's mode is derived: the record keeps the text it was read with. Local mode keeps the port
// out of the loop.
TEST_F(SessionStart, TerminalModeIsAnsOnlyForExactlyAns) {
  for (const char* graphics : {"ANS", "ans", "ASC", "", "AN"}) {
    SCOPED_TRACE(graphics);
    record.SetGraphics(graphics);
    record.SetLocalMode(true);
    WriteNode();
    session::ResetSession();
    door::StartSession();
    EXPECT_EQ(Session.TerminalMode, std::string(graphics) == "ANS" ? "ANS" : "ASC");
    EXPECT_EQ(Session.Door.Graphics(), graphics);
  }
}

TEST_F(SessionStart, CursorEndsWhereItWasOnTheScreen) {
  for (bool bar : {true, false}) {
    SCOPED_TRACE(bar ? "bar on" : "bar off");
    record.SetStatusBarOn(bar);
    record.SetLocalMode(true);
    WriteNode();
    session::ResetSession();
    // Each pass compares the whole of its output, so what the pass before it wrote has to go.
    captured.clear();
    platform::ResetConsole();
    platform::GotoXY(5, 10);
    door::StartSession();
    EXPECT_EQ(Session.DoorCursor.Column, 5);
    EXPECT_EQ(Session.DoorCursor.Row, 10);
    EXPECT_EQ(Session.ScreenRows, 25);
    const platform::ConsoleWindow window = platform::GetWindow();
    EXPECT_EQ(window.top, bar ? 3 : 1);
    EXPECT_EQ(window.bottom, 25);
    EXPECT_EQ(window.top + platform::WhereY() - 1, 10);  // the same screen row
    // Without the bar a line end goes out and the console cursor is back in column 1, although
    // DoorCursor still holds column 5.
    EXPECT_EQ(platform::WhereX(), bar ? 5 : 1);
    EXPECT_EQ(captured, bar ? "" : "\r\n");
  }
}

// With the bar on, a cursor on row 1 or 2 lies outside the window, so whatever its column it comes
// to column 1 of row 3. From row 3 down it stays, as 7,3 does.
TEST_F(SessionStart, CursorOnTheBarsRowsStaysAtTheWindowsCornerAndTheDoorOutputStartsThere) {
  // With the bar off, rows 1 and 2 are the door's own.
  const struct {
    bool bar;
    uint8_t column, row;
    uint8_t doorColumn, doorRow;
  } cases[] = {
      {true, 30, 1, 1, 3}, {true, 80, 2, 1, 3},   {true, 1, 1, 1, 3},
      {true, 7, 3, 7, 3},  {false, 30, 1, 30, 1}, {false, 30, 2, 30, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.bar ? "bar on, " : "bar off, ") << int{c.column} << "," << int{c.row});
    record.SetStatusBarOn(c.bar);
    record.SetLocalMode(true);
    WriteNode();
    session::ResetSession();
    platform::ResetConsole();
    platform::GotoXY(c.column, c.row);
    door::StartSession();
    EXPECT_EQ(Session.DoorCursor.Column, c.doorColumn);
    EXPECT_EQ(Session.DoorCursor.Row, c.doorRow);
    if (c.bar) {
      // The console cursor and the door's cursor are at one place.
      EXPECT_EQ(platform::WhereX(), c.doorColumn);
      EXPECT_EQ(platform::WhereY() + 2, c.doorRow);
    }
  }
}

TEST_F(SessionStart, StatusBarIsDrawnInTheTopRowsOnlyWhenOn) {
  config.SetBarForeground(14);
  config.SetBarBackground(1);
  for (bool bar : {true, false}) {
    SCOPED_TRACE(bar);
    // A fresh screen for each pass; otherwise the bar drawn in the first would still be found in
    // the second.
    testsupport::StartLocalScreen();
    record.SetStatusBarOn(bar);
    record.SetLocalMode(true);
    WriteNode();
    session::ResetSession();
    door::StartSession();
    const std::string screen = platform::ScreenText();
    EXPECT_EQ(screen.find("JOHN SMITH") != std::string::npos, bar) << screen;
    // Offset 1 is the attribute of the top left cell: background 1 in the high half and foreground
    // 14 in the low half make 0x1E. 0x07, grey on black, is a cell the bar never coloured.
    EXPECT_EQ(platform::PeekVideo(platform::ColourSegment, 1), bar ? 0x1E : 0x07);
  }
}

TEST_F(SessionStart, CaptureFileIsAppendedToOrCreated) {
  record.SetCaptureOn(true);
  record.SetLocalMode(true);
  for (bool existed : {true, false}) {
    SCOPED_TRACE(existed);
    WriteNode();
    if (existed) {
      dir.Write("BBS/CAP/SXCAP7.CAP", "before\r\n");
    } else {
      std::filesystem::remove(dir / "BBS" / "CAP" / "SXCAP7.CAP");
    }
    session::ResetSession();
    // Each pass begins with an empty exit chain, so the run at its end calls only the handlers
    // this pass's InitDoor registered.
    platform::ResetExitChain();
    door::InitDoor();
    ASSERT_NE(Session.CaptureFile.kind, platform::DosFile::Kind::Closed);
    ASSERT_EQ(platform::WriteText(Session.CaptureFile, "now"), 0);
    // The program's end without EndSession keeps what was written.
    platform::RunExitHandlersForTest();
    EXPECT_EQ(dir.Read("BBS/CAP/SXCAP7.CAP"), existed ? "before\r\nnow" : "now");
  }
}

TEST_F(SessionStart, EndSessionStoresTheTimeLeftAndKeepsEveryOtherByte) {
  WriteNode();
  door::InitDoor();
  // The clock counts in microseconds, so this is 90 seconds, and the 600 the node started with
  // become 510.
  machine_.clock().Advance(90'000'000);
  door::EndSession();
  const std::string written = DoorFile();
  ASSERT_EQ(written.size(), session::DoorRecordSize);
  // A copy of the whole record with just the time changed. The constructor's pattern makes any
  // other byte that got lost on the way differ.
  session::DoorRecord expected = record;
  expected.SetTimeLeft(510);
  EXPECT_EQ(written, std::string(expected.bytes.begin(), expected.bytes.end()));
  // The new record is written under this name and renamed over the old one, so after a good end
  // the name must be gone.
  EXPECT_FALSE(std::filesystem::exists(dir / "BBS" / "DOORS" / "SXDOOR$.7"));
  // The port is drained and closed, the line left up.
  EXPECT_EQ(Ops().back(), "close");
  EXPECT_EQ(Session.SessionPort, nullptr);
  EXPECT_TRUE(machine_.line().Dtr());
}

TEST_F(SessionStart, EndSessionSendsWhatWasQueuedBeforeItCloses) {
  WriteNode();
  door::StartSession();
  // While the transmitter is held nothing leaves, so the seven characters pile up in the output
  // buffer. Released just before the end, they must all be sent by EndSession before it closes the
  // port.
  machine_.line().HoldTransmitter(true);
  for (char c : std::string("goodbye")) serial::Driver.PutChar(Session.SessionPort, static_cast<uint8_t>(c));
  machine_.line().HoldTransmitter(false);
  door::EndSession();
  const auto& sent = machine_.line().Sent();
  EXPECT_EQ(std::string(sent.begin(), sent.end()), "goodbye");
}

TEST_F(SessionStart, EndSessionCutsALongerDoorRecordToOneRecord) {
  WriteNode();
  // Has to follow WriteNode, which would put a record of the plain length back.
  dir.Write("BBS/DOORS/SXDOOR.7", RecordBytes() + "trailing bytes of an older format");
  record.SetLocalMode(true);
  door::StartSession();
  door::EndSession();
  EXPECT_EQ(DoorFile().size(), session::DoorRecordSize);
}

TEST_F(SessionStart, EndSessionClosesTheCaptureFile) {
  record.SetCaptureOn(true);
  record.SetLocalMode(true);
  WriteNode();
  door::StartSession();
  ASSERT_EQ(platform::WriteText(Session.CaptureFile, "session text"), 0);
  // No exit handlers run in this test, so the text can only have reached the disk by EndSession
  // closing the file.
  door::EndSession();
  EXPECT_EQ(Session.CaptureFile.kind, platform::DosFile::Kind::Closed);
  EXPECT_EQ(dir.Read("BBS/CAP/SXCAP7.CAP"), "session text");
}

// The write-back fails at each step in turn; the BBS's record stays whole.
platform::FileOp failingOp;
// Fails one kind of operation, and only on the temporary door record. Any other file or operation
// gets 0, meaning no fault, so the error seen comes from the step under test.
int FailTempFile(platform::FileOp op, std::string_view name) {
  return op == failingOp && name.find("SXDOOR$") != std::string_view::npos ? platform::DosDiskWriteError : 0;
}
int FailReplace(platform::FileOp op, std::string_view) {
  return op == platform::FileOp::Rename ? platform::DosAccessDenied : 0;
}

// Death tests fork where they stand ("fast"), so the child works in this
// test's own directory and the checks after it see what it did there; a
// re-executed child ("threadsafe") would make a directory of its own and
// leave every check of the files after it looking at untouched ones.
using SessionStartDeathTest = SessionStart;

TEST_F(SessionStartDeathTest, FailedWriteBackLeavesTheOldRecordIntact) {
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    const char* trace;
    platform::FileFaultHook hook;
    platform::FileOp op;
    int code;
  } cases[] = {
      {"create", FailTempFile, platform::FileOp::Create, 101},   {"write", FailTempFile, platform::FileOp::Write, 101},
      {"commit", FailTempFile, platform::FileOp::Commit, 101},   {"close", FailTempFile, platform::FileOp::Close, 101},
      {"rename over", FailReplace, platform::FileOp::Rename, 5},
  };
  record.SetLocalMode(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    WriteNode();
    EXPECT_EXIT(
        {
          platform::SetStdoutSink(StdoutToStderr);
          door::StartSession();
          failingOp = c.op;
          platform::SetFileFaultHook(c.hook);
          door::EndSession();
        },
        testing::ExitedWithCode(c.code), "Runtime error " + std::to_string(c.code));
    EXPECT_EQ(DoorFile(), RecordBytes());
    EXPECT_FALSE(std::filesystem::exists(dir / "BBS" / "DOORS" / "SXDOOR$.7"));
  }
}

// The door directory takes no new file, so the record is written into the
// old one: a write that fails there leaves the old record whole (it is not
// truncated before the write), and the record is committed to the disk
// before the door goes on (a commit that fails ends the run with it). Run
// in a forked child, which shares this test's directory.
int FailInPlace(platform::FileOp op, std::string_view name) {
  if (op == platform::FileOp::Create && name.find("SXDOOR$") != std::string_view::npos)
    return platform::DosAccessDenied;
  return op == failingOp && name.ends_with("SXDOOR.7") ? platform::DosDiskWriteError : 0;
}

TEST_F(SessionStart, TheRecordWrittenInPlaceIsNeverEmptiedAndIsCommitted) {
  record.SetLocalMode(true);
  for (const platform::FileOp op : {platform::FileOp::Write, platform::FileOp::Commit}) {
    SCOPED_TRACE(op == platform::FileOp::Write ? "the write fails" : "the commit fails");
    WriteNode();
    const testsupport::FaultRun run = testsupport::RunWithFileFault([op] {
      door::StartSession();
      failingOp = op;
      platform::SetFileFaultHook(FailInPlace);
      door::EndSession();
      _exit(0);
    });
    EXPECT_EQ(run.exitCode, platform::DosDiskWriteError) << run.out;
    const std::string after = DoorFile();
    EXPECT_EQ(after.size(), session::DoorRecordSize) << "the door record is no longer whole";
    if (op == platform::FileOp::Write) {
      EXPECT_EQ(after, RecordBytes());
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "BBS" / "DOORS" / "SXDOOR$.7"));
  }
}

TEST_F(SessionStartDeathTest, ReadOnlyDoorRecordRefusesTheWriteBack) {
  GTEST_FLAG_SET(death_test_style, "fast");
  record.SetLocalMode(true);
  WriteNode();
  EXPECT_EXIT(
      {
        platform::SetStdoutSink(StdoutToStderr);
        door::StartSession();
        std::filesystem::permissions(dir / "BBS" / "DOORS" / "SXDOOR.7", std::filesystem::perms::owner_read);
        door::EndSession();
      },
      testing::ExitedWithCode(5), "Runtime error 5");
  EXPECT_EQ(DoorFile(), RecordBytes());
}

TEST_F(SessionStartDeathTest, ACaptureThatCannotBeWrittenAtTheProgramsEndFailsARunThatEndedWell) {
  GTEST_FLAG_SET(death_test_style, "fast");
  record.SetCaptureOn(true);
  record.SetLocalMode(true);
  struct {
    const char* trace;
    int endingWith;
    int code;
    const char* report;
  } cases[] = {
      {"a run that ended well", 0, 101, "Runtime error 101: Disk write error \\(.*SXCAP7.CAP\\)"},
      // The first failure is the one reported; the capture's adds nothing.
      {"a run already ending with its own error", 2, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    WriteNode();
    // Large enough that the limit below leaves room for the report itself.
    const std::string earlier(4000, 'e');
    dir.Write("BBS/CAP/SXCAP7.CAP", earlier);
    EXPECT_EXIT(
        {
          platform::SetStdoutSink(StdoutToStderr);
          door::InitDoor();
          ASSERT_EQ(platform::WriteText(Session.CaptureFile, "what the caller was sent"), 0);
          // The disk fills: nothing more fits in the capture file, and the
          // write fails as it does in a program, whose start sets the
          // signals so.
          platform::InstallFatalSignalHandlers();
          rlimit full{};
          full.rlim_cur = full.rlim_max = 4000;
          setrlimit(RLIMIT_FSIZE, &full);
          platform::ExitProgram(c.endingWith);
        },
        testing::ExitedWithCode(c.code), c.report);
    EXPECT_EQ(dir.Read("BBS/CAP/SXCAP7.CAP"), earlier);
  }
}

TEST_F(SessionStartDeathTest, EitherOpenFailingEndsWithThePortLineAndZero) {
  GTEST_FLAG_SET(death_test_style, "fast");
  WriteNode();
  for (int which : {1, 2}) {
    SCOPED_TRACE(which);
    EXPECT_EXIT(
        {
          platform::SetStdoutSink(StdoutToStderr);
          failOpenNumber = which;
          door::StartSession();
        },
        testing::ExitedWithCode(0), "Failed to open port: 8\r\n$");
  }
}

}  // namespace
