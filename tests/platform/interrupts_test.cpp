// The 8259 pair, the vector table, the interrupt flag and delivery at the
// main line's delivery points; the machine's OUT2 wiring of a UART. Each
// test is a transcript at the I/O ports and IRQ lines, as a program and the
// devices meet the pair.
#include <gtest/gtest.h>

#include "platform/machine.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/pic_registers.h"
#include "platform/pc/uart_registers.h"
#include "tests/support/test_machine.h"
#include "tests/support/transcript.h"

namespace {

using namespace testsupport::bus;
using platform::pic::MasterCommandPort;
using platform::pic::MasterMaskPort;
using platform::pic::SlaveCommandPort;
// Names no IRQ: the controller that receives it ends its own highest-priority interrupt in
// service. An interrupt from the slave therefore needs one sent to each chip.
constexpr uint8_t Eoi = platform::pic::NonSpecificEoi;
using testsupport::RunBus;
using enum platform::uart::Reg;

// The interrupt state outlives a single test, so it is reset on both sides of each one.
class Interrupts : public testing::Test {
 protected:
  void SetUp() override { platform::ResetInterrupts(); }
  void TearDown() override {
    // A test may end with a line still high. Lowering all sixteen lets the next test raise its
    // line with a fresh edge, without which no request is made.
    for (int irq = 0; irq < 16; ++irq) platform::SetIrqLine(static_cast<uint8_t>(irq), false);
    platform::ResetInterrupts();
  }
};

// 0xFB has only bit 2 clear, the master input the slave hangs on. The bases explain the vectors
// hooked below: IRQ 4 is 0x08 + 4 = 0x0C, and IRQ 10 is 0x70 + 2 = 0x72.
TEST_F(Interrupts, ProgrammedAsTheBiosLeavesThem) {
  RunBus({
      Bases(0x08, 0x70),
      Masks(0xFB, 0xFF, "only the cascade open"),
      InService(0x00, 0x00),
      Requests(0x00, 0x00),
      In(MasterMaskPort, 0xFB),
  });
}

// The flag is clear while the handler runs and set again once it has returned. No end of interrupt
// is sent, so IRQ 4 stays in service until the fixture resets the pair.
TEST_F(Interrupts, DeliveredAtTheNextDeliveryPointWithTheFlagClear) {
  RunBus({
      Hook(0x0C, 4),
      Unmask(4),
      IrqLine(4, true),
      Taken({}, "nothing runs between delivery points"),
      Deliver(),
      Taken({4}),
      FlagInHandler(false),
      Enabled(true),
  });
}

// The three holds are lifted one at a time. The last Taken has no Deliver before it, because a
// port write outside CLI is itself a delivery point.
TEST_F(Interrupts, MaskFlagAndInServiceHoldARequest) {
  RunBus({
      Hook(0x0C, 4),
      IrqLine(4, true),
      Deliver(),
      Taken({}, "masked"),
      Cli(),
      Unmask(4),
      Taken({}, "port accesses inside CLI deliver nothing"),
      Sti("restoring the flag is a delivery point"),
      Taken({4}),
      // A new edge before the end of interrupt waits for it.
      IrqLine(4, false),
      IrqLine(4, true),
      Deliver(),
      Taken({4}),
      Out(MasterCommandPort, Eoi),
      Taken({4, 4}),
  });
}

// The end of interrupt removes the in-service hold, so only the lack of a new edge keeps the
// handler from running a second time.
TEST_F(Interrupts, EdgeTriggeredLevelHeldHighRaisesOnce) {
  RunBus({
      Hook(0x0C, 4),
      Unmask(4),
      IrqLine(4, true),
      Deliver(),
      Out(MasterCommandPort, Eoi),
      Deliver(),
      Taken({4}),
  });
}

// The requests are raised as 4, 10, 3 inside CLI, so all are pending before one is chosen. IRQ 10
// sets bit 2 on both chips, hence 0x04 twice; until the master's bit is ended, it outranks IRQ 3.
TEST_F(Interrupts, PriorityAndTheSlaveOnTheCascade) {
  // The slave sits at IRQ 2 of the master: above 3 and 4; each handler is
  // taken once nothing of higher priority is in service.
  RunBus({
      Hook(0x0B, 3),
      Hook(0x0C, 4),
      Hook(0x72, 10),
      Unmask(3),
      Unmask(4),
      Unmask(10),
      Cli(),
      IrqLine(4, true),
      IrqLine(10, true),
      IrqLine(3, true),
      Sti(),
      Taken({10}),
      InService(0x04, 0x04),
      Out(SlaveCommandPort, Eoi),
      Taken({10}, "the master still has the cascade in service"),
      Out(MasterCommandPort, Eoi),
      Taken({10, 3}),
      Out(MasterCommandPort, Eoi),
      Taken({10, 3, 4}),
      Out(MasterCommandPort, Eoi),
      InService(0x00, 0x00),
  });
}

// No handler is hooked for IRQ 5. Its mask bit, 1 << 5 = 0x20, was cleared by Unmask, so finding
// it set shows that the dummy handler wrote it.
TEST_F(Interrupts, UnclaimedRequestIsEndedAndMaskedByTheDummyHandler) {
  RunBus({
      Unmask(5),
      IrqLine(5, true),
      Deliver(),
      InService(0x00, 0x00),
      InBits(MasterMaskPort, 0x20, 0x20, "IRQ 5 masked again"),
  });
}

// After ICW1 the next three writes to the mask port are taken as ICW2 to ICW4; only then does 0xEF
// count as a mask, opening IRQ 4 alone. The vector becomes 0x50 + 4 = 0x54, and the ISR reads 0x10
// because IRQ 4 has not been ended.
TEST_F(Interrupts, InitialisationWordsMoveTheVectorBase) {
  RunBus({
      Out(MasterCommandPort, 0x11, "ICW1, ICW4 follows"),
      Out(MasterMaskPort, 0x50, "ICW2"),
      Out(MasterMaskPort, 0x04, "ICW3"),
      Out(MasterMaskPort, 0x01, "ICW4"),
      Bases(0x50, 0x70),
      Hook(0x54, 4),
      Out(MasterMaskPort, 0xEF, "the mask again"),
      IrqLine(4, true),
      Deliver(),
      Taken({4}),
      Out(MasterCommandPort, 0x0B, "OCW3: read the ISR"),
      In(MasterCommandPort, 0x10),
  });
}

constexpr uint16_t Com1 = 0x3F8;

// The received byte is already pending when OUT2 goes up, so that register write alone brings the
// interrupt, with no Deliver step, and the byte is still there to be read.
TEST(Machine, UartInterruptReachesItsIrqOnlyThroughOut2) {
  testsupport::TestMachine m(1);
  RunBus(
      {
          Hook(0x0C, 4),
          Unmask(4),
          Out(Com1, IntEnable, 0x01, "receive interrupt on"),
          PeerSends("a"),
          Deliver(),
          Taken({}, "OUT2 low: the line is not on the bus"),
          Out(Com1, ModemControl, 0x08, "OUT2"),
          Taken({4}),
          Out(MasterCommandPort, Eoi),
          In(Com1, Data, 'a'),
      },
      &m.line());
}

TEST(Machine, TheIrqLineIsTheUartsInterruptAndOut2) {
  // The board's gate: the IRQ line is up only while both the UART's
  // interrupt output and its OUT2 output are, so whichever of the two rises
  // last makes the edge the controller latches, and either falling takes
  // the request away (IRQ 4 stays masked: only the request register shows).
  testsupport::TestMachine m(1);
  RunBus({
      Out(Com1, IntEnable, 0x02, "the transmitter's interrupt, up at once"),
      Requests(0x00, 0x00, "OUT2 low: the line stays low"),
      Out(Com1, ModemControl, 0x08, "OUT2 rises last"),
      Requests(0x10, 0x00, "the edge"),
      Out(Com1, ModemControl, 0x00, "OUT2 falls"),
      Requests(0x00, 0x00, "the line fell with it: the request is gone"),
      Out(Com1, ModemControl, 0x08),
      Requests(0x10, 0x00, "a new edge"),
      In(Com1, IntId, 0x02, "the read acknowledges the transmitter's interrupt"),
      Requests(0x00, 0x00, "the interrupt output fell, OUT2 still up"),
      Out(Com1, IntEnable, 0x00),
      Out(Com1, IntEnable, 0x02, "the interrupt output rises last"),
      Requests(0x10, 0x00, "the edge"),
  });
}

TEST(Machine, AnInterruptAnInRaisesIsTakenBeforeTheNextInstruction) {
  // Reading the receive register makes room, the line hands the UART its
  // next character, and the interrupt line rises during the IN: the request
  // is taken at the end of the instruction, as the processor takes it, not
  // at whatever port access comes next. A driver that reads the register
  // and then looks at its own buffer without touching a port relies on it.
  testsupport::TestMachine m(1);
  RunBus(
      {
          Hook(0x0C, 4),
          Unmask(4),
          Out(Com1, IntEnable, 0x01, "receive interrupt on"),
          Out(Com1, ModemControl, 0x08, "OUT2"),
          PeerSends("ab"),
          Deliver(),
          Taken({4}, "'a' arrived"),
          Out(MasterCommandPort, Eoi),
          Taken({4}, "IRQ 4's line stayed up: no new request"),
          In(Com1, Data, 'a', "'b' follows into the room the read made"),
          Taken({4, 4}, "taken at the end of the IN that raised it"),
          Out(MasterCommandPort, Eoi),
          In(Com1, Data, 'b'),
          Taken({4, 4}, "the receiver is empty: nothing more"),
      },
      &m.line());
}

TEST(Machine, StandardPlacesAndNoUartWhereRemoved) {
  testsupport::TestMachine m(2);
  EXPECT_EQ(platform::StandardComPlace(5).base, 0x4220);
  // 0x60 is the idle transmitter: holding register empty (0x20) and shift register empty (0x40).
  RunBus({In(0x2F8, LineStatus, 0x60)});
  platform::RemoveComPort(2);
  RunBus({In(0x2F8, LineStatus, 0xFF, "floating bus")});
}

}  // namespace
