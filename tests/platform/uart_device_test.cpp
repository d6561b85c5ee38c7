// The UART device model: the interrupt identification from a table, and
// each chip's behaviour as transcripts of register accesses, line events
// and the interrupt output they must give.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/pc/uart_device.h"
#include "platform/pc/uart_registers.h"
#include "tests/support/transcript.h"

namespace {

using platform::UartChip;
using platform::UartConditions;
using platform::UartDevice;
using platform::uart::DivisorHigh;
using platform::uart::DivisorLow;
using platform::uart::FifoControl;
using platform::uart::InterruptId;
using platform::uart::MsrCts;
using platform::uart::MsrDcd;
using platform::uart::MsrDsr;
using platform::uart::MsrRi;
using platform::uart::Reg;
using testsupport::Hex;
using enum platform::uart::Reg;

// Checks a serial chip model at two levels: first the pure choice of which interrupt to show, then
// whole chips driven step by step. Builder functions make Row values, and Chip replays them on a
// UartDevice whose line side records what is sent and whose interrupt callback stores the last
// level. Reads can acknowledge conditions while peeks leave them, so the order of rows is part of
// what is tested. The last test walks the registers at random on four chip types and compares the
// interrupt output with the identification register after each step.
TEST(IdentifyInterrupt, PriorityAndEnables) {
  struct Case {
    const char* name;
    // The flags stand in the order line status, received data, character timeout, transmit empty,
    // modem status, which is also their priority.
    UartConditions pending;
    // Bit 0 enables received data and the character timeout together, bit 1 transmit empty, bit 2
    // line status, bit 3 modem status. So 0x0E silences both receive causes, and transmit empty
    // comes next.
    uint8_t ier;
    InterruptId id;
    uint8_t iir;  // as the register shows it
  } cases[] = {
      {"nothing", {}, 0x0F, InterruptId::NonePending, 0x01},
      {"all pending, all enabled: line status first",
       {true, true, true, true, true},
       0x0F,
       InterruptId::LineStatus,
       0x06},
      {"line status disabled: received data", {true, true, true, true, true}, 0x0B, InterruptId::ReceivedData, 0x04},
      {"timeout below data", {false, false, true, true, true}, 0x0F, InterruptId::CharacterTimeout, 0x0C},
      {"receive disabled: transmit empty", {false, true, true, true, true}, 0x0E, InterruptId::TransmitEmpty, 0x02},
      {"only modem status", {false, false, false, false, true}, 0x08, InterruptId::ModemStatus, 0x00},
      {"modem status pending but disabled", {false, false, false, false, true}, 0x07, InterruptId::NonePending, 0x01},
      {"transmit empty but disabled", {false, false, false, true, false}, 0x0D, InterruptId::NonePending, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InterruptId id = platform::IdentifyInterrupt(c.pending, c.ier);
    EXPECT_EQ(id, c.id);
    // Bit 0 of the register is clear when something is pending: 0x00 is a modem status interrupt,
    // and 0x01 is none.
    EXPECT_EQ(platform::uart::IirValue(id), c.iir);
  }
}

// ---- transcripts of one UART on its lines ----------------------------------------

// A line side that records what the UART drives.
struct Recorder : platform::UartLineSide {
  std::string sent;
  // Cleared by a LineTakes(false) row to make the line refuse characters.
  bool accept = true;
  // A refused byte is not recorded. The UART keeps it and offers it again on a retry, so it
  // appears in sent once, when finally taken.
  bool TakeTransmitted(uint8_t byte) override {
    if (!accept) return false;
    sent.push_back(static_cast<char>(byte));
    return true;
  }
};

struct Row {
  enum class Op : uint8_t {
    Write,      // a register write
    Read,       // a register read: the bits under mask must equal value
    Peek,       // the same without acknowledging anything
    Receive,    // a character arrives with LSR error bits
    Inputs,     // the modem inputs go to the levels of MSR bits 4-7
    At,         // the machine's clock reaches this time
    LineTakes,  // the line takes characters, or refuses them
    Retry,      // the transmitter offers its character again
    Irq,        // the interrupt output, as read and as last reported
    Out2,       // the OUT2 output, as read and as last reported
    Room,       // whether the receiver can take a character without overrun
    Sent,       // everything the line has taken
  };
  Op op;
  Reg reg = Reg::Data;
  // A register byte, a received character, modem levels, or 0 and 1 for the yes-or-no rows.
  uint8_t value = 0;
  // For Read and Peek the bits to compare, by default the whole byte; for Receive the LSR error
  // bits that come with the character.
  uint8_t mask = 0xFF;
  // An absolute time for At, not a step from the previous one.
  int64_t micros = 0;
  std::string text{};
  const char* note = nullptr;

  std::string Describe() const {
    const std::string name = testsupport::UartRegName(reg);
    std::string s;
    switch (op) {
      case Op::Write: s = "write " + name + " <- " + Hex(value); break;
      case Op::Read:
      case Op::Peek:
        s = (op == Op::Read ? "read " : "peek ") + name + " -> " + Hex(value);
        if (mask != 0xFF) s += " under mask " + Hex(mask);
        break;
      case Op::Receive: s = "receive " + Hex(value) + " with errors " + Hex(mask); break;
      case Op::Inputs: s = "modem inputs " + Hex(value); break;
      case Op::At: s = "time " + std::to_string(micros) + " us"; break;
      case Op::LineTakes: s = value != 0 ? "line takes characters" : "line refuses characters"; break;
      case Op::Retry: s = "transmitter retries"; break;
      case Op::Irq: s = std::string("interrupt output ") + (value != 0 ? "high" : "low"); break;
      case Op::Out2: s = std::string("OUT2 output ") + (value != 0 ? "high" : "low"); break;
      case Op::Room: s = std::string("receiver ") + (value != 0 ? "has room" : "full"); break;
      case Op::Sent: s = "line has \"" + text + "\""; break;
    }
    if (note != nullptr) s += std::string(" (") + note + ")";
    return s;
  }
};

Row Make(Row::Op op, const char* note = nullptr) {
  Row row{op};
  row.note = note;
  return row;
}
Row W(Reg reg, uint8_t value, const char* note = nullptr) {
  Row row = Make(Row::Op::Write, note);
  row.reg = reg;
  row.value = value;
  return row;
}
Row R(Reg reg, uint8_t value, const char* note = nullptr) {
  Row row = W(reg, value, note);
  row.op = Row::Op::Read;
  return row;
}
Row RBits(Reg reg, uint8_t mask, uint8_t value, const char* note = nullptr) {
  Row row = R(reg, value, note);
  row.mask = mask;
  return row;
}
Row P(Reg reg, uint8_t value, const char* note = nullptr) {
  Row row = W(reg, value, note);
  row.op = Row::Op::Peek;
  return row;
}
Row PBits(Reg reg, uint8_t mask, uint8_t value, const char* note = nullptr) {
  Row row = P(reg, value, note);
  row.mask = mask;
  return row;
}
Row Rx(uint8_t byte, uint8_t errors = 0) {
  Row row = Make(Row::Op::Receive);
  row.value = byte;
  row.mask = errors;
  return row;
}
Row Inputs(uint8_t msrLevels) {
  Row row = Make(Row::Op::Inputs);
  row.value = msrLevels;
  return row;
}
Row At(int64_t micros, const char* note = nullptr) {
  Row row = Make(Row::Op::At, note);
  row.micros = micros;
  return row;
}
Row LineTakes(bool takes) {
  Row row = Make(Row::Op::LineTakes);
  row.value = takes ? 1 : 0;
  return row;
}
Row Retry() { return Make(Row::Op::Retry); }
Row Irq(bool high, const char* note = nullptr) {
  Row row = Make(Row::Op::Irq, note);
  row.value = high ? 1 : 0;
  return row;
}
Row Out2(bool high, const char* note = nullptr) {
  Row row = Make(Row::Op::Out2, note);
  row.value = high ? 1 : 0;
  return row;
}
Row Room(bool room) {
  Row row = Make(Row::Op::Room);
  row.value = room ? 1 : 0;
  return row;
}
Row Sent(std::string text, const char* note = nullptr) {
  Row row = Make(Row::Op::Sent, note);
  row.text = std::move(text);
  return row;
}

// One UART with a recording line and its interrupt output watched.
class Chip {
 public:
  explicit Chip(UartChip chip = UartChip::Uart16550A) : uart(chip) {
    uart.SetLineSide(&line);
    uart.SetInterruptOutput([](void* self, bool level) { static_cast<Chip*>(self)->reported = level; }, this);
    uart.SetOut2Output(
        [](void* self, bool level) { static_cast<Chip*>(self)->out2Reports.push_back(level ? '1' : '0'); }, this);
  }
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  void Run(std::span<const Row> rows) {
    testsupport::RunRows(rows, [this](const Row& row) { Apply(row); });
  }
  void Run(std::initializer_list<Row> rows) { Run(std::span<const Row>(rows.begin(), rows.size())); }

  UartDevice uart;
  Recorder line;
  bool reported = false;
  std::string out2Reports;  // every level the OUT2 output reported, '0' or '1'

 private:
  void Apply(const Row& row) {
    const auto offset = platform::uart::Offset(row.reg);
    switch (row.op) {
      case Row::Op::Write: uart.Write(offset, row.value); break;
      case Row::Op::Read: {
        // Read takes short cuts (a chip that only sends); Peek is the plain
        // answer, and every read must give what it said just before.
        const uint8_t peeked = uart.Peek(offset);
        const uint8_t value = uart.Read(offset);
        EXPECT_EQ(Hex(value), Hex(peeked)) << "the read gave other than Peek said it would";
        EXPECT_EQ(Hex(value & row.mask), Hex(row.value));
        break;
      }
      case Row::Op::Peek: EXPECT_EQ(Hex(uart.Peek(offset) & row.mask), Hex(row.value)); break;
      case Row::Op::Receive: uart.Receive(row.value, row.mask); break;
      case Row::Op::Inputs:
        uart.SetModemInputs((row.value & MsrCts) != 0, (row.value & MsrDsr) != 0, (row.value & MsrRi) != 0,
                            (row.value & MsrDcd) != 0);
        break;
      case Row::Op::At: uart.Advance(row.micros); break;
      case Row::Op::LineTakes: line.accept = row.value != 0; break;
      case Row::Op::Retry: uart.RetryTransmit(); break;
      case Row::Op::Irq:
        EXPECT_EQ(uart.InterruptOutput(), row.value != 0) << "as read";
        EXPECT_EQ(reported, row.value != 0) << "as reported on the output line";
        break;
      case Row::Op::Out2:
        EXPECT_EQ(uart.Out2(), row.value != 0) << "as read";
        ASSERT_FALSE(out2Reports.empty()) << "never reported";
        EXPECT_EQ(out2Reports.back(), row.value != 0 ? '1' : '0') << "as reported on the output line";
        break;
      case Row::Op::Room: EXPECT_EQ(uart.CanReceive(), row.value != 0); break;
      case Row::Op::Sent: EXPECT_EQ(line.sent, row.text); break;
    }
  }
};

constexpr UartChip AllChips[] = {UartChip::Uart8250B, UartChip::Uart16450, UartChip::Uart16550, UartChip::Uart16550A};

TEST(UartDevice, PowerOnValues) {
  for (UartChip chip : AllChips) {
    SCOPED_TRACE(static_cast<int>(chip));
    Chip c(chip);
    // 0x60 in the line status means that the holding register and the transmitter are both empty;
    // 0x01 in the IIR means nothing is pending.
    c.Run({R(IntEnable, 0x00), R(IntId, 0x01), R(LineControl, 0x00), R(ModemControl, 0x00), R(LineStatus, 0x60),
           R(ModemStatus, 0x00), Irq(false)});
  }
}

TEST(UartDevice, ScratchAndFifoDifferByChip) {
  struct Case {
    UartChip chip;
    uint8_t scratch;  // what reads back after 0xF0 was written
    uint8_t iirTopWithFifo;
  } cases[] = {
      {UartChip::Uart8250B, 0xFF, 0x00},
      {UartChip::Uart16450, 0xF0, 0x00},
      {UartChip::Uart16550, 0xF0, 0x80},
      {UartChip::Uart16550A, 0xF0, 0xC0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.chip));
    Chip c(k.chip);
    // 0xC1 turns the FIFO on where there is one. The top two IIR bits show it, 0x80 on the 16550
    // and 0xC0 on the 16550A, and go back to zero when it is turned off. The 8250B has no scratch
    // register and reads 0xFF.
    c.Run({
        W(Scratch, 0xF0),
        R(Scratch, k.scratch),
        W(FifoControl, 0xC1),
        RBits(IntId, 0xC0, k.iirTopWithFifo),
        W(FifoControl, 0x00),
        RBits(IntId, 0xC0, 0x00),
    });
  }
}

TEST(UartDevice, DivisorLatchAndSettings) {
  Chip c;
  // Bit 7 of the line control puts the divisor latch at the addresses of the data and interrupt
  // enable registers. The script clears the bit and sets it again to show that the divisor is kept
  // meanwhile.
  c.Run({
      W(LineControl, 0x80),
      W(DivisorLow, 0x0C),
      W(DivisorHigh, 0x00),
      W(LineControl, 0x03),
      R(IntEnable, 0x00, "the real IER again"),
      W(LineControl, 0x83),
      R(DivisorLow, 0x0C),
      R(DivisorHigh, 0x00),
      W(LineControl, 0x03),
  });
  EXPECT_EQ(c.uart.Divisor(), 12);
  EXPECT_EQ(c.uart.LineControl(), 0x03);
  // 10 bits at 9600 bps.
  EXPECT_EQ(c.uart.CharacterMicros(), 1041);
}

TEST(UartDevice, OverrunWhenTheHoldingRegisterIsFull) {
  Chip c(UartChip::Uart16450);
  // Without a FIFO one unread character fills the receiver. The second sets overrun, so the LSR is
  // 0x60 + 0x02 + 0x01 = 0x63, and the first read clears just the 0x02. Reading the character
  // removes the last cause and the output falls.
  c.Run({
      W(IntEnable, 0x05),
      Rx('A'),
      Irq(true),
      P(IntId, 0x04),
      Room(false),
      Rx('B'),
      P(IntId, 0x06, "line status outranks received data"),
      R(LineStatus, 0x63),
      R(LineStatus, 0x61, "error bits clear on read"),
      R(Data, 'B', "the newer character replaced the older"),
      R(IntId, 0x01),
      Irq(false),
  });
}

TEST(UartDevice, ReceiveErrorsReachTheLineStatus) {
  struct Case {
    uint8_t errors;
    // The error bits are added to 0x60 for the idle transmitter and 0x01 for data ready: 0x0C
    // gives 0x6D.
    uint8_t lsr;
  } cases[] = {{0x04, 0x65}, {0x08, 0x69}, {0x10, 0x71}, {0x0C, 0x6D}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.errors);
    Chip c;
    c.Run({Rx('x', k.errors), R(LineStatus, k.lsr), R(Data, 'x', "the character is delivered all the same")});
  }
}

TEST(UartDevice, PeekAcknowledgesNothing) {
  Chip c;
  // Just the THRE interrupt is enabled, so the waiting character and its parity error do not show
  // in the IIR. Repeated peeks must find the same interrupt, error and character; the first real
  // IIR read still returns 0x02 and clears it for the second.
  c.Run({
      W(IntEnable, 0x02),
      Rx('q', 0x04),
      P(IntId, 0x02),
      P(LineStatus, 0x65),
      P(Data, 'q'),
      P(IntId, 0x02, "again"),
      P(LineStatus, 0x65, "again"),
      P(Data, 'q', "again"),
      R(IntId, 0x02),
      R(IntId, 0x01, "reading the IIR acknowledged the THRE interrupt"),
  });
}

TEST(UartDevice, TransmitterAndItsLine) {
  Chip c;
  // While the line refuses, 'b' occupies the shift register and the LSR drops to 0x20, holding
  // register empty; 'c' then fills that too and it reads 0x00. One retry sends both, in order. The
  // IIR read after it acknowledges THRE, so the output rises again at the end because the enable
  // was dropped and restored.
  c.Run({
      W(IntEnable, 0x02),
      R(IntId, 0x02, "enabling THRE with the register empty raises it at once"),
      W(Data, 'a'),
      Sent("a"),
      P(LineStatus, 0x60),
      P(IntId, 0x02),
      LineTakes(false),
      W(Data, 'b', "into the shift register, held there by the line"),
      P(LineStatus, 0x20),
      W(Data, 'c', "waits in the holding register"),
      P(LineStatus, 0x00),
      R(IntId, 0x01),
      LineTakes(true),
      Retry(),
      Sent("abc"),
      P(LineStatus, 0x60),
      R(IntId, 0x02),
      // Dropping and restoring the enable re-raises a THRE still true.
      W(IntEnable, 0x00),
      Irq(false),
      W(IntEnable, 0x02),
      Irq(true),
  });
}

TEST(UartDevice, LineStatusTellsAHeldTransmitterFromAnEmptyOne) {
  // A line that does not take the character (a stuck caller, a full
  // socket): the shift register keeps it, so the holding register is empty
  // and the transmitter is not. A break or the end of line output waits for
  // TEMT; shown too early, it cuts off the character still going out. The
  // reads go the short way on a chip that only sends and the long way with
  // a received character waiting: both must say the same.
  struct Case {
    const char* name;
    bool received;
  } cases[] = {{"only sending", false}, {"a received character waiting", true}};
  for (UartChip chip : AllChips) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << "chip " << static_cast<int>(chip) << ", " << k.name);
      Chip c(chip);
      const uint8_t ready = k.received ? platform::uart::LsrDataReady : 0;
      if (k.received) c.Run({Rx('r')});
      c.Run({
          W(IntEnable, 0x02),
          R(IntId, 0x02),
          R(LineStatus, static_cast<uint8_t>(0x60 | ready), "idle: both empty"),
          LineTakes(false),
          W(Data, 'b'),
          R(LineStatus, static_cast<uint8_t>(0x20 | ready),
            "the line holds the transmitter: LSR shows holding-register empty, not transmitter empty"),
          R(IntId, 0x02, "the holding register took 'b' and emptied into the shift register"),
          W(Data, 'c'),
          R(LineStatus, ready, "a character waits behind the held one: neither empty"),
          R(IntId, 0x01),
          LineTakes(true),
          Retry(),
          R(LineStatus, static_cast<uint8_t>(0x60 | ready), "the line took both"),
          R(IntId, 0x02),
          Sent("bc"),
      });
    }
  }
}

TEST(UartDevice, Out2IsAnOutputLineOfItsOwn) {
  // OUT2 is MCR bit 3 driven out as a line, reported when it changes and
  // only then; the interrupt output knows nothing of it (the board puts the
  // two through its gate).
  Chip c;
  c.Run({
      Out2(false, "at power-on"),
      W(IntEnable, 0x02),
      Irq(true),
      W(ModemControl, 0x03, "DTR and RTS"),
      Out2(false),
      W(ModemControl, 0x0B, "and OUT2"),
      Out2(true),
      Irq(true, "the interrupt output is the same line with OUT2 up"),
      W(ModemControl, 0x0F, "OUT1 too"),
      Out2(true),
      W(ModemControl, 0x03, "OUT2 down"),
      Out2(false),
      Irq(true, "and with OUT2 down"),
      W(ModemControl, 0x08),
      Out2(true),
  });
  EXPECT_EQ(c.out2Reports, "0101") << "OUT2 reported other than at its changes";
  c.uart.Reset();
  c.Run({Out2(false, "a reset drops OUT2"), Irq(false)});
  EXPECT_EQ(c.out2Reports, "01010");
}

TEST(UartDevice, ModemStatusDeltasAndTrailingEdgeOfRing) {
  Chip c;
  // The high four bits are levels, the low four record changes and clear on read. CTS rising gives
  // 0x10 + 0x01. When the other three rise, DSR and DCD add 0x02 and 0x08 to 0xF0, making 0xFA.
  // Ring falling leaves 0xB0 and adds 0x04, making 0xB4.
  c.Run({
      W(IntEnable, 0x08),
      Inputs(MsrCts),
      R(ModemStatus, 0x11),
      R(ModemStatus, 0x10),
      Inputs(MsrCts | MsrDsr | MsrRi | MsrDcd),
      R(ModemStatus, 0xFA, "ring rising sets no delta"),
      Inputs(MsrCts | MsrDsr | MsrDcd),
      P(IntId, 0x00),
      R(ModemStatus, 0xB4),
      P(IntId, 0x01),
  });
}

TEST(UartDevice, FifoTriggerLevelsAndTimeout) {
  struct Case {
    // Bit 0 turns the FIFO on and the top two bits choose the trigger level.
    uint8_t fcr;
    int trigger;
  } cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.trigger);
    Chip c(UartChip::Uart16550A);
    // The clock is set to 1000 before anything arrives, so the last receive activity is at a known
    // time.
    std::vector<Row> rows = {
        W(LineControl, 0x80),  W(DivisorLow, 1),   W(LineControl, 0x03),
        W(FifoControl, k.fcr), W(IntEnable, 0x01), At(1000),
    };
    std::string arrived;
    // One character fewer than the trigger: for a trigger of 4 these are a, b and c, and the z
    // added below is the fourth.
    for (int i = 0; i < k.trigger - 1; ++i) arrived.push_back(static_cast<char>('a' + i));
    for (char ch : arrived) rows.push_back(Rx(static_cast<uint8_t>(ch)));
    arrived.push_back('z');
    // The two top bits show the FIFO in use, so 0xC1 is nothing pending and 0xC4 received data.
    // The read at the end takes the count back below the trigger.
    rows.insert(rows.end(), {P(IntId, 0xC1, "below the trigger"), Rx('z'), P(IntId, 0xC4, "at the trigger"),
                             R(Data, static_cast<uint8_t>(arrived[0]))});
    c.Run(rows);
    // With a trigger of 1 that read emptied the FIFO, and an empty FIFO has nothing to time out
    // on.
    if (k.trigger == 1) continue;
    // Below the trigger again: the rest is reported by the character
    // timeout, four character times after the last activity.
    const int64_t timeout = 4 * c.uart.CharacterMicros();
    // Time stood still during the first script, so the timeout counts from 1000. It must not show
    // one microsecond early and must show exactly on time.
    rows = {P(IntId, 0xC1), At(1000 + timeout - 1), P(IntId, 0xC1), At(1000 + timeout),
            P(IntId, 0xCC, "character timeout")};
    // Starts at 1 because the first character has been read already. The LSR shows data ready
    // before each read and falls to 0x60 after the last.
    for (std::size_t i = 1; i < arrived.size(); ++i) {
      rows.push_back(R(LineStatus, 0x61));
      rows.push_back(R(Data, static_cast<uint8_t>(arrived[i])));
    }
    rows.insert(rows.end(), {R(LineStatus, 0x60), P(IntId, 0xC1)});
    c.Run(rows);
  }
}

TEST(UartDevice, FifoHoldsSixteenThenOverruns) {
  Chip c(UartChip::Uart16550A);
  std::vector<Row> rows = {W(FifoControl, 0xC1)};
  for (int i = 0; i < 16; ++i) rows.push_back(Rx(static_cast<uint8_t>(i)));
  // This read clears the overrun bit, so the loop below looks at data ready alone.
  rows.insert(rows.end(), {Room(false), Rx(99), RBits(LineStatus, 0x03, 0x03, "overrun, data ready")});
  // The values 0 to 15 come back in order, with no trace of the 99.
  for (int i = 0; i < 16; ++i) {
    rows.push_back(PBits(LineStatus, 0x01, 0x01));
    rows.push_back(R(Data, static_cast<uint8_t>(i)));
  }
  rows.push_back(PBits(LineStatus, 0x01, 0x00, "the character arriving at a full FIFO is the one lost"));
  c.Run(rows);
}

TEST(UartDevice, FifoErrorBitsComeWithTheirCharacterToTheTop) {
  // In FIFO mode the line status shows the errors of the character at the
  // top of the FIFO: a later character's reach the LSR when the one before
  // it has been read, not when it arrived.
  Chip c(UartChip::Uart16550A);
  // An LSR read clears the shown error but leaves its character in place, so the second read with
  // 'b' on top gives 0x61.
  c.Run({
      W(FifoControl, 0xC1),
      Rx('a'),
      Rx('b', 0x04),  // parity
      Rx('c', 0x08),  // framing
      Rx('d'),
      R(LineStatus, 0x61, "'a' is good; 'b''s parity error is not shown yet"),
      R(Data, 'a'),
      R(LineStatus, 0x65, "'b' on top: parity"),
      R(LineStatus, 0x61, "read once, cleared"),
      R(Data, 'b'),
      R(LineStatus, 0x69, "'c' on top: framing"),
      R(Data, 'c'),
      R(LineStatus, 0x61, "'d' is good"),
      R(Data, 'd'),
      R(LineStatus, 0x60),
  });
  // Without the FIFO there is one character, and its errors show at once.
  Chip plain(UartChip::Uart16450);
  plain.Run({Rx('e', 0x04), R(LineStatus, 0x65)});
}

TEST(UartDevice, InterruptOutputFollowsConditions) {
  Chip c;
  c.Run({W(IntEnable, 0x01), Irq(false), Rx('k'), Irq(true), R(Data, 'k'), Irq(false)});
}

TEST(UartDevice, InterruptOutputIsTheIirsAnswerAfterEveryChange) {
  // A seeded random walk over the registers and the line inputs, on every
  // chip: the interrupt output must always be what the IIR would say.
  for (UartChip chip : {UartChip::Uart8250B, UartChip::Uart16450, UartChip::Uart16550, UartChip::Uart16550A}) {
    SCOPED_TRACE(static_cast<int>(chip));
    UartDevice uart(chip);
    Recorder line;
    uart.SetLineSide(&line);
    bool output = false;
    uart.SetInterruptOutput([](void* out, bool level) { *static_cast<bool*>(out) = level; }, &output);
    // The fastest rate, so that the FIFO's character timeout comes within
    // the walk's steps of time.
    uart.Write(platform::uart::Offset(LineControl), platform::uart::LcrDlab);
    uart.Write(platform::uart::Offset(DivisorLow), 1);
    uart.Write(platform::uart::Offset(LineControl), 0x03);
    std::mt19937 random(14);
    int64_t now = 0;
    for (int step = 0; step < 4000; ++step) {
      SCOPED_TRACE(testing::Message() << "step " << step);
      const auto value = static_cast<uint8_t>(random());
      switch (random() % 10) {
        case 0: uart.Write(platform::uart::Offset(IntEnable), value & 0x0F); break;
        case 1: uart.Write(platform::uart::Offset(FifoControl), value & 0xC7); break;
        case 2: uart.Write(platform::uart::Offset(Data), value); break;
        case 3: {
          const uint16_t offset = platform::uart::Offset(static_cast<Reg>(random() % 8));
          const uint8_t peeked = uart.Peek(offset);
          ASSERT_EQ(Hex(uart.Read(offset)), Hex(peeked)) << "the read gave other than Peek said it would";
          break;
        }
        case 4: uart.Receive(value, static_cast<uint8_t>(random() % 4 == 0 ? value & 0x1E : 0)); break;
        case 5: uart.SetModemInputs(value & 1, value & 2, value & 4, value & 8); break;
        case 6:
          now += static_cast<int64_t>(random() % 1000);
          uart.Advance(now);
          break;
        case 7: line.accept = !line.accept; break;
        case 8: uart.Write(platform::uart::Offset(ModemControl), value & 0x1F); break;
        case 9: uart.Write(platform::uart::Offset(LineControl), value & 0x7F); break;
      }
      ASSERT_EQ(uart.InterruptOutput(), platform::uart::InterruptPending(uart.Peek(platform::uart::Offset(IntId))));
      ASSERT_EQ(output, uart.InterruptOutput());
    }
  }
}

}  // namespace
