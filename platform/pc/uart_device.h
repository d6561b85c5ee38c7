// The 8250-family UART as a device: registers on the I/O bus, line inputs
// (received characters with their error conditions, CTS/DSR/RI/DCD) and line
// outputs (the transmitted characters, DTR/RTS/OUT1/OUT2, break, and the
// interrupt line). The UART never calls the interrupt controller, and it
// gates nothing with OUT2: the interrupt output and the OUT2 output are two
// lines, and the machine wires them as the board does (through an AND to an
// IRQ input). The registers and their bits are named in uart_registers.h.
//
// Conformance, per chip:
//  - all: divisor latch (DLAB), IER (low four bits), IIR with the standard
//    priorities, LCR, MCR (low five bits), LSR with overrun, parity, framing
//    and break, MSR with delta CTS/DSR/DCD and the trailing edge of RI;
//    enabling the transmit interrupt with the holding register empty raises
//    it at once; a THRE interrupt is acknowledged by the IIR read that
//    reports it or by a THR write.
//  - 8250B: no scratch register (reads 0xFF whatever was written).
//  - 8250A/16450: scratch register, no FIFO (FCR writes ignored).
//  - 16550: FCR accepted and the IIR reports the FIFO enabled (0x80), but it
//    behaves as the unusable early part is treated: one holding register.
//  - 16550A: 16-byte receive FIFO with trigger levels 1/4/8/14 and the
//    character timeout after four character times without activity; IIR
//    reports 0xC0 while the FIFO is on.
// Not modelled: loopback (MCR bit 4), the transmit FIFO (one holding
// register and the shift register on every chip), the LSR bit 7 summary.
#pragma once

#include <array>
#include <cstdint>

#include "platform/pc/io_bus.h"
#include "platform/pc/uart_registers.h"

namespace platform {

enum class UartChip : uint8_t { Uart8250B, Uart16450, Uart16550, Uart16550A };

// The conditions that may be pending inside a UART.
struct UartConditions {
  bool lineStatus = false;     // an error or break bit in the LSR
  bool receivedData = false;   // data ready (FIFO: at or above the trigger)
  bool charTimeout = false;    // FIFO: characters waiting, no activity
  bool transmitEmpty = false;  // the holding register emptied and not yet acknowledged
  bool modemStatus = false;    // a delta bit in the MSR
};

// The interrupt identification: pending conditions and IER in, the IIR's
// bits 0-3 out (the FIFO state bits are the caller's).
uart::InterruptId IdentifyInterrupt(const UartConditions& pending, uint8_t ier);

// What the UART drives on its line side (the host edge or a test line).
class UartLineSide {
 public:
  virtual ~UartLineSide() = default;
  // A character left the shift register; false when the line cannot take it
  // now, so the transmitter stays busy and offers it again later.
  virtual bool TakeTransmitted(uint8_t byte) = 0;
  // The receiver has room for another character.
  virtual void ReceiverReady() {}
  virtual void ModemControlChanged(uint8_t mcr) { (void)mcr; }
  virtual void LineSettingsChanged(uint16_t divisor, uint8_t lcr) {
    (void)divisor;
    (void)lcr;
  }
  virtual void BreakChanged(bool on) { (void)on; }
};

class UartDevice : public IoDevice {
 public:
  explicit UartDevice(UartChip chip = UartChip::Uart16550A);

  // Power-on state: FIFO off, IER/LCR/MCR 0, LSR 0x60, divisor 0.
  void Reset();

  uint8_t Read(uint16_t offset) override;
  void Write(uint16_t offset, uint8_t value) override;
  // The value a read would give, without acknowledging anything.
  uint8_t Peek(uint16_t offset) const;

  UartChip chip() const { return chip_; }
  void SetLineSide(UartLineSide* side) { side_ = side; }
  // An output line's listener: called with the line's level as it changes,
  // and at once when it is set. A plain function with its context, as the
  // machine's wiring of the interrupt output is called twice for every
  // character the driver sends; nullptr for none.
  using LineOutputFn = void (*)(void* context, bool level);
  // The interrupt output, as the IIR reports an interrupt (OUT2 plays no
  // part in it: the board gates it, as the machine wires it).
  void SetInterruptOutput(LineOutputFn output, void* context);
  // The OUT2 output, MCR bit 3.
  void SetOut2Output(LineOutputFn output, void* context);

  // Line inputs.
  bool CanReceive() const;  // the receiver has room (no overrun would follow)
  // A character arrives; errors are LSR bits of uart::LsrCharacterErrors. When the
  // receiver is full the character is lost and overrun is flagged.
  void Receive(uint8_t byte, uint8_t errors = 0);
  void SetModemInputs(bool cts, bool dsr, bool ri, bool dcd);
  // Time passes (microseconds of the machine's clock): the FIFO timeout,
  // and a transmitter held by its line offers its character again.
  void Advance(int64_t nowMicros);
  void RetryTransmit();

  // Line outputs.
  uint8_t ModemControl() const { return mcr_; }
  bool InterruptOutput() const { return interrupt_; }
  bool Out2() const { return (mcr_ & uart::McrOut2) != 0; }
  uint16_t Divisor() const { return divisor_; }
  uint8_t LineControl() const { return lcr_; }
  bool FifoEnabled() const { return fifoOn_; }
  // One character time in microseconds at the current divisor and framing.
  int64_t CharacterMicros() const;

 private:
  struct RxEntry {
    uint8_t data;
    uint8_t errors;
  };
  static constexpr int FifoSize = 16;

  bool UsesFifo() const { return fifoOn_ && chip_ == UartChip::Uart16550A; }
  int Capacity() const { return UsesFifo() ? FifoSize : 1; }
  int Trigger() const;
  UartConditions Conditions() const;
  uint8_t IirValue() const;
  uint8_t FifoBits() const;  // the IIR's top bits
  bool InterruptLevel() const;
  // Nothing pending but (perhaps) the transmitter: the state of a chip
  // that only sends, in which its interrupt paths take short cuts.
  bool OnlySending() const { return (lsrErrors_ | rxCount_ | (msr_ & uart::MsrDeltaBits)) == 0; }
  // The interrupt output at a new level, reported.
  void Report(bool level);
  // The MCR at a new value, and the OUT2 output reported if it changed.
  void SetModemControl(uint8_t mcr);
  uint8_t LsrValue() const;
  [[gnu::noinline]] uint8_t ReadRegister(uint16_t offset);
  [[gnu::noinline]] void WriteRegister(uint16_t offset, uint8_t value);
  uint8_t ReadData();
  void WriteData(uint8_t value);
  void MoveToShifter();
  void Update();
  void ClearRx();

  UartChip chip_;
  UartLineSide* side_ = nullptr;
  LineOutputFn output_ = nullptr;
  void* outputContext_ = nullptr;
  bool interrupt_ = false;
  LineOutputFn out2Output_ = nullptr;
  void* out2Context_ = nullptr;

  uint16_t divisor_ = 0;
  uint8_t ier_ = 0;
  uint8_t lcr_ = 0;
  uint8_t mcr_ = 0;
  uint8_t scr_ = 0;
  uint8_t msr_ = 0;  // levels in the top nibble, deltas below
  uint8_t lsrErrors_ = 0;
  bool fifoOn_ = false;
  uint8_t fcrTrigger_ = 0;  // bits 6-7 of the last FCR

  std::array<RxEntry, FifoSize> rx_{};
  int rxHead_ = 0;
  int rxCount_ = 0;
  bool timeoutPending_ = false;
  int64_t lastRxActivity_ = 0;
  int64_t now_ = 0;

  bool thrFull_ = false;
  uint8_t thr_ = 0;
  bool tsrFull_ = false;
  uint8_t tsr_ = 0;
  bool threPending_ = false;
};

}  // namespace platform
