// The interrupt handler, the ring buffers and both kinds of flow control.
#include <gtest/gtest.h>

#include <string>

#include "platform/pc/interrupts.h"
#include "platform/pc/io_bus.h"
#include "tests/serial/serial_fixture.h"

namespace {

using namespace serial;
using namespace testsupport::bus;
using platform::UartChip;
using testsupport::RunBus;
using enum platform::uart::Reg;

// Adds nothing to the fixture. Each test opens the port itself, because the buffer sizes differ
// and some set the line's state first.
class DataPath : public SerialTest {};

TEST_F(DataPath, CharactersFlowBothWays) {
  Open();
  line().Send("hello");
  Settle();
  EXPECT_EQ(port->InCount, 5);
  EXPECT_EQ(ReadAll(), "hello");
  for (char c : std::string("world")) PutChar(port, static_cast<uint8_t>(c));
  EXPECT_EQ(Sent(), "world");
  EXPECT_EQ(port->OutCount, 0);
  EXPECT_TRUE(port->TxIdle);
  EXPECT_FALSE(port->TxIntOn) << "the chain ends with the transmit interrupt off";
  // 0x0D is bits 0, 2 and 3. Bit 1, the transmit interrupt, must be clear in the chip's own
  // register and not just in the TxIntOn flag.
  RunBus({In(Com1, IntEnable, 0x0D, "received data, line and modem status")});
}

TEST_F(DataPath, EmptyBufferGivesFfAnd2922) {
  Open();
  // Static so that the lambda, which captures nothing, can still write to it. The separate
  // assignment clears it again if the test is repeated in one process.
  static uint16_t reported;
  reported = 0;
  port->ErrorProc = [](uint32_t, uint16_t& code) { reported = code; };
  uint8_t ch = 0;
  GetChar(port, ch);
  EXPECT_EQ(ch, 0xFF);
  EXPECT_EQ(AsyncStatus, 2922);
  // The callback sees 12922, while AsyncStatus reads 2922 once the call is over.
  EXPECT_EQ(reported, 12922);
  PeekChar(port, ch, 1);
  EXPECT_EQ(ch, 0xFF);
  EXPECT_EQ(AsyncStatus, 2922);
}

TEST_F(DataPath, RingWrapsAndPeekLooksAcrossTheEnd) {
  Open(10, 10);
  // Seven characters in and out leave the ring empty with both ends at position 7, so the next ten
  // have to wrap.
  line().Send("0123456");
  Settle();
  EXPECT_EQ(ReadAll(), "0123456");
  line().Send("abcdefghij");  // positions 7..9 then 0..6
  Settle();
  EXPECT_EQ(port->InCount, 10);
  uint8_t ch = 0;
  PeekChar(port, ch, 1);
  EXPECT_EQ(ch, 'a');
  PeekChar(port, ch, 4);
  EXPECT_EQ(ch, 'd') << "past the end, back at the start";
  PeekChar(port, ch, 10);
  EXPECT_EQ(ch, 'j') << "N = InCount is the newest";
  EXPECT_EQ(port->InCount, 10) << "peeking removes nothing";
  GetChar(port, ch);
  // The read took 'a' and left nine characters, so N = 10, good a moment ago, is now one too many.
  PeekChar(port, ch, 10);
  EXPECT_EQ(ch, 0xFF);
  EXPECT_EQ(AsyncStatus, 2922) << "N = InCount + 1";
  EXPECT_EQ(ReadAll(), "bcdefghij");
  // Fifteen characters pass through a ten-character output buffer, so the output ring has to wrap
  // as well.
  for (char c : std::string("ABCDEFGHIJKLMNO")) PutChar(port, static_cast<uint8_t>(c));
  EXPECT_EQ(Sent(), "ABCDEFGHIJKLMNO");
}

TEST_F(DataPath, PeekAtZeroIsRefusedAndReadsNothingOutsideTheBuffer) {
  // N counts from 1; N = 0 once read the byte before the tail, which lies
  // outside the buffer while the tail stands at its start.
  Open(10, 10);
  line().Send("abc");
  Settle();
  ASSERT_EQ(port->InTail, port->InStart);
  // 0x5A is neither a character that was sent nor the 0xFF stored when nothing is there, so
  // finding it afterwards shows that ch was not written.
  uint8_t ch = 0x5A;
  PeekChar(port, ch, 0);
  EXPECT_EQ(AsyncStatus, 18904);
  EXPECT_EQ(ch, 0x5A) << "nothing copied";
  EXPECT_EQ(port->InCount, 3);
  PeekChar(port, ch, 1);
  EXPECT_EQ(ch, 'a');
}

TEST_F(DataPath, OverflowIsCountedAndReportedOnce) {
  Open(10, 10);
  // Eleven characters for ten places: the X is lost and the ten already stored stay. The next read
  // reports the loss while still delivering its character, and sets the count back to 0.
  line().Send("0123456789X");
  Settle();
  EXPECT_EQ(port->InCount, 10);
  EXPECT_EQ(port->OverflowCount, 1);
  uint8_t ch = 0;
  GetChar(port, ch);
  EXPECT_EQ(ch, '0') << "the oldest character";
  EXPECT_EQ(AsyncStatus, 12921);
  EXPECT_EQ(port->OverflowCount, 0);
  GetChar(port, ch);
  EXPECT_EQ(AsyncStatus, 0);
}

TEST_F(DataPath, OverflowCountStopsAtItsTopInsteadOfWrapping) {
  Open(10, 10);
  // Ten characters fill the buffer and 65536 are lost, one more than a 16-bit count can hold.
  line().Send(std::string(10 + 65536, 'x'));
  Settle();
  EXPECT_EQ(port->OverflowCount, 0xFFFF) << "a wrap to 0 would report the loss as none";
  uint8_t ch = 0;
  GetChar(port, ch);
  EXPECT_EQ(AsyncStatus, 12921);
}

TEST_F(DataPath, LineErrorsOnePerReadHighestFirst) {
  Open();
  struct Case {
    const char* name;
    bool overrun;
    // Bits as in the UART's line status: 0x04 is parity and 0x08 framing. Overrun (0x02) is not
    // injected but caused, by a second character arriving before the first is taken.
    uint8_t errors;
    uint16_t first;
  } cases[] = {
      {"overrun and framing", true, 0x08, 12901},
      {"parity and framing", false, 0x0C, 12902},
      {"framing alone", false, 0x08, 12903},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.overrun) line().InjectNow('a');  // overwritten before the handler runs
    line().InjectNow('b', c.errors);
    Settle();
    // A character without errors arrives before anything is read, so the errors must outlast it.
    // It also gives the second read something to return, so that a status of 0 there means the
    // errors are gone.
    line().Send("c");
    Settle();
    uint8_t ch = 0;
    GetChar(port, ch);
    EXPECT_EQ(ch, 'b') << "delivered all the same";
    EXPECT_EQ(AsyncStatus, c.first);
    EXPECT_EQ(port->LineStatus & 0x0E, 0) << "all three bits cleared";
    GetChar(port, ch);
    EXPECT_EQ(ch, 'c');
    EXPECT_EQ(AsyncStatus, 0);
  }
}

TEST_F(DataPath, OutputFullReportsAndDrops) {
  Open(10, 10);
  line().HoldTransmitter(true);
  for (int i = 0; i < 12; ++i) PutChar(port, static_cast<uint8_t>('a' + i));
  // One character sits in the shift register, one in the holding register
  // (the chain waits for its interrupt), ten are queued.
  EXPECT_EQ(port->OutCount, 10);
  EXPECT_FALSE(TransmitReady(port));
  // The thirteenth character finds the buffer full and is dropped without replacing a queued one:
  // what is sent later ends with 'l', the twelfth.
  PutChar(port, 'z');
  EXPECT_EQ(AsyncStatus, 12921);
  line().HoldTransmitter(false);
  Settle();
  EXPECT_EQ(Sent(), "abcdefghijkl");
}

TEST_F(DataPath, StartTransmitterWithNothingQueuedSendsNothing) {
  Open();
  StartTransmitter(port);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(port->OutCount, 0);
}

TEST_F(DataPath, XoffFromThePeerHoldsTransmission) {
  Open();
  // Levels of 0 are accepted here, where only SwFlowObey is asked for. Compare the levels refused
  // with SwFlowSend in BadFlowArgumentsChangeNothing.
  SetSoftwareFlow(port, true, 0, 0, SwFlowObey);
  ASSERT_EQ(AsyncStatus, 0);
  EXPECT_EQ(SoftwareFlowState(port), FlowState::Running);
  // 0x13 is the default XOFF and 0x11 the default XON. Under SwFlowObey the port acts on them and
  // keeps them out of the input buffer.
  line().Send("\x13");
  Settle();
  EXPECT_EQ(SoftwareFlowState(port), FlowState::PeerHolds);
  EXPECT_EQ(port->InCount, 0) << "not stored";
  PutChar(port, 'x');
  PutChar(port, 'y');
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(port->TxHeld, TxHold::ByXoff);
  line().Send("\x11");
  Settle();
  EXPECT_EQ(Sent(), "xy");
  EXPECT_EQ(SoftwareFlowState(port), FlowState::Running);
  EXPECT_EQ(port->InCount, 0);
}

TEST_F(DataPath, XoffSentAtTheFullLevelAndXonBelowResume) {
  Open(200, 100);
  SetSoftwareFlow(port, true, 100, 50, SwFlowSend);
  ASSERT_EQ(AsyncStatus, 0);
  // The level is compared with the count before a character is stored: the hundredth arrives with
  // 99 waiting, so nothing is sent yet.
  line().Send(std::string(100, 'a'));
  Settle();
  EXPECT_EQ(Sent(), "");
  line().Send("b");
  Settle();
  EXPECT_EQ(Sent(), "\x13") << "the character arriving with 100 waiting";
  line().Send(std::string(20, 'c'));
  Settle();
  EXPECT_EQ(Sent(), "\x13") << "only one XOFF";
  EXPECT_EQ(SoftwareFlowState(port), FlowState::HoldingPeer);
  uint8_t ch = 0;
  while (port->InCount > 50) GetChar(port, ch);
  EXPECT_EQ(Sent(), "\x13");
  // Resuming needs a count strictly below the level: a read that leaves 50 sends nothing, the one
  // that leaves 49 sends the XON.
  GetChar(port, ch);
  EXPECT_EQ(port->InCount, 49);
  EXPECT_EQ(Sent(), "\x13\x11");
  EXPECT_EQ(SoftwareFlowState(port), FlowState::Running);
}

TEST_F(DataPath, CtsHoldsAndRestartsTheChain) {
  line().SetCts(true);
  Open();
  SetHardwareFlow(port, true, 50, 20, HwFlowWatchCts);
  ASSERT_EQ(AsyncStatus, 0);
  EXPECT_EQ(HardwareFlowState(port), FlowState::Running);
  line().SetCts(false);
  Settle();
  PutChar(port, 'a');
  PutChar(port, 'b');
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(HardwareFlowState(port), FlowState::PeerHolds);
  // No PutChar follows, so 'a' and 'b' can leave only if the return of CTS itself starts the chain
  // again.
  line().SetCts(true);
  Settle();
  EXPECT_EQ(Sent(), "ab") << "restarted by the modem-status interrupt";
  EXPECT_EQ(HardwareFlowState(port), FlowState::Running);
}

TEST_F(DataPath, RtsDropsAtTheFullLevelAndRisesBelowResume) {
  Open(2000, 100);
  // Both outputs start raised, so that the fall of RTS can be seen and DTR can be shown to stay as
  // it was.
  SetModemControl(port, true, true);
  SetHardwareFlow(port, true, 1000, 200, HwFlowRts);
  ASSERT_EQ(AsyncStatus, 0);
  line().Send(std::string(1000, 'a'));
  Settle();
  EXPECT_TRUE(line().Rts());
  line().Send("b");
  Settle();
  EXPECT_FALSE(line().Rts()) << "taken in with 1000 waiting";
  EXPECT_TRUE(line().Dtr());
  EXPECT_EQ(HardwareFlowState(port), FlowState::HoldingPeer);
  uint8_t ch = 0;
  while (port->InCount > 200) GetChar(port, ch);
  EXPECT_FALSE(line().Rts());
  GetChar(port, ch);
  EXPECT_TRUE(line().Rts()) << "a read leaving 199";
}

TEST_F(DataPath, BadFlowArgumentsChangeNothing) {
  Open(100, 100);
  // Good settings go in first, so that a refused call which had already stored some of its
  // arguments would show up in the checks below.
  SetHardwareFlow(port, true, 80, 20, HwFlowRts);
  // 101 is more than the 100-character buffer holds, and 60 is a resume level above its full level
  // of 50. The last case has good levels but no options, which gives a different status.
  struct Case {
    uint16_t full, resume, options, status;
  } cases[] = {{101, 20, HwFlowRts, 18901}, {50, 60, HwFlowRts, 18901}, {9, 9, HwFlowRts, 18901}, {80, 20, 0, 18904}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    SetHardwareFlow(port, true, c.full, c.resume, c.options);
    EXPECT_EQ(AsyncStatus, c.status);
    EXPECT_EQ(port->HwFullLevel, 80);
    EXPECT_EQ(port->HwResumeLevel, 20);
    EXPECT_EQ(port->HwRxMask, 0x02);
  }
  SetSoftwareFlow(port, true, 101, 20, SwFlowSend);
  EXPECT_EQ(AsyncStatus, 18901);
  EXPECT_EQ(port->SwOptions, 0);
}

// The low four option bits choose the lines, and the bit four places higher reverses the sense of
// each. 0x08 watches CTS (0x10) and expects it high; 0x88 watches the same bit and expects 0. On
// the receive side 0x02 selects RTS to be asserted, and 0x22 keeps the mask 0x02 with an assert
// value of 0.
TEST_F(DataPath, HardwareFlowOptionBits) {
  Open();
  struct Case {
    uint16_t options;
    uint8_t watch, expect, mask, assert;
  } cases[] = {
      {0x08, 0x10, 0x10, 0, 0}, {0x88, 0x10, 0x00, 0, 0}, {0x04, 0x20, 0x20, 0, 0}, {0x44, 0x20, 0x00, 0, 0},
      {0x01, 0, 0, 0x01, 0x01}, {0x11, 0, 0, 0x01, 0x00}, {0x22, 0, 0, 0x02, 0x00}, {0x0F, 0x30, 0x30, 0x03, 0x03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    SetHardwareFlow(port, true, 50, 20, c.options);
    EXPECT_EQ(port->HwWatch, c.watch);
    EXPECT_EQ(port->HwExpect, c.expect);
    EXPECT_EQ(port->HwRxMask, c.mask);
    EXPECT_EQ(port->HwRxAssert, c.assert);
  }
  // Switching off accepts options of 0, which are refused when switching on.
  SetHardwareFlow(port, false, 0, 0, 0);
  EXPECT_EQ(HardwareFlowState(port), FlowState::Off);
}

TEST_F(DataPath, FlushAfterXoffQueuesXonThenDiscardsOutput) {
  Open(100, 100);
  SetSoftwareFlow(port, true, 20, 10, SwFlowSend);
  line().Send(std::string(25, 'a'));
  Settle();
  ASSERT_EQ(Sent(), "\x13");
  line().ClearSent();
  line().HoldTransmitter(true);
  PutChar(port, 'p');  // held in the shift register
  PutChar(port, 'q');  // waits in the holding register
  PutChar(port, 'r');  // queued
  // The input side goes first: emptying it queues the XON behind 'r', and discarding the output
  // then removes both. 'p' and 'q' are already in the chip, out of reach of the flush, and still
  // go out.
  FlushBuffers(port, true, true);
  EXPECT_EQ(port->InCount, 0);
  EXPECT_EQ(port->OutCount, 0);
  EXPECT_FALSE(port->XoffSent);
  line().HoldTransmitter(false);
  Settle();
  EXPECT_EQ(Sent(), "pq") << "the XON was queued behind output that was then discarded";

  line().ClearSent();
  // The flush cleared XoffSent, so the same burst brings a new XOFF.
  line().Send(std::string(25, 'a'));
  Settle();
  ASSERT_EQ(Sent(), "\x13");
  FlushBuffers(port, true, true);
  EXPECT_EQ(Sent(), "\x13\x11") << "an idle chain sends the XON at once";
}

TEST_F(DataPath, SoftwareFlowControlCharactersAndResume) {
  Open();
  // Equal characters for XON and XOFF are not taken, and the defaults stay in force.
  SoftwareFlowControl(port, 'A', 'A', false);
  EXPECT_EQ(port->XonChar, 0x11);
  EXPECT_EQ(port->XoffChar, 0x13);
  SoftwareFlowControl(port, 'Q', 'S', false);
  EXPECT_EQ(port->XonChar, 'Q');
  EXPECT_EQ(port->XoffChar, 'S');
  SetSoftwareFlow(port, true, 0, 0, SwFlowObey);
  line().Send("S");
  Settle();
  PutChar(port, 'z');
  EXPECT_EQ(Sent(), "");
  // With the last argument true the hold is released as if an XON had come: 'z' goes out although
  // the peer sent none.
  SoftwareFlowControl(port, 'Q', 'S', true);
  EXPECT_EQ(Sent(), "z");
}

TEST_F(DataPath, BufferStatusAndLineStatus) {
  Open(100, 50);
  line().Send("abc");
  Settle();
  line().HoldTransmitter(true);
  for (int i = 0; i < 5; ++i) PutChar(port, 'x');
  uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
  BufferStatus(port, inFree, outFree, inUsed, outUsed);
  EXPECT_EQ(inFree, 97);
  EXPECT_EQ(inUsed, 3);
  // Of the five characters two are in the chip's shift and holding registers, so only three count
  // as used.
  EXPECT_EQ(outUsed, 3);
  EXPECT_EQ(outFree, 47);
  EXPECT_EQ(UpdateLineStatus(port), 0x00) << "both transmit registers busy";
  line().HoldTransmitter(false);
  Settle();
  // 0x20 is the empty holding register and 0x40 the empty shift register.
  EXPECT_EQ(UpdateLineStatus(port), 0x60);
}

class Fifo16550A : public SerialTest {
 protected:
  void SetUp() override {
    // 0xC1 enables the FIFO with bit 0 and sets the trigger level to 14 with bits 6 and 7. It is
    // written before the test body calls Open, and the tests below depend on the FIFO staying on.
    RunBus({Out(Com1, platform::uart::FifoControl, 0xC1, "the FIFO left on by the previous user")});
  }
};

TEST_F(Fifo16550A, FourteenCharacterBurstInOneInterrupt) {
  Open();
  const uint64_t before = platform::DeliveredInterruptCount();
  // Fourteen characters just reach the trigger level. One interrupt for all of them means the
  // handler goes on reading until the FIFO is empty.
  line().Send("ABCDEFGHIJKLMN");
  Settle();
  EXPECT_EQ(platform::DeliveredInterruptCount() - before, 1u);
  EXPECT_EQ(ReadAll(), "ABCDEFGHIJKLMN");
}

TEST_F(Fifo16550A, FewerThanTheTriggerArriveByTheTimeout) {
  Open();
  SetLine(port, 115200, 0, 8, 1);
  line().Send("abc");
  Settle();
  EXPECT_EQ(port->InCount, 0) << "below the trigger level";
  // A 16550 raises its timeout interrupt after about four character times without activity, well
  // under a millisecond at 115200 baud. Without it three characters would wait in the FIFO for
  // eleven more.
  platform::IdleWait(1000);
  EXPECT_EQ(ReadAll(), "abc");
}

TEST_F(Fifo16550A, ALaterCharactersErrorIsSeenWithinTheSameInterrupt) {
  Open();
  // Fourteen characters straight into the FIFO, the sixth with a parity
  // error: it reaches the line status only as the fifth is read, inside the
  // one interrupt that takes them all.
  for (int i = 0; i < 14; ++i) line().InjectNow(static_cast<uint8_t>('a' + i), i == 5 ? 0x04 : 0);
  ASSERT_EQ(PeekUart(LineStatus) & 0x0E, 0) << "not yet at the top";
  const uint64_t before = platform::DeliveredInterruptCount();
  Settle();
  EXPECT_EQ(platform::DeliveredInterruptCount() - before, 1u);
  EXPECT_EQ(port->InCount, 14);
  // The handler has to look at the line status again for each character it takes; a single look at
  // the start of the interrupt would miss this bit.
  EXPECT_NE(port->LineStatus & 0x04, 0);
  uint8_t ch = 0;
  GetChar(port, ch);
  EXPECT_EQ(ch, 'a');
  // The error came with 'f' but is kept for the port, not for the character, so the first read
  // reports it with 'a' and 'f' itself later comes with status 0.
  EXPECT_EQ(AsyncStatus, 12902) << "reported by the next read";
  std::string rest;
  while (CharReady(port)) {
    GetChar(port, ch);
    EXPECT_EQ(AsyncStatus, 0) << "reported once";
    rest.push_back(static_cast<char>(ch));
  }
  EXPECT_EQ(rest, "bcdefghijklmn");
}

class Uart8250B : public SerialTest {
 protected:
  Uart8250B() : SerialTest(UartChip::Uart8250B) {}
};

TEST_F(Uart8250B, WorksWithoutTheReArm) {
  Open();
  // The test does not set this flag itself; it is expected to be on once the port is open on this
  // chip. Traffic then runs both ways, since receiving and sending must each work without the
  // re-arm.
  EXPECT_TRUE(port->SkipIerRearm);
  line().Send("xyz");
  Settle();
  EXPECT_EQ(ReadAll(), "xyz");
  PutChar(port, '1');
  PutChar(port, '2');
  EXPECT_EQ(Sent(), "12");
}

}  // namespace
