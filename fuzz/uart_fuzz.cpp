// The UART device model under random sequences of register accesses,
// received characters with line errors, modem-line changes, a line that
// holds the transmitter, and time passing; every chip of the family.
//
// A plain model of the two data paths runs alongside: the receive holding
// register or FIFO (a full holding register is overwritten on overrun, a
// full FIFO drops the character) and the transmit holding and shift
// registers. Every character read from RBR must be the oldest one the
// model holds, the LSR's data-ready and empty bits must say what the model
// holds, every character reaching the line must be the next one the model
// sends (none duplicated, none invented), and the interrupt output must
// follow the IIR.
//
// Read takes short cuts for a chip that only sends; Peek is the plain
// answer. Every Read must give what Peek gave for the same register just
// before it (the interrupt identification too), so a short cut that
// disagrees with the plain answer is caught at the read that took it,
// whatever the model checks afterwards.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <fuzzer/FuzzedDataProvider.h>
#include <optional>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "platform/pc/uart_device.h"
#include "platform/pc/uart_registers.h"

namespace {

using namespace platform::uart;
using fuzzsupport::Require;

class RecordingLine : public platform::UartLineSide {
 public:
  bool TakeTransmitted(uint8_t byte) override {
    if (held) return false;
    sent.push_back(byte);
    return true;
  }
  bool held = false;
  std::vector<uint8_t> sent;
};

struct Model {
  platform::UartChip chip = platform::UartChip::Uart16550A;
  bool fifoOn = false;
  std::deque<uint8_t> rx;
  std::optional<uint8_t> thr, tsr;
  std::vector<uint8_t> sent;
  bool held = false;

  bool UsesFifo() const { return fifoOn && chip == platform::UartChip::Uart16550A; }
  std::size_t Capacity() const { return UsesFifo() ? 16 : 1; }

  void Receive(uint8_t byte) {
    if (rx.size() < Capacity()) {
      rx.push_back(byte);
    } else if (!UsesFifo()) {
      rx.back() = byte;
    }
  }
  void Shift() {
    for (;;) {
      if (tsr && !held) {
        sent.push_back(*tsr);
        tsr.reset();
      }
      if (tsr || !thr) return;
      tsr = thr;
      thr.reset();
    }
  }
  void WriteThr(uint8_t byte) {
    thr = byte;
    Shift();
  }
  void Reset() {
    fifoOn = false;
    rx.clear();
    thr.reset();
    tsr.reset();
  }
};

// A register read, held to the answer Peek gave for it just before.
uint8_t ReadAsPeeked(platform::UartDevice& uart, uint16_t reg) {
  const uint8_t peeked = uart.Peek(reg);
  const uint8_t value = uart.Read(reg);
  Require(value == peeked, "a read gave other than Peek said it would");
  return value;
}

void CheckAgainst(const platform::UartDevice& uart, const Model& model, const RecordingLine& line) {
  const uint8_t lsr = uart.Peek(static_cast<uint16_t>(Reg::LineStatus));
  Require(((lsr & LsrDataReady) != 0) == !model.rx.empty(), "data ready disagrees with what was received");
  Require(((lsr & LsrThrEmpty) != 0) == !model.thr.has_value(), "THRE disagrees with what was written");
  Require(((lsr & LsrTxEmpty) != 0) == (!model.thr && !model.tsr), "TEMT disagrees with what was written");
  Require(line.sent == model.sent, "the line got other characters than were written");
  const uint8_t iir = uart.Peek(static_cast<uint16_t>(Reg::IntId));
  Require(((iir & IirNonePending) == 0) == uart.InterruptOutput(), "the interrupt output does not follow the IIR");
  Require(uart.FifoEnabled() == model.fifoOn, "FIFO state disagrees");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto chip = static_cast<platform::UartChip>(in.ConsumeIntegralInRange(0, 3));
  platform::UartDevice uart(chip);
  RecordingLine line;
  uart.SetLineSide(&line);
  Model model;
  model.chip = chip;
  int64_t now = 0;
  int steps = 0;

  while (in.remaining_bytes() > 0 && ++steps < 4000) {
    const bool dlab = (uart.LineControl() & LcrDlab) != 0;
    switch (in.ConsumeIntegralInRange(0, 9)) {
      case 0:
      case 1: {  // a character arrives, perhaps with a parity, framing or break error
        const uint8_t byte = in.ConsumeIntegral<uint8_t>();
        const uint8_t errors = in.ConsumeBool() ? in.ConsumeIntegral<uint8_t>() & LsrCharacterErrors : 0;
        Require(uart.CanReceive() == (model.rx.size() < model.Capacity()), "CanReceive disagrees");
        uart.Receive(byte, errors);
        model.Receive(byte);
        break;
      }
      case 2: {  // RBR read
        const uint8_t value = ReadAsPeeked(uart, static_cast<uint16_t>(Reg::Data));
        if (!dlab && !model.rx.empty()) {
          Require(value == model.rx.front(), "RBR gave a character out of order");
          model.rx.pop_front();
        }
        break;
      }
      case 3: {  // THR write
        const uint8_t value = in.ConsumeIntegral<uint8_t>();
        uart.Write(static_cast<uint16_t>(Reg::Data), value);
        if (!dlab) model.WriteThr(value);
        break;
      }
      case 4: {  // any other register read
        const auto reg = in.ConsumeIntegralInRange<uint16_t>(1, 7);
        const uint8_t value = ReadAsPeeked(uart, reg);
        if (reg == static_cast<uint16_t>(Reg::LineStatus)) {
          Require((uart.Peek(reg) & LsrErrors) == 0, "reading the LSR left its error bits");
          Require(((value & LsrDataReady) != 0) == !model.rx.empty(), "LSR read disagrees");
          Require(((value & LsrThrEmpty) != 0) == !model.thr.has_value(), "LSR read: THRE disagrees");
          Require(((value & LsrTxEmpty) != 0) == (!model.thr && !model.tsr), "LSR read: TEMT disagrees");
        }
        if (reg == static_cast<uint16_t>(Reg::IntId) && IdOf(value) == InterruptId::TransmitEmpty) {
          Require(IdOf(uart.Peek(reg)) != InterruptId::TransmitEmpty, "reading THRE in the IIR left it pending");
        }
        if (reg == static_cast<uint16_t>(Reg::ModemStatus)) {
          Require((uart.Peek(reg) & MsrDeltaBits) == 0, "reading the MSR left its delta bits");
        }
        break;
      }
      case 5: {  // any other register write
        const auto reg = in.ConsumeIntegralInRange<uint16_t>(1, 7);
        const uint8_t value = in.ConsumeIntegral<uint8_t>();
        uart.Write(reg, value);
        if (reg == static_cast<uint16_t>(Reg::IntId) && chip != platform::UartChip::Uart8250B &&
            chip != platform::UartChip::Uart16450) {
          const bool enable = (value & FcrEnable) != 0;
          if (enable != model.fifoOn || (enable && (value & FcrClearReceive) != 0)) model.rx.clear();
          model.fifoOn = enable;
        }
        break;
      }
      case 6: {  // modem lines
        const uint8_t lines = in.ConsumeIntegral<uint8_t>();
        const uint8_t before = uart.Peek(static_cast<uint16_t>(Reg::ModemStatus));
        uart.SetModemInputs((lines & 1) != 0, (lines & 2) != 0, (lines & 4) != 0, (lines & 8) != 0);
        const uint8_t msr = uart.Peek(static_cast<uint16_t>(Reg::ModemStatus));
        Require((msr >> 4) == ((lines & 1) | (lines & 2) | (lines & 4) | (lines & 8)), "MSR levels wrong");
        Require((msr & before & MsrDeltaBits) == (before & MsrDeltaBits), "a delta bit was lost before it was read");
        break;
      }
      case 7: {  // the line holds or frees the transmitter
        line.held = model.held = in.ConsumeBool();
        uart.RetryTransmit();
        model.Shift();
        break;
      }
      case 8: {  // time passes
        now += in.ConsumeIntegralInRange<int64_t>(0, 200000);
        uart.Advance(now);
        model.Shift();
        break;
      }
      default:
        if (in.ConsumeIntegralInRange(0, 7) == 0) {
          uart.Reset();
          model.Reset();
          model.Shift();
        }
        break;
    }
    CheckAgainst(uart, model, line);
  }
  return 0;
}
