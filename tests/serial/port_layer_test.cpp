// The port layer: stubs, status codes, ReportError, the memory routines and
// the exit handler.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "platform/dos/exit_chain.h"
#include "platform/dos/heap.h"
#include "platform/pc/interrupts.h"
#include "serial/port.h"
#include "serial/uart.h"
#include "tests/serial/serial_fixture.h"

namespace {

using namespace serial;

// Before a driver is installed, the entries of Driver called here hand back a neutral result
// (false, 0 or FlowState::Off) and leave StatusNoDriver in AsyncStatus, so a caller that skips
// installation gets a status instead of a crash.
TEST(PortLayer, StubsReportNoDriver) {
  ResetPortLayerForTest();
  PortRec rec;
  PortRec* p = nullptr;
  AsyncStatus = 0;
  EXPECT_FALSE(Driver.CharReady(&rec));
  EXPECT_EQ(AsyncStatus, StatusNoDriver);
  struct Case {
    // The lambdas capture nothing, so they convert to plain function pointers. Those for entries
    // that return a value check it themselves; the loop checks only the status.
    const char* name;
    void (*call)(PortRec*);
  } cases[] = {
      {"TransmitReady", [](PortRec* r) { EXPECT_FALSE(Driver.TransmitReady(r)); }},
      {"UpdateLineStatus", [](PortRec* r) { EXPECT_EQ(Driver.UpdateLineStatus(r), 0); }},
      {"GetModemStatus", [](PortRec* r) { EXPECT_EQ(Driver.GetModemStatus(r), 0); }},
      {"HardwareFlowState", [](PortRec* r) { EXPECT_EQ(Driver.HardwareFlowState(r), FlowState::Off); }},
      {"SoftwareFlowState", [](PortRec* r) { EXPECT_EQ(Driver.SoftwareFlowState(r), FlowState::Off); }},
      {"PutChar", [](PortRec* r) { Driver.PutChar(r, 'a'); }},
      {"SetLine", [](PortRec* r) { Driver.SetLine(r, 2400, 0, 8, 1); }},
      {"SetPortResources", [](PortRec*) { Driver.SetPortResources(0, 1, 2, 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, since the code left by the previous stub would otherwise satisfy the
    // check even if this one set nothing.
    AsyncStatus = 0;
    c.call(&rec);
    EXPECT_EQ(AsyncStatus, StatusNoDriver);
  }
  AsyncStatus = 0;
  // A failed open must leave the caller's pointer null, because callers such as the fixture's
  // destructor pass it on to ClosePort.
  Driver.OpenPort(p, 0, 100, 100);
  EXPECT_EQ(AsyncStatus, StatusNoDriver);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(Driver.ReportError, nullptr) << "empty until a driver is installed";
}

// The handler receives only the data word and the code, so what it saw leaves through these
// globals.
uint32_t seenData = 0;
uint16_t seenCode = 0;
void RecordingHandler(uint32_t data, uint16_t& code) {
  seenData = data;
  seenCode = code;
  code = 1;  // a copy: does not reach AsyncStatus
}

// With ReduceStatus set, ReportError leaves the code 10000 lower, so 12921 becomes 2921 and 18903
// becomes 8903. Without it the code stays as passed, including 2923, which never carried the
// offset.
TEST(PortLayer, ReportErrorRaisedAndReducedForms) {
  PortRec rec;
  rec.ErrorProc = &IgnoreError;
  struct Case {
    uint16_t code;
    bool reduce;
    uint16_t left;
  } cases[] = {{12921, true, 2921}, {18903, true, 8903}, {12921, false, 12921}, {2923, false, 2923}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    rec.ReduceStatus = c.reduce;
    ReportError(&rec, c.code);
    EXPECT_EQ(AsyncStatus, c.left);
    // The remainder is the condition itself: 12921 and 2921 both give 2921, so callers can test a
    // status without knowing which form the port uses.
    EXPECT_EQ(AsyncStatus % ReportedOffset, c.code % ReportedOffset);
  }
  rec.ReduceStatus = false;
  rec.ErrorProc = &RecordingHandler;
  rec.ErrorData = 0xCAFE;
  // The handler writes 1 into its code argument, yet AsyncStatus must still read 12902 afterwards.
  // An error handler can look at the status but cannot change it this way.
  ReportError(&rec, 12902);
  EXPECT_EQ(seenData, 0xCAFEu);
  EXPECT_EQ(seenCode, 12902);
  EXPECT_EQ(AsyncStatus, 12902);
}

// The sysop reads a status as words: raised or not, the same condition.
TEST(PortLayer, AStatusMeansTheSameRaisedOrNot) {
  const struct {
    uint16_t status;
    const char* meaning;
  } cases[] = {
      {serial::StatusNoUart, "no UART answers at the port's address"},
      {serial::Reported(serial::StatusNoUart), "no UART answers at the port's address"},
      {serial::StatusOutOfMemory, "no memory for the port's record or buffers"},
      {serial::Reported(serial::StatusTimeout), "timed out"},
      {1234, "unknown status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(serial::StatusMeaning(c.status), c.meaning);
  }
}

// The heap is cut to 64 bytes so that both outcomes are exact: 100 does not fit, while 40 fits and
// leaves 24, with no bytes charged for bookkeeping.
TEST(PortLayer, MemoryRoutines) {
  platform::ResetHeap(64);
  // Starts as a non-null junk value, so the null seen after the failed allocation must have been
  // written by AllocBlock.
  void* ref = reinterpret_cast<void*>(1);
  EXPECT_FALSE(AllocBlock(ref, 100));
  EXPECT_EQ(ref, nullptr);
  EXPECT_TRUE(AllocBlock(ref, 40));
  EXPECT_EQ(platform::HeapFreeBytes(), 24u);
  FreeBlock(ref, 40);
  EXPECT_EQ(ref, nullptr);
  EXPECT_EQ(platform::HeapFreeBytes(), 64u);
  FreeBlock(ref, 40);  // null: nothing
  EXPECT_EQ(platform::HeapFreeBytes(), 64u);
  // Puts the default heap back before anything else allocates; the 64 bytes were only for the
  // checks above.
  platform::ResetHeap();
  struct Case {
    // Both bounds belong to the range: 10 and 65521 are in, while 9 and 65522, one step outside,
    // are not.
    uint16_t value, lo, hi;
    bool in;
  } cases[] = {{10, 10, 65521, true}, {9, 10, 65521, false}, {65521, 10, 65521, true}, {65522, 10, 65521, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(InRange(c.value, c.lo, c.hi), c.in);
  }
}

class ExitChain : public SerialTest {};

TEST_F(ExitChain, PortsStillOpenAreClosedAtTheEnd) {
  // The free bytes and both vectors are noted before any port opens, as the exit handler has to
  // bring back exactly this state. Vector 0x0C serves IRQ 4 (COM1) and 0x0B serves IRQ 3 (COM2).
  const uint32_t freeBefore = platform::HeapFreeBytes();
  const platform::InterruptHandler before = platform::GetVector(0x0C);
  const platform::InterruptHandler before2 = platform::GetVector(0x0B);
  Open();
  PortRec* second = nullptr;
  OpenPort(second, 1, 50, 50);  // COM2, with nothing attached
  ASSERT_EQ(AsyncStatus, 0);
  // The table is indexed from 1 while port numbers start at 0, so port number 0 sits in slot 1 and
  // number 1 in slot 2.
  EXPECT_EQ(OpenPortTable[1], port);
  EXPECT_EQ(OpenPortTable[2], second);
  EXPECT_NE(platform::GetVector(0x0C), before);
  // This also keeps the fixture's destructor from passing ClosePort a record whose memory the exit
  // handler has already released.
  port = nullptr;  // the program "forgets" them: only the exit chain knows
  platform::RunExitHandlersForTest();
  EXPECT_EQ(OpenPortTable[1], nullptr);
  EXPECT_EQ(OpenPortTable[2], nullptr);
  EXPECT_EQ(platform::HeapFreeBytes(), freeBefore);
  EXPECT_EQ(platform::GetVector(0x0C), before);
  EXPECT_EQ(platform::GetVector(0x0B), before2);
}

// What the port layer's exit handler has left when a fatal signal ends the
// program, as a handler that runs after it sees it.
struct LeftBySignal {
  platform::UartDevice* com1 = nullptr;
  // The record can still be read in the exit handler only because the close after a signal frees
  // nothing.
  PortRec* com2 = nullptr;
  // Taken with both ports open, so a block freed during the close would show as a higher count.
  uint32_t heapFree = 0;
  platform::InterruptHandler vectors[2] = {};
};
LeftBySignal leftBySignal;

// Runs as an exit handler in the dying child process and puts its findings on stderr, where the
// death test matches them. Offsets 1, 3 and 4 are the interrupt enable, line control and modem
// control registers; the test has programmed the line and modem settings beforehand, so zeros
// there show a real restore.
void ReportWhatTheCloseLeft() {
  const LeftBySignal& left = leftBySignal;
  std::string report;
  // Opened at power-on state with the default options: the saved registers
  // go back and the modem control register is cleared.
  const bool uart =
      left.com1->Peek(1) == 0 && left.com1->Peek(4) == 0 && left.com1->Peek(3) == 0 && left.com1->Divisor() == 0;
  report += uart ? "UART restored" : "UART not restored";
  const bool vectors = platform::GetVector(0x0C) == left.vectors[0] && platform::GetVector(0x0B) == left.vectors[1];
  report += vectors ? ", vectors restored" : ", vectors not restored";
  report += platform::HeapFreeBytes() == left.heapFree ? ", nothing freed" : ", memory freed";
  // COM2's byte was waiting for its interrupt: no handler runs on top of a
  // main line that the signal cut off.
  report += left.com2->InCount == 0 ? ", no handler ran" : ", a handler ran";
  report += OpenPortTable[1] == nullptr && OpenPortTable[2] == nullptr ? ", slots empty" : ", slots still set";
  (void)std::fputs(report.c_str(), stderr);
}

// The whole machine is built inside the statement because it runs in a child process that the
// signal ends. Exit handlers run last registered first, so the report is registered before
// StartPortLayer to see what the port layer's handler left. The vectors are saved before the ports
// open, the heap figure after. The expected exit code is 128 plus the signal number.
TEST(ExitChainDeathTest, FromAFatalSignalPortsAreRestoredAndNothingIsFreed) {
  EXPECT_EXIT(
      {
        testsupport::TestMachine machine(1);
        platform::TestLine line2;
        platform::InstallComPort(2, &line2);
        platform::ResetExitChain();
        platform::RegisterExitHandler(&ReportWhatTheCloseLeft);  // runs after the port layer's
        ResetPortLayerForTest();
        StartPortLayer();
        ResetUartDriverForTest();
        InstallUartDriver();
        leftBySignal.vectors[0] = platform::GetVector(0x0C);
        leftBySignal.vectors[1] = platform::GetVector(0x0B);
        PortRec* com1 = nullptr;
        PortRec* com2 = nullptr;
        OpenPort(com1, 0, 100, 100);
        OpenPort(com2, 1, 100, 100);
        SetLine(com1, 9600, 0, 8, 1);
        SetModemControl(com1, true, true);
        leftBySignal.com1 = &machine.uart();
        leftBySignal.com2 = com2;
        leftBySignal.heapFree = platform::HeapFreeBytes();
        line2.Send("x");  // raises COM2's interrupt; no delivery point comes before the signal
        platform::InstallFatalSignalHandlers();
        (void)raise(SIGTERM);
      },
      testing::ExitedWithCode(128 + SIGTERM),
      "^UART restored, vectors restored, nothing freed, no handler ran, slots empty$");
}

}  // namespace
