// The 8259 pair, the vector table, the interrupt flag and delivery at the
// main line's delivery points; the machine's OUT2 wiring of a UART.
#include <gtest/gtest.h>

#include <vector>

#include "platform/machine.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/wait.h"
#include "tests/support/test_machine.h"

namespace {

std::vector<int> taken;
bool flagInside = true;

template <int Irq>
void Handler() {
  taken.push_back(Irq);
  flagInside = platform::InterruptsEnabled();
}

class Interrupts : public testing::Test {
 protected:
  void SetUp() override {
    taken.clear();
    flagInside = true;
    platform::ResetInterrupts();
  }
  void TearDown() override {
    for (int irq = 0; irq < 16; ++irq) platform::SetIrqLine(static_cast<uint8_t>(irq), false);
    platform::ResetInterrupts();
  }
  static void Unmask(int irq) {
    const uint16_t port = irq < 8 ? platform::MasterMaskPort : platform::SlaveMaskPort;
    platform::OutPort(port, static_cast<uint8_t>(platform::InPort(port) & ~(1u << (irq & 7))));
  }
  static void Eoi(int irq) {
    if (irq >= 8) platform::OutPort(platform::SlaveCommandPort, platform::NonSpecificEoi);
    platform::OutPort(platform::MasterCommandPort, platform::NonSpecificEoi);
  }
};

TEST_F(Interrupts, ProgrammedAsTheBiosLeavesThem) {
  const auto view = platform::PeekInterruptControllers();
  EXPECT_EQ(view.masterBase, 0x08);
  EXPECT_EQ(view.slaveBase, 0x70);
  EXPECT_EQ(view.masterMask, 0xFB) << "only the cascade open";
  EXPECT_EQ(view.slaveMask, 0xFF);
  EXPECT_EQ(platform::InPort(platform::MasterMaskPort), 0xFB);
}

TEST_F(Interrupts, DeliveredAtTheNextDeliveryPointWithTheFlagClear) {
  platform::SetVector(0x0C, &Handler<4>);
  Unmask(4);
  platform::SetIrqLine(4, true);
  EXPECT_TRUE(taken.empty()) << "nothing runs between delivery points";
  platform::DeliveryPoint();
  EXPECT_EQ(taken, std::vector<int>{4});
  EXPECT_FALSE(flagInside);
  EXPECT_TRUE(platform::InterruptsEnabled());
}

TEST_F(Interrupts, MaskFlagAndInServiceHoldARequest) {
  platform::SetVector(0x0C, &Handler<4>);
  platform::SetIrqLine(4, true);
  platform::DeliveryPoint();
  EXPECT_TRUE(taken.empty()) << "masked";
  const bool previous = platform::DisableInterrupts();
  Unmask(4);  // port access inside CLI: still nothing
  EXPECT_TRUE(taken.empty());
  platform::RestoreInterrupts(previous);
  EXPECT_EQ(taken, std::vector<int>{4}) << "restoring the flag is a delivery point";
  // A new edge before the end of interrupt waits for it.
  platform::SetIrqLine(4, false);
  platform::SetIrqLine(4, true);
  platform::DeliveryPoint();
  EXPECT_EQ(taken.size(), 1u);
  Eoi(4);
  EXPECT_EQ(taken.size(), 2u);
}

TEST_F(Interrupts, EdgeTriggeredLevelHeldHighRaisesOnce) {
  platform::SetVector(0x0C, &Handler<4>);
  Unmask(4);
  platform::SetIrqLine(4, true);
  platform::DeliveryPoint();
  Eoi(4);
  platform::DeliveryPoint();
  EXPECT_EQ(taken.size(), 1u);
}

TEST_F(Interrupts, PriorityAndTheSlaveOnTheCascade) {
  platform::SetVector(0x0B, &Handler<3>);
  platform::SetVector(0x0C, &Handler<4>);
  platform::SetVector(0x72, &Handler<10>);
  Unmask(3);
  Unmask(4);
  Unmask(10);
  const bool previous = platform::DisableInterrupts();
  platform::SetIrqLine(4, true);
  platform::SetIrqLine(10, true);
  platform::SetIrqLine(3, true);
  platform::RestoreInterrupts(previous);
  // The slave sits at IRQ 2 of the master: above 3 and 4; each handler is
  // taken once nothing of higher priority is in service.
  EXPECT_EQ(taken, std::vector<int>{10});
  auto view = platform::PeekInterruptControllers();
  EXPECT_EQ(view.masterInService, 0x04);
  EXPECT_EQ(view.slaveInService, 0x04);
  Eoi(10);
  EXPECT_EQ(taken, (std::vector<int>{10, 3}));
  Eoi(3);
  EXPECT_EQ(taken, (std::vector<int>{10, 3, 4}));
  Eoi(4);
  view = platform::PeekInterruptControllers();
  EXPECT_EQ(view.masterInService, 0);
}

TEST_F(Interrupts, UnclaimedRequestIsEndedAndMaskedByTheDummyHandler) {
  Unmask(5);
  platform::SetIrqLine(5, true);
  platform::DeliveryPoint();
  const auto view = platform::PeekInterruptControllers();
  EXPECT_EQ(view.masterInService, 0);
  EXPECT_NE(view.masterMask & 0x20, 0);
}

TEST_F(Interrupts, InitialisationWordsMoveTheVectorBase) {
  platform::OutPort(0x20, 0x11);  // ICW1, ICW4 follows
  platform::OutPort(0x21, 0x50);  // ICW2
  platform::OutPort(0x21, 0x04);  // ICW3
  platform::OutPort(0x21, 0x01);  // ICW4
  EXPECT_EQ(platform::PeekInterruptControllers().masterBase, 0x50);
  platform::SetVector(0x54, &Handler<4>);
  platform::OutPort(0x21, 0xEF);
  platform::SetIrqLine(4, true);
  platform::DeliveryPoint();
  EXPECT_EQ(taken, std::vector<int>{4});
  platform::OutPort(0x20, 0x0B);  // OCW3: read the ISR
  EXPECT_EQ(platform::InPort(0x20), 0x10);
}

TEST(Machine, UartInterruptReachesItsIrqOnlyThroughOut2) {
  testsupport::TestMachine m(1);
  taken.clear();
  platform::SetVector(0x0C, &Handler<4>);
  platform::OutPort(0x21, static_cast<uint8_t>(platform::InPort(0x21) & ~0x10));
  platform::OutPort(0x3F9, 0x01);  // receive interrupt on
  m.line().Send("a");
  platform::DeliveryPoint();
  EXPECT_TRUE(taken.empty()) << "OUT2 low: the line is not on the bus";
  platform::OutPort(0x3FC, 0x08);
  EXPECT_EQ(taken, std::vector<int>{4});
  platform::OutPort(0x20, 0x20);
  EXPECT_EQ(platform::InPort(0x3F8), 'a');
}

TEST(Machine, StandardPlacesAndNoUartWhereRemoved) {
  testsupport::TestMachine m(2);
  EXPECT_EQ(platform::StandardComPlace(5).base, 0x4220);
  EXPECT_EQ(platform::InPort(0x2FD), 0x60);
  platform::RemoveComPort(2);
  EXPECT_EQ(platform::InPort(0x2FD), 0xFF) << "floating bus";
}

}  // namespace
