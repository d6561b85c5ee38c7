// The interrupt handler's service loop at its edges: a UART that never
// reports "nothing pending", a byte that arrives after the handler's last
// look at the identification register, and a long burst on a chip that goes
// without the enable-register re-arm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/interrupts.h"
#include "platform/pc/io_bus.h"
#include "tests/serial/serial_fixture.h"

namespace {

using namespace serial;
using platform::UartChip;
using platform::uart::Offset;
using platform::uart::Reg;
using platform::uart::RegisterCount;

constexpr uint16_t Com1 = SerialTest::Com1;
constexpr uint8_t Irq4 = 0x10;

bool Irq4InService() { return (platform::PeekInterruptControllers().masterInService & Irq4) != 0; }
bool Irq4Requested() { return (platform::PeekInterruptControllers().masterRequest & Irq4) != 0; }

// Stands at COM1's place instead of its UART: a part whose identification
// register always reports the same pending source, and whose line status
// may keep reporting data.
class StuckUart : public platform::IoDevice {
 public:
  StuckUart(platform::UartDevice& real, uint8_t iir, uint8_t lsr) : real_(real), iir_(iir), lsr_(lsr) {
    platform::MapIo(Com1, RegisterCount, this);
  }
  ~StuckUart() override {
    platform::UnmapIo(this);
    platform::MapIo(Com1, RegisterCount, &real_);
  }
  StuckUart(const StuckUart&) = delete;
  StuckUart& operator=(const StuckUart&) = delete;

  uint8_t Read(uint16_t offset) override {
    switch (static_cast<Reg>(offset)) {
      case Reg::Data: ++dataReads; return 'x';
      case Reg::IntEnable: return ier_;
      case Reg::IntId: ++iirReads; return iir_;
      case Reg::LineStatus: return lsr_;
      default: return 0;
    }
  }
  void Write(uint16_t offset, uint8_t value) override {
    if (offset == Offset(Reg::IntEnable)) {
      ier_ = value;
      ierWrites.push_back(value);
    }
  }

  int iirReads = 0;
  int dataReads = 0;
  std::vector<uint8_t> ierWrites;

 private:
  platform::UartDevice& real_;
  uint8_t iir_, lsr_;
  uint8_t ier_ = 0x0D;
};

class InterruptService : public SerialTest {};

TEST_F(InterruptService, AUartThatNeverReportsNothingPendingCannotHoldTheMachine) {
  struct Case {
    const char* name;
    uint8_t iir, lsr;
  } cases[] = {
      {"modem status for ever", 0x00, 0x60},       // MSR read each round
      {"transmitter empty for ever", 0x02, 0x60},  // nothing to send
      {"received data for ever", 0x04, 0x61},      // one character a round
      {"line status for ever", 0x06, 0x62},        // overrun each round
      {"a FIFO that never runs dry", 0xC4, 0x61},  // data ready in the LSR for ever
  };
  Open(100, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      StuckUart stuck(uart(), c.iir, c.lsr);
      platform::SetIrqLine(4, true);
      platform::DeliveryPoint();  // returns: the handler gave up
      EXPECT_GT(stuck.iirReads, 1);
      EXPECT_LT(stuck.iirReads, 1000);
      EXPECT_LT(stuck.dataReads, 100000);
      EXPECT_FALSE(Irq4InService()) << "the interrupt was ended";
      ASSERT_GE(stuck.ierWrites.size(), 2u);
      EXPECT_EQ(stuck.ierWrites[stuck.ierWrites.size() - 2], 0x00) << "re-armed for work still pending";
      platform::SetIrqLine(4, false);
    }
    // The part behaves again: the port works as before.
    FlushBuffers(port, true, true);
    line().ClearSent();
    line().Send("ok");
    Settle();
    EXPECT_EQ(ReadAll(), "ok");
    PutChar(port, '!');
    EXPECT_EQ(Sent(), "!");
  }
}

// Every access of the driver to COM1's UART, with what the master
// controller holds for IRQ 4 after it; the peer's byte arrives right after
// the handler has read "nothing pending", before it ends the interrupt.
class AccessLog : public platform::IoDevice {
 public:
  AccessLog(platform::UartDevice& uart, platform::TestLine& line) : uart_(uart), line_(line) {
    platform::MapIo(Com1, RegisterCount, this);
  }
  ~AccessLog() override {
    platform::UnmapIo(this);
    platform::MapIo(Com1, RegisterCount, &uart_);
  }
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  uint8_t Read(uint16_t offset) override {
    const uint8_t value = uart_.Read(offset);
    Note("in", offset, value);
    if (offset == Offset(Reg::IntId) && !platform::uart::InterruptPending(value) && byteToCome_) {
      byteToCome_ = false;
      line_.InjectNow('z');
      entries.emplace_back("'z' arrives" + State());
    }
    return value;
  }
  void Write(uint16_t offset, uint8_t value) override {
    uart_.Write(offset, value);
    Note("out", offset, value);
  }

  std::vector<std::string> entries;

 private:
  static std::string State() {
    std::string s;
    if (Irq4InService()) s += " in-service";
    if (Irq4Requested()) s += " requested";
    return s;
  }
  void Note(const char* dir, uint16_t offset, uint8_t value) {
    const char* name = testsupport::UartRegName(static_cast<Reg>(offset % RegisterCount));
    entries.emplace_back(std::string(dir) + " " + name + " " + testsupport::Hex(value) + State());
  }

  platform::UartDevice& uart_;
  platform::TestLine& line_;
  bool byteToCome_ = true;
};

TEST_F(InterruptService, AByteArrivingBeforeTheEndOfInterruptRaisesANewOne) {
  Open();
  const uint64_t before = platform::DeliveredInterruptCount();
  {
    AccessLog log(uart(), line());
    line().Send("a");
    Settle();
    const std::vector<std::string> expected = {
        "in IIR 04 in-service",
        "in RBR 61 in-service",
        "in IIR 01 in-service",
        // The UART raises its line while IRQ 4 is still in service.
        "'z' arrives in-service requested",
        // The end of interrupt has gone to the controller.
        "in IER 0D requested",
        // The edge-triggered request falls with the line ...
        "out IER 00",
        // ... and the restored enables raise it afresh.
        "out IER 0D requested",
        "in IIR 04 in-service",
        "in RBR 7A in-service",
        "in IIR 01 in-service",
        "in IER 0D",
        "out IER 00",
        "out IER 0D",
    };
    EXPECT_EQ(log.entries, expected);
  }
  EXPECT_EQ(platform::DeliveredInterruptCount() - before, 2u);
  EXPECT_EQ(ReadAll(), "az");
}

class Uart8250BService : public SerialTest {
 protected:
  Uart8250BService() : SerialTest(UartChip::Uart8250B) {}
};

TEST_F(Uart8250BService, LongBurstsGoOnAcrossInterruptsWithoutTheReArm) {
  // The line takes or hands over each character at once, so one interrupt
  // could go on for a whole burst; the handler stops after its rounds and
  // must be called again for the rest, on this chip too.
  Open(2000, 2000);
  ASSERT_TRUE(port->SkipIerRearm);
  const std::string burst(1500, 'q');
  line().Send(burst);
  Settle();
  EXPECT_EQ(ReadAll(), burst) << "received";

  line().HoldTransmitter(true);
  for (char c : burst) PutChar(port, static_cast<uint8_t>(c));
  line().HoldTransmitter(false);
  Settle();
  EXPECT_EQ(Sent(), burst) << "sent";
  EXPECT_EQ(port->OutCount, 0);
}

}  // namespace
