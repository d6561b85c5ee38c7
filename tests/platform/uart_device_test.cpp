// The UART device model: the interrupt identification from a table, and
// register transcripts for each chip's behaviour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/uart_device.h"

namespace {

using platform::UartChip;
using platform::UartConditions;
using platform::UartDevice;

constexpr uint16_t kData = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScr = 7;

TEST(IdentifyInterrupt, PriorityAndEnables) {
  struct Case {
    const char* name;
    UartConditions pending;
    uint8_t ier;
    uint8_t iir;
  } cases[] = {
      {"nothing", {}, 0x0F, 0x01},
      {"all pending, all enabled: line status first", {true, true, true, true, true}, 0x0F, 0x06},
      {"line status disabled: received data", {true, true, true, true, true}, 0x0B, 0x04},
      {"timeout below data", {false, false, true, true, true}, 0x0F, 0x0C},
      {"receive disabled: transmit empty", {false, true, true, true, true}, 0x0E, 0x02},
      {"only modem status", {false, false, false, false, true}, 0x08, 0x00},
      {"modem status pending but disabled", {false, false, false, false, true}, 0x07, 0x01},
      {"transmit empty but disabled", {false, false, false, true, false}, 0x0D, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::IdentifyInterrupt(c.pending, c.ier), c.iir);
  }
}

// A line side that records what the UART drives.
struct Recorder : platform::UartLineSide {
  std::vector<uint8_t> sent;
  bool accept = true;
  int ready = 0;
  bool TakeTransmitted(uint8_t byte) override {
    if (!accept) return false;
    sent.push_back(byte);
    return true;
  }
  void ReceiverReady() override { ++ready; }
};

TEST(UartDevice, PowerOnValues) {
  for (UartChip chip : {UartChip::Uart8250B, UartChip::Uart16450, UartChip::Uart16550, UartChip::Uart16550A}) {
    SCOPED_TRACE(static_cast<int>(chip));
    UartDevice uart(chip);
    EXPECT_EQ(uart.Read(kIer), 0x00);
    EXPECT_EQ(uart.Read(kIir), 0x01);
    EXPECT_EQ(uart.Read(kLcr), 0x00);
    EXPECT_EQ(uart.Read(kMcr), 0x00);
    EXPECT_EQ(uart.Read(kLsr), 0x60);
    EXPECT_EQ(uart.Read(kMsr), 0x00);
    EXPECT_FALSE(uart.InterruptOutput());
  }
}

TEST(UartDevice, ScratchAndFifoDifferByChip) {
  struct Case {
    UartChip chip;
    bool scratch;
    uint8_t iirTopWithFifo;
  } cases[] = {
      {UartChip::Uart8250B, false, 0x00},
      {UartChip::Uart16450, true, 0x00},
      {UartChip::Uart16550, true, 0x80},
      {UartChip::Uart16550A, true, 0xC0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.chip));
    UartDevice uart(c.chip);
    uart.Write(kScr, 0xF0);
    EXPECT_EQ(uart.Read(kScr) == 0xF0, c.scratch);
    uart.Write(kIir, 0xC1);
    EXPECT_EQ(uart.Read(kIir) & 0xC0, c.iirTopWithFifo);
    uart.Write(kIir, 0x00);
    EXPECT_EQ(uart.Read(kIir) & 0xC0, 0x00);
  }
}

TEST(UartDevice, DivisorLatchAndSettings) {
  UartDevice uart;
  uart.Write(kLcr, 0x80);
  uart.Write(kData, 0x0C);
  uart.Write(kIer, 0x00);
  uart.Write(kLcr, 0x03);
  EXPECT_EQ(uart.Divisor(), 12);
  EXPECT_EQ(uart.Read(kIer), 0x00);  // the real IER again
  // 10 bits at 9600 bps.
  EXPECT_EQ(uart.CharacterMicros(), 1041);
}

TEST(UartDevice, OverrunWhenTheHoldingRegisterIsFull) {
  UartDevice uart(UartChip::Uart16450);
  uart.Write(kIer, 0x05);
  uart.Receive('A');
  EXPECT_TRUE(uart.InterruptOutput());
  EXPECT_EQ(uart.Peek(kIir), 0x04);
  EXPECT_FALSE(uart.CanReceive());
  uart.Receive('B');
  EXPECT_EQ(uart.Peek(kIir), 0x06) << "line status outranks received data";
  EXPECT_EQ(uart.Read(kLsr), 0x63);
  EXPECT_EQ(uart.Read(kLsr), 0x61) << "error bits clear on read";
  EXPECT_EQ(uart.Read(kData), 'B') << "the newer character replaced the older";
  EXPECT_EQ(uart.Read(kIir), 0x01);
  EXPECT_FALSE(uart.InterruptOutput());
}

TEST(UartDevice, ReceiveErrorsReachTheLineStatus) {
  struct Case {
    uint8_t errors;
    uint8_t lsr;
  } cases[] = {{0x04, 0x65}, {0x08, 0x69}, {0x10, 0x71}, {0x0C, 0x6D}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errors);
    UartDevice uart;
    uart.Receive('x', c.errors);
    EXPECT_EQ(uart.Read(kLsr), c.lsr);
    EXPECT_EQ(uart.Read(kData), 'x') << "the character is delivered all the same";
  }
}

TEST(UartDevice, PeekAcknowledgesNothing) {
  UartDevice uart;
  uart.Write(kIer, 0x02);
  uart.Receive('q', 0x04);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(uart.Peek(kIir), 0x02);
    EXPECT_EQ(uart.Peek(kLsr), 0x65);
    EXPECT_EQ(uart.Peek(kData), 'q');
  }
  EXPECT_EQ(uart.Read(kIir), 0x02);
  EXPECT_EQ(uart.Read(kIir), 0x01) << "reading the IIR acknowledged the THRE interrupt";
}

TEST(UartDevice, TransmitterAndItsLine) {
  UartDevice uart;
  Recorder line;
  uart.SetLineSide(&line);
  uart.Write(kIer, 0x02);
  EXPECT_EQ(uart.Read(kIir), 0x02) << "enabling THRE with the register empty raises it at once";
  uart.Write(kData, 'a');
  EXPECT_EQ(line.sent, std::vector<uint8_t>{'a'});
  EXPECT_EQ(uart.Peek(kLsr), 0x60);
  EXPECT_EQ(uart.Peek(kIir), 0x02);
  line.accept = false;
  uart.Write(kData, 'b');  // into the shift register, held there by the line
  EXPECT_EQ(uart.Peek(kLsr), 0x20);
  uart.Write(kData, 'c');  // waits in the holding register
  EXPECT_EQ(uart.Peek(kLsr), 0x00);
  EXPECT_EQ(uart.Read(kIir), 0x01);
  line.accept = true;
  uart.RetryTransmit();
  EXPECT_EQ(line.sent, (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(uart.Peek(kLsr), 0x60);
  EXPECT_EQ(uart.Read(kIir), 0x02);
  // Dropping and restoring the enable re-raises a THRE still true.
  uart.Write(kIer, 0x00);
  uart.Write(kIer, 0x02);
  EXPECT_TRUE(uart.InterruptOutput());
}

TEST(UartDevice, ModemStatusDeltasAndTrailingEdgeOfRing) {
  UartDevice uart;
  uart.Write(kIer, 0x08);
  uart.SetModemInputs(true, false, false, false);
  EXPECT_EQ(uart.Read(kMsr), 0x11);
  EXPECT_EQ(uart.Read(kMsr), 0x10);
  uart.SetModemInputs(true, true, true, true);
  EXPECT_EQ(uart.Read(kMsr), 0xF2 | 0x08) << "ring rising sets no delta";
  uart.SetModemInputs(true, true, false, true);
  EXPECT_EQ(uart.Peek(kIir), 0x00);
  EXPECT_EQ(uart.Read(kMsr), 0xB4);
  EXPECT_EQ(uart.Peek(kIir), 0x01);
}

TEST(UartDevice, FifoTriggerLevelsAndTimeout) {
  struct Case {
    uint8_t fcr;
    int trigger;
  } cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger);
    UartDevice uart(UartChip::Uart16550A);
    uart.Write(kLcr, 0x80);
    uart.Write(kData, 1);
    uart.Write(kLcr, 0x03);
    uart.Write(kIir, c.fcr);
    uart.Write(kIer, 0x01);
    uart.Advance(1000);
    for (int i = 0; i < c.trigger - 1; ++i) uart.Receive(static_cast<uint8_t>('a' + i));
    EXPECT_EQ(uart.Peek(kIir), 0xC1);
    uart.Receive('z');
    EXPECT_EQ(uart.Peek(kIir), 0xC4);
    uart.Read(kData);
    if (c.trigger > 1) {
      EXPECT_EQ(uart.Peek(kIir), 0xC1);
      uart.Advance(1000 + 4 * uart.CharacterMicros() - 1);
      EXPECT_EQ(uart.Peek(kIir), 0xC1);
      uart.Advance(1000 + 4 * uart.CharacterMicros());
      EXPECT_EQ(uart.Peek(kIir), 0xCC) << "character timeout";
      while ((uart.Read(kLsr) & 0x01) != 0) uart.Read(kData);
      EXPECT_EQ(uart.Peek(kIir), 0xC1);
    }
  }
}

TEST(UartDevice, FifoHoldsSixteenThenOverruns) {
  UartDevice uart(UartChip::Uart16550A);
  uart.Write(kIir, 0xC1);
  for (int i = 0; i < 16; ++i) uart.Receive(static_cast<uint8_t>(i));
  EXPECT_FALSE(uart.CanReceive());
  uart.Receive(99);
  EXPECT_EQ(uart.Read(kLsr) & 0x03, 0x03);
  std::vector<int> got;
  while ((uart.Peek(kLsr) & 0x01) != 0) got.push_back(uart.Read(kData));
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got.back(), 15) << "the character arriving at a full FIFO is the one lost";
}

TEST(UartDevice, FifoErrorBitsComeWithTheirCharacterToTheTop) {
  // In FIFO mode the line status shows the errors of the character at the
  // top of the FIFO: a later character's reach the LSR when the one before
  // it has been read, not when it arrived.
  UartDevice uart(UartChip::Uart16550A);
  uart.Write(kIir, 0xC1);
  uart.Receive('a');
  uart.Receive('b', 0x04);  // parity
  uart.Receive('c', 0x08);  // framing
  uart.Receive('d');
  struct Step {
    uint16_t reg;
    uint8_t value;
  } steps[] = {
      {kLsr, 0x61},                // 'a' is good; 'b''s parity error is not shown yet
      {kData, 'a'}, {kLsr, 0x65},  // 'b' on top: parity
      {kLsr, 0x61},                // read once, cleared
      {kData, 'b'}, {kLsr, 0x69},  // 'c' on top: framing
      {kData, 'c'}, {kLsr, 0x61},  // 'd' is good
      {kData, 'd'}, {kLsr, 0x60},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "reg " << step.reg << " expecting " << int(step.value));
    EXPECT_EQ(uart.Read(step.reg), step.value);
  }
  // Without the FIFO there is one character, and its errors show at once.
  UartDevice plain(UartChip::Uart16450);
  plain.Receive('e', 0x04);
  EXPECT_EQ(plain.Read(kLsr), 0x65);
}

TEST(UartDevice, InterruptOutputFollowsConditions) {
  UartDevice uart;
  std::vector<bool> levels;
  uart.SetInterruptOutput([&](bool level) { levels.push_back(level); });
  uart.Write(kIer, 0x01);
  uart.Receive('k');
  EXPECT_TRUE(levels.back());
  uart.Read(kData);
  EXPECT_FALSE(levels.back());
}

}  // namespace
