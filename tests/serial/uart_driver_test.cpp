// The UART driver's configuration side over the emulated machine.
#include <gtest/gtest.h>

#include "platform/dos/heap.h"
#include "platform/pc/bios.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/io_bus.h"
#include "tests/serial/serial_fixture.h"

namespace {

using namespace serial;
using namespace testsupport::bus;
using platform::UartChip;
using platform::pic::MasterMaskPort;
using platform::pic::SlaveMaskPort;
using testsupport::RunBus;
using enum platform::uart::Reg;

// Adds nothing to the shared fixture. Each test starts on a new machine with a 16550A at COM1 and
// ends with the fixture closing whatever `port` still points to, so a test may leave that port
// open.
class Driver : public SerialTest {};

TEST_F(Driver, OpenSetsUpTheRecordAndTakesTheInterrupt) {
  Open(120, 80);
  EXPECT_EQ(port->Base, 0x3F8);
  EXPECT_EQ(port->Irq, 4);
  EXPECT_EQ(port->Vector, 0x0C);
  // These are the default option bits; the close and InitPort tests below start from this value or
  // pass their own.
  EXPECT_EQ(port->Options, 0x0077);
  EXPECT_EQ(port->TableIndex, 1);
  EXPECT_EQ(port->IsrSlot, 1);
  // The end pointer lies exactly the requested size past the start, so the whole buffer is inside
  // [InStart, InEnd).
  EXPECT_EQ(port->InEnd - port->InStart, 120);
  EXPECT_EQ(port->OutEnd - port->OutStart, 80);
  EXPECT_EQ(port->Baud, 115200) << "the power-on divisor 0 reads as 115200";
  EXPECT_EQ(platform::GetVector(0x0C), UartInterruptEntry(1));
  // 0x0D enables received data (0x01), line status (0x04) and modem status (0x08). The
  // transmitter-empty bit 0x02 stays off because nothing is queued yet. On a PC, OUT2 gates the
  // UART's interrupt line, so it is needed as much as the unmasked IRQ.
  RunBus({
      In(Com1, IntEnable, 0x0D),
      InBits(Com1, ModemControl, 0x08, 0x08, "OUT2 on"),
      InBits(MasterMaskPort, 0x10, 0x00, "IRQ 4 unmasked"),
  });
  EXPECT_FALSE(port->SkipIerRearm);
}

// Every field a port gets at open, also when its record lands on memory
// an earlier port left dirty: nothing of a closed port carries over.
TEST_F(Driver, OpenGivesEveryFieldItsValueAtOpenWhateverTheMemoryHeld) {
  Open(120, 80);
  // The values written from here on differ from those open gives, so a field that open forgot
  // would still show its old content after the second Open.
  port->SwOptions = 3;
  port->XoffReceived = port->XoffSent = true;
  port->XonChar = port->XoffChar = 0x55;
  port->HwRxMask = port->HwWatch = port->HwExpect = 0xFF;
  port->HwRxHeld = true;
  port->TxHeld = TxHold::ByXoff;
  port->InCount = port->OutCount = port->OverflowCount = 7;
  port->FlowCharWaiting = true;
  port->ErrorProc = [](uint32_t, uint16_t&) {};
  port->ErrorData = 0xCAFE;
  port->AbortFunc = [] { return true; };
  port->ReduceStatus = true;
  port->LineControl = 0x1B;
  ClosePort(port);
  // The same sizes are asked for again, so the new record and buffers fit where the old ones were.
  Open(120, 80);
  EXPECT_EQ(port->SwOptions, 0);
  EXPECT_FALSE(port->XoffReceived);
  EXPECT_FALSE(port->XoffSent);
  EXPECT_EQ(port->XonChar, 0x11);
  EXPECT_EQ(port->XoffChar, 0x13);
  EXPECT_EQ(port->HwRxMask, 0);
  EXPECT_EQ(port->HwWatch, 0);
  EXPECT_FALSE(port->HwRxHeld);
  EXPECT_EQ(port->TxHeld, TxHold::NotHeld);
  EXPECT_EQ(port->InSize, 120);
  EXPECT_EQ(port->OutSize, 80);
  EXPECT_EQ(port->InCount, 0);
  EXPECT_EQ(port->OutCount, 0);
  EXPECT_EQ(port->OverflowCount, 0);
  EXPECT_EQ(port->InHead, port->InStart);
  EXPECT_EQ(port->InTail, port->InStart);
  EXPECT_EQ(port->OutHead, port->OutStart);
  EXPECT_EQ(port->OutTail, port->OutStart);
  EXPECT_EQ(port->Options, DefaultOptions);
  EXPECT_TRUE(port->TxIdle);
  EXPECT_FALSE(port->TxIntOn);
  EXPECT_FALSE(port->FlowCharWaiting);
  EXPECT_EQ(port->CloseProc, &ClosePort);
  EXPECT_EQ(port->ErrorProc, &IgnoreError);
  EXPECT_EQ(port->ErrorData, 0u);
  EXPECT_EQ(port->AbortFunc, &NeverAbort);
  EXPECT_FALSE(port->ReduceStatus);
  EXPECT_EQ(port->LineControl, 0);
  // In LCR 0 the length bits 00 mean five data bits, a clear bit 2 means one stop bit and a clear
  // bit 3 means no parity.
  EXPECT_EQ(port->DataBits, 5) << "the line as the power-on LCR 0 leaves it";
  EXPECT_EQ(port->StopBits, 1);
  EXPECT_EQ(port->Parity, 0);
}

// Walks the failures in the order open can meet them: sizes refused before any allocation, then
// each of the three allocations, then no chip at the address. After each one the caller's pointer
// must be null and the heap as full as before.
TEST_F(Driver, OpenFailuresReleaseEverything) {
  const uint32_t full = platform::HeapFreeBytes();
  struct Case {
    const char* name;
    uint16_t in, out;
    uint16_t status;
  } sizes[] = {{"input too small", 9, 100, 8901}, {"output too large", 100, 65522, 8901}};
  // An input size of 9 is one below the 10 that other tests here open with.
  for (const Case& c : sizes) {
    SCOPED_TRACE(c.name);
    const uint64_t allocs = platform::HeapAllocCount();
    OpenPort(port, 0, c.in, c.out);
    EXPECT_EQ(AsyncStatus, c.status);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(platform::HeapAllocCount(), allocs) << "nothing allocated";
  }
  // Memory running out at the record, the input buffer and the output buffer.
  for (uint32_t heap : {uint32_t{sizeof(PortRec) - 8}, uint32_t{sizeof(PortRec) + 8 + 50},
                        uint32_t{sizeof(PortRec) + 8 + 1000 + 500}}) {
    // The first heap is 8 bytes short of the record. The second leaves at most 58 bytes after it,
    // too few for 1000 bytes of input. The third holds record and input but leaves at most 508
    // bytes for the output buffer. In the later two, what was already allocated must be given
    // back.
    SCOPED_TRACE(heap);
    platform::ResetHeap(heap);
    OpenPort(port, 0, 1000, 1000);
    EXPECT_EQ(AsyncStatus, StatusOutOfMemory);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(platform::HeapFreeBytes(), heap);
  }
  // The default heap has to be back before the last case, since its free bytes are compared with
  // the count taken at the start.
  platform::ResetHeap();
  platform::RemoveComPort(1);
  OpenPort(port, 0, 100, 100);
  EXPECT_EQ(AsyncStatus, StatusNoUart);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(platform::HeapFreeBytes(), full);
  EXPECT_EQ(OpenPortTable[1], nullptr);
}

// Four ports can be open at once, each holding one interrupt entry. The fifth is refused without
// keeping memory, and once the others are closed the same call succeeds, so closing gives the
// entries back.
TEST_F(Driver, AFifthPortFindsNoInterruptEntry) {
  PortRec* ports[4] = {};
  for (uint8_t n = 0; n < 4; ++n) {
    SetPortResources(n, 0, 0, 0);
    OpenPort(ports[n], n, 10, 10);
    ASSERT_EQ(AsyncStatus, 0) << static_cast<int>(n);
  }
  const uint32_t before = platform::HeapFreeBytes();
  OpenPort(port, 4, 10, 10);
  EXPECT_EQ(AsyncStatus, StatusNoPortSlot);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(platform::HeapFreeBytes(), before);
  // Taken by reference because ClosePort sets the caller's pointer to null.
  for (PortRec*& p : ports) ClosePort(p);
  OpenPort(port, 4, 10, 10);
  EXPECT_EQ(AsyncStatus, 0);
}

TEST_F(Driver, ResourceTableAndPortLayout) {
  // Zero arguments do not store zeros: port 0 still reads as base 0x3F8, IRQ 4 and vector 0x0C.
  SetPortResources(0, 0, 0, 0);
  EXPECT_EQ(GetPortResource(0).Base, 0x3F8);
  EXPECT_EQ(GetPortResource(0).Irq, 4);
  EXPECT_EQ(GetPortResource(0).Vector, 0x0C);
  SetPortResources(1, 0x2F8, 5, 0x0D);
  EXPECT_EQ(GetPortResource(1).Irq, 5);
  EXPECT_EQ(GetPortResource(1).Vector, 0x0D);

  // A UART at the PS/2 place, beside the standard COM3.
  platform::InstallComPort(7, &spare_[0], UartChip::Uart16550A, 0x3220, 3);
  struct Case {
    const char* name;
    bool ps2;
    uint8_t layout;
    uint16_t base;
    uint8_t irq, vector;
  } cases[] = {
      {"PS/2 machine asked", true, 2, 0x3220, 3, 0x0B},
      {"AT machine asked", false, 2, 0x3E8, 4, 0x0C},
      {"PS/2 row forced", false, 0, 0x3220, 3, 0x0B},
      {"standard row forced", true, 1, 0x3E8, 4, 0x0C},
  };
  // Layout 2 picks the row by asking what machine this is, while 0 and 1 force the PS/2 or the
  // standard row whatever the machine says. That is why the forced cases run on the opposite kind
  // of machine.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MachineIdentity id;
    if (c.ps2) {
      id.model = 0xF8;  // a Micro Channel PS/2
      id.configuration.model = 0xF8;
    }
    platform::SetMachineIdentity(id);
    PortLayout = c.layout;
    // A deliberately wrong entry: the open can only end up at c.base if the layout replaces base,
    // IRQ and vector alike.
    SetPortResources(2, 0x1234, 7, 0x0F);  // overridden by the layout
    OpenPort(port, 2, 10, 10);
    ASSERT_EQ(AsyncStatus, 0);
    EXPECT_EQ(port->Base, c.base);
    EXPECT_EQ(port->Irq, c.irq);
    EXPECT_EQ(port->Vector, c.vector);
    ClosePort(port);
  }
  // With a value other than 0, 1 or 2 the entry set by the caller is used as it stands, here the
  // UART installed at 0x3220.
  PortLayout = 7;
  SetPortResources(2, 0x3220, 3, 0x0B);
  OpenPort(port, 2, 10, 10);
  EXPECT_EQ(port->Base, 0x3220) << "any other layout leaves the table alone";
  platform::ResetMachineIdentity();
}

TEST_F(Driver, DefaultResourcesAreTheBoardsComPlaces) {
  // Where each COM port's UART sits and which IRQ it raises is written
  // twice, in the driver's resource table and in the machine's wiring: a
  // port the sysop gives no base or IRQ must be found where the board puts
  // it, on the vector the BIOS's controllers give that IRQ.
  for (int n = 1; n <= platform::ComPortCount; ++n) {
    SCOPED_TRACE(testing::Message() << "COM" << n);
    // The driver counts ports from 0 and the board from 1, so COM1 is resource 0.
    const PortResource driver = GetPortResource(static_cast<uint8_t>(n - 1));
    const platform::ComPlace board = platform::StandardComPlace(n);
    EXPECT_EQ(testsupport::Hex(driver.Base, 4), testsupport::Hex(board.base, 4));
    EXPECT_EQ(int{driver.Irq}, int{board.irq});
    // The BIOS places master inputs from vector 0x08 and slave inputs from 0x70. IRQ 4 gives 0x08
    // + 4 = 0x0C; IRQ 10 is slave input 2 and gives 0x70 + 2 = 0x72.
    const uint8_t vector = platform::pic::OnSlave(board.irq)
                               ? platform::pic::BiosSlaveBase + platform::pic::InputOf(board.irq)
                               : platform::pic::BiosMasterBase + board.irq;
    EXPECT_EQ(testsupport::Hex(driver.Vector), testsupport::Hex(vector));
  }
}

TEST_F(Driver, IsPs2MachineFromModelAndConfiguration) {
  // Model byte 0xFC is shared by the AT and some PS/2 machines, so only the submodel from the
  // configuration call separates them: 1 is an AT, 4 a PS/2. Without that call the answer is no.
  struct Case {
    const char* name;
    uint8_t modelByte;
    bool call;
    uint8_t model, submodel;
    bool ps2;
  } cases[] = {
      {"PC/XT model byte", 0xFE, true, 0xFE, 0, false},
      {"AT without the call", 0xFC, false, 0xFC, 0, false},
      {"AT", 0xFC, true, 0xFC, 1, false},
      {"PS/2 model 50 (FC/04)", 0xFC, true, 0xFC, 4, true},
      {"PS/2 model 80 (F8)", 0xF8, true, 0xF8, 0, true},
      {"submodel with bit 7", 0xF8, true, 0xF8, 0x80, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MachineIdentity id;
    id.model = c.modelByte;
    id.hasConfigurationCall = c.call;
    id.configuration.model = c.model;
    id.configuration.submodel = c.submodel;
    platform::SetMachineIdentity(id);
    EXPECT_EQ(IsPs2Machine(), c.ps2);
  }
  platform::ResetMachineIdentity();
}

TEST_F(Driver, SetLineDivisorsAndBadRates) {
  Open();
  struct Case {
    int32_t baud;
    uint16_t divisor;
  } cases[] = {{110, 1047}, {2400, 48}, {19200, 6}, {115200, 1}, {28800, 4}, {9600, 12}};
  // The divisor is 115200 / baud with the fraction dropped: 110 gives 1047.27 and so 1047. The
  // record keeps the rate asked for, not the slightly different real one. 9600 comes last because
  // the checks below expect its divisor 12 to be still in the chip.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    SetLine(port, c.baud, 0, 8, 1);
    EXPECT_EQ(AsyncStatus, 0);
    EXPECT_EQ(uart().Divisor(), c.divisor);
    EXPECT_EQ(port->Baud, c.baud);
  }
  // The nearest rates outside the accepted range of 110 to 115200. The format passed along differs
  // from the current 8N1, so a call that set the format before refusing the rate would be noticed.
  for (int32_t bad : {109, 115201}) {
    SCOPED_TRACE(bad);
    SetLine(port, bad, 2, 7, 2);
    EXPECT_EQ(AsyncStatus, 18903);
    EXPECT_EQ(uart().Divisor(), 12);
    EXPECT_EQ(port->Parity, 0) << "nothing changed";
    EXPECT_EQ(uart().LineControl(), 0x03);
  }
  SetLine(port, 0, 2, 7, 2);
  EXPECT_EQ(uart().Divisor(), 12) << "baud 0 keeps the rate";
  // Seven data bits (0x02), two stop bits (0x04) and even parity (0x18) add up to 0x1E.
  EXPECT_EQ(uart().LineControl(), 0x1E);
  EXPECT_EQ(port->Parity, 2);
  EXPECT_EQ(port->DataBits, 7);
  EXPECT_EQ(port->StopBits, 2);
}

// Needs no machine, as these are pure conversions. The low two bits hold data bits minus 5, 0x04
// is the second stop bit, and parities 1 to 4 are 0x08, 0x18, 0x28 and 0x38. Parity 3 with 5 data
// and 2 stop bits is thus 0x28 + 0 + 0x04 = 0x2C.
TEST(LineControl, EncodingAndDecoding) {
  struct Case {
    uint8_t parity, data, stop, lcr;
  } cases[] = {{0, 8, 1, 0x03}, {1, 7, 1, 0x0A}, {2, 8, 1, 0x1B}, {3, 5, 2, 0x2C}, {4, 6, 2, 0x3D}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcr);
    EXPECT_EQ(LineControlValue(c.parity, c.data, c.stop), c.lcr);
    // 9 is no valid result for any of the three, so an output the decoder leaves unwritten fails
    // the comparison.
    uint8_t p = 9, d = 9, s = 9;
    DecodeLineControl(c.lcr, p, d, s);
    EXPECT_EQ(p, c.parity);
    EXPECT_EQ(d, c.data);
    EXPECT_EQ(s, c.stop);
  }
  uint8_t p = 9, d = 9, s = 9;
  DecodeLineControl(0x10, p, d, s);  // even parity code without the enable bit
  EXPECT_EQ(p, 0);
  // Divisor 0 is what a UART holds after power-on, so it must yield a rate and not a division by
  // zero.
  EXPECT_EQ(BaudFromDivisor(0), 115200);
  EXPECT_EQ(BaudFromDivisor(12), 9600);
  EXPECT_STREQ(ParityName(2), "Even");
  EXPECT_STREQ(UartTypeName(2), "8250A/16450");
}

TEST_F(Driver, GetLineFromHardwareReadsWhatThePreviousUserLeft) {
  // Setting bit 0x80 of the LCR maps the divisor over the first two registers; the last write
  // clears it again and sets the format in one go. All this happens before Open, which must find
  // 115200 / 12 = 9600.
  RunBus({
      Out(Com1, LineControl, 0x80),
      Out(Com1, platform::uart::DivisorLow, 12),
      Out(Com1, platform::uart::DivisorHigh, 0),
      Out(Com1, LineControl, 0x1B, "even parity, 8 data bits, 1 stop bit"),
  });
  Open();
  EXPECT_EQ(port->Baud, 9600);
  EXPECT_EQ(port->Parity, 2);
  EXPECT_EQ(port->DataBits, 8);
  EXPECT_EQ(port->StopBits, 1);
  EXPECT_EQ(port->LineControl, 0);
  EXPECT_EQ(uart().LineControl(), 0x1B) << "open leaves the line as it was";
  int32_t baud = 0;
  uint8_t p = 0, d = 0, s = 0;
  // A marker the chip could not give: getting 1 back shows that, with the last argument false,
  // GetLine answers from the record and does not read the divisor.
  port->Baud = 1;
  GetLine(port, baud, p, d, s, false);
  EXPECT_EQ(baud, 1);
}

TEST_F(Driver, CloseOptionsDecideTheModemLines) {
  struct Case {
    uint16_t options;
    bool linesUp;
  } cases[] = {{0x0077, false}, {0x0047, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const platform::InterruptHandler before = platform::GetVector(0x0C);
    Open();
    SetModemControl(port, true, true);
    EXPECT_TRUE(line().Dtr());
    EXPECT_TRUE(line().Rts());
    // Clears the bits of 0x0077 that the case lacks: none in the first case, 0x0030 in the second.
    // With 0x0030 gone, close leaves DTR and RTS up.
    ClearPortOptions(port, static_cast<uint16_t>(0x0077 & ~c.options));
    EXPECT_EQ(port->Options, c.options);
    ClosePort(port);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(line().Dtr(), c.linesUp);
    EXPECT_EQ(line().Rts(), c.linesUp);
    // Whatever happens to the modem lines, close must give up the interrupt: OUT2 off, IRQ 4
    // masked and the earlier vector back.
    RunBus({
        InBits(Com1, ModemControl, 0x08, 0x00, "OUT2 dropped"),
        InBits(MasterMaskPort, 0x10, 0x10, "IRQ masked again"),
    });
    EXPECT_EQ(platform::GetVector(0x0C), before);
  }
}

TEST_F(Driver, InitPortRaisesTheLinesOrClosesOnABadRate) {
  InitPort(port, 0, 2400, 0, 8, 1, 100, 100, 0x0047);
  ASSERT_EQ(AsyncStatus, 0);
  EXPECT_EQ(uart().Divisor(), 48);
  // DTR (0x01), RTS (0x02) and OUT2 (0x08) together. OUT2 is on in the last case below too, since
  // the interrupt depends on it and not on the options.
  EXPECT_EQ(line().Mcr(), 0x0B);
  ClosePort(port);
  const uint32_t full = platform::HeapFreeBytes();
  // 50 baud is below the lowest rate of 110. InitPort must then leave no open port behind: null
  // pointer, empty table entry and all memory returned.
  InitPort(port, 0, 50, 0, 8, 1, 100, 100, 0x0047);
  EXPECT_EQ(AsyncStatus, 18903);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(OpenPortTable[1], nullptr);
  EXPECT_EQ(platform::HeapFreeBytes(), full);
  InitPort(port, 0, 2400, 0, 8, 1, 100, 100, 0x0000);
  EXPECT_EQ(line().Mcr(), 0x08) << "without 0x0040 DTR and RTS drop";
}

TEST_F(Driver, SlaveIrqSetsTheOptionAndOpensTheCascade) {
  platform::TestLine& high = spare_[0];
  platform::InstallComPort(5, &high, UartChip::Uart16550A, std::nullopt, 10);
  SetPortResources(4, 0, 10, 0x72);
  // IRQ 10 reaches the processor through the master's input 2, so unmasking it at the slave alone
  // would deliver nothing. Masking the whole master first makes open do both. Both masks are 0x04,
  // as IRQ 10 is also input 2 of the slave.
  RunBus({Out(MasterMaskPort, 0xFF, "the cascade masked as well")});
  OpenPort(port, 4, 10, 10);
  ASSERT_EQ(AsyncStatus, 0);
  EXPECT_NE(port->Options & 0x1000, 0);
  RunBus({
      InBits(SlaveMaskPort, 0x04, 0x00, "IRQ 10 unmasked"),
      InBits(MasterMaskPort, 0x04, 0x00, "the cascade unmasked"),
  });
  ClearPortOptions(port, 0xFFFF);
  EXPECT_EQ(port->Options, 0x1000) << "the slave bit cannot be cleared";
  high.Send("z");
  Settle();
  uint8_t ch = 0;
  GetChar(port, ch);
  EXPECT_EQ(ch, 'z');
  // Each controller needs its own end of interrupt; a bit left in service would block further
  // requests of the same or lower priority there.
  RunBus({InService(0x00, 0x00, "both controllers ended")});
}

TEST_F(Driver, DetectUartTellsTheChipsApart) {
  struct Case {
    UartChip chip;
    uint8_t type;
  } cases[] = {{UartChip::Uart8250B, 1}, {UartChip::Uart16450, 2}, {UartChip::Uart16550, 3}, {UartChip::Uart16550A, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    platform::UartDevice* u = platform::InstallComPort(2, &spare_[1], c.chip);
    EXPECT_EQ(DetectUart(0x2F8, true), c.type);
    // Telling the FIFO chips apart means switching the FIFO on for a look, so the probe has to put
    // it back as it was.
    EXPECT_FALSE(u->FifoEnabled()) << "a FIFO that was off is off again";
    OpenPort(port, 1, 10, 10);
    ASSERT_EQ(AsyncStatus, 0);
    EXPECT_EQ(port->SkipIerRearm, c.type == 1);
    ClosePort(port);
    // The place must be empty for the next chip, and after the last one for the check that an
    // address nobody answers is reported as type 0.
    platform::RemoveComPort(2);
  }
  EXPECT_EQ(DetectUart(0x2F8, true), 0) << "floating bus";
}

TEST_F(Driver, SendBreakAndItsBoundedWaits) {
  Open();
  SetLine(port, 9600, 0, 8, 1);
  SendBreak(port);
  EXPECT_EQ(line().BreakCount(), 1);
  EXPECT_FALSE(line().BreakOn());
  EXPECT_EQ(Sent(), std::string(1, '\0'));
  EXPECT_EQ(uart().LineControl(), 0x03);
  // Both transmit registers are empty when the hold begins, so the break still goes out and is
  // counted. When a byte is already stuck in the holding register, SendBreak gives up without a
  // break instead.
  line().HoldTransmitter(true);
  SendBreak(port);  // a transmitter that never empties does not hang it
  EXPECT_EQ(line().BreakCount(), 2);
  EXPECT_EQ(uart().LineControl(), 0x03);
}

TEST_F(Driver, SaveAndRestoreUartState) {
  RunBus({Out(Com1, platform::uart::FifoControl, 0xC1, "the previous user had the FIFO on")});
  Open();
  EXPECT_EQ(port->SavedState.FifoState & 0xC0, 0xC0);
  // Rate, format and FIFO are all moved away from what open saved, so each check after the restore
  // can only pass if that part was really written back.
  SetLine(port, 2400, 1, 7, 1);
  SetFifo(port->Base, false, 0);
  RestoreUartState(port, port->SavedState);
  EXPECT_EQ(uart().Divisor(), 0);
  EXPECT_EQ(uart().LineControl(), 0x00);
  EXPECT_TRUE(uart().FifoEnabled());
  EXPECT_EQ(platform::GetVector(0x0C), nullptr) << "the vector found at open";
}

}  // namespace
