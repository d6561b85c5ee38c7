// The 8250-family UART as the bus sees it: the register map by offset from
// the chip's base port, every bit the device model, the driver and the tests
// use, and the line-control fields decoded in one place. These are the
// chip's own facts, so they are written here once and nowhere else.
#pragma once

#include <cstdint>

namespace platform::uart {

// ---- registers, by offset from the base port ---------------------------------

inline constexpr uint16_t RegisterCount = 8;

enum class Reg : uint16_t {
  Data = 0,          // receive buffer on read, transmit holding register on write
  IntEnable = 1,     // IER
  IntId = 2,         // IIR on read, FIFO control (FCR) on write
  LineControl = 3,   // LCR
  ModemControl = 4,  // MCR
  LineStatus = 5,    // LSR (writes are a factory test mode)
  ModemStatus = 6,   // MSR (writes are a factory test mode)
  Scratch = 7,       // SCR, missing on the 8250B
};

// The same offsets under another name: what a write to the IIR reaches, and
// the divisor latch that takes the place of Data and IntEnable while the
// LCR's DLAB bit is set.
inline constexpr Reg FifoControl = Reg::IntId;
inline constexpr Reg DivisorLow = Reg::Data;
inline constexpr Reg DivisorHigh = Reg::IntEnable;

constexpr uint16_t Offset(Reg reg) { return static_cast<uint16_t>(reg); }
// The I/O port of a register of the chip at base.
constexpr uint16_t PortOf(uint16_t base, Reg reg) { return static_cast<uint16_t>(base + Offset(reg)); }

// ---- IER: which conditions may raise the interrupt ---------------------------

inline constexpr uint8_t IerReceived = 0x01;
inline constexpr uint8_t IerTransmit = 0x02;  // the transmit holding register emptied
inline constexpr uint8_t IerLineStatus = 0x04;
inline constexpr uint8_t IerModemStatus = 0x08;
inline constexpr uint8_t IerBits = 0x0F;
inline constexpr uint8_t IerZeroBits = 0xF0;  // read back as 0 on every chip

// ---- IIR: what is pending --------------------------------------------------------

// The identification in bits 0-3, highest priority first as the chip
// reports them. Bit 0 set means nothing is pending; bit 3 exists only on the
// FIFO chips, whose character timeout is a kind of received data.
enum class InterruptId : uint8_t {
  LineStatus = 0x06,
  ReceivedData = 0x04,
  CharacterTimeout = 0x0C,
  TransmitEmpty = 0x02,
  ModemStatus = 0x00,
  NonePending = 0x01,
};

// What bits 1-2 alone say, as every chip of the family has them: the cause
// an interrupt handler dispatches on (a character timeout reads as
// received data).
enum class InterruptCause : uint8_t {
  ModemStatus = 0x00,
  TransmitEmpty = 0x02,
  ReceivedData = 0x04,
  LineStatus = 0x06,
};

inline constexpr uint8_t IirNonePending = 0x01;
inline constexpr uint8_t IirCauseBits = 0x06;
inline constexpr uint8_t IirIdBits = 0x0F;
inline constexpr uint8_t IirZeroBits = 0x30;      // read back as 0 on every chip
inline constexpr uint8_t IirFifoBits = 0xC0;      // the FIFO state
inline constexpr uint8_t IirFifoOn = 0xC0;        // 16550A with its FIFO on
inline constexpr uint8_t IirFifoUnusable = 0x80;  // the early 16550: FIFO enabled but not to be used

constexpr uint8_t IirValue(InterruptId id) { return static_cast<uint8_t>(id); }
constexpr bool InterruptPending(uint8_t iir) { return (iir & IirNonePending) == 0; }
constexpr InterruptId IdOf(uint8_t iir) { return static_cast<InterruptId>(iir & IirIdBits); }
constexpr InterruptCause CauseOf(uint8_t iir) { return static_cast<InterruptCause>(iir & IirCauseBits); }
// Any of the top bits: the chip's FIFO is on, so more than one character may
// wait behind the one that raised the interrupt.
constexpr bool FifoReported(uint8_t iir) { return (iir & IirFifoBits) != 0; }
constexpr bool FifoFullyOn(uint8_t iir) { return (iir & IirFifoBits) == IirFifoOn; }

// ---- FCR (write only; ignored by the chips without a FIFO) -----------------------

inline constexpr uint8_t FcrEnable = 0x01;
inline constexpr uint8_t FcrClearReceive = 0x02;
inline constexpr uint8_t FcrClearTransmit = 0x04;
inline constexpr uint8_t FcrTriggerBits = 0xC0;  // the receive trigger level
inline constexpr uint8_t FcrTrigger1 = 0x00;
inline constexpr uint8_t FcrTrigger4 = 0x40;
inline constexpr uint8_t FcrTrigger8 = 0x80;
inline constexpr uint8_t FcrTrigger14 = 0xC0;

// Characters waiting in the receive FIFO that raise the received-data
// interrupt, for the trigger bits of an FCR value.
constexpr int TriggerLevel(uint8_t fcr) {
  switch (fcr & FcrTriggerBits) {
    case FcrTrigger1: return 1;
    case FcrTrigger4: return 4;
    case FcrTrigger8: return 8;
    default: return 14;
  }
}

// ---- LCR: framing, break and the divisor latch -----------------------------------

inline constexpr uint8_t LcrWordLengthBits = 0x03;  // data bits - 5
inline constexpr uint8_t LcrTwoStopBits = 0x04;
inline constexpr uint8_t LcrParityEnable = 0x08;
inline constexpr uint8_t LcrEvenParity = 0x10;
inline constexpr uint8_t LcrStickParity = 0x20;
inline constexpr uint8_t LcrParityBits = LcrParityEnable | LcrEvenParity | LcrStickParity;
inline constexpr uint8_t LcrBreak = 0x40;
inline constexpr uint8_t LcrDlab = 0x80;  // divisor latch access

// The parity settings the three parity bits can make, in the order the
// system numbers them (its parity codes 0..4).
enum class Parity : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

constexpr uint8_t DataBitsOf(uint8_t lcr) { return static_cast<uint8_t>((lcr & LcrWordLengthBits) + 5); }
constexpr uint8_t StopBitsOf(uint8_t lcr) { return (lcr & LcrTwoStopBits) != 0 ? 2 : 1; }
constexpr bool ParityEnabled(uint8_t lcr) { return (lcr & LcrParityEnable) != 0; }
constexpr bool EvenParity(uint8_t lcr) { return (lcr & LcrEvenParity) != 0; }
// Without the enable bit the other two mean nothing: no parity.
constexpr Parity ParityOf(uint8_t lcr) {
  if (!ParityEnabled(lcr)) return Parity::None;
  switch (lcr & (LcrEvenParity | LcrStickParity)) {
    case 0: return Parity::Odd;
    case LcrEvenParity: return Parity::Even;
    case LcrStickParity: return Parity::Mark;
    default: return Parity::Space;
  }
}

// The LCR bits of each part of a framing; word lengths outside 5..8 and
// parity outside the five settings are the caller's to keep out.
constexpr uint8_t WordLengthBits(uint8_t dataBits) { return static_cast<uint8_t>((dataBits - 5) & LcrWordLengthBits); }
constexpr uint8_t StopBitsBits(uint8_t stopBits) { return stopBits == 2 ? LcrTwoStopBits : 0; }
constexpr uint8_t ParityBitsOf(Parity parity) {
  switch (parity) {
    case Parity::Odd: return LcrParityEnable;
    case Parity::Even: return LcrParityEnable | LcrEvenParity;
    case Parity::Mark: return LcrParityEnable | LcrStickParity;
    case Parity::Space: return LcrParityBits;
    case Parity::None: break;
  }
  return 0;
}

// Bits on the wire per character: start, data, parity and stop bits.
constexpr int CharacterBits(int dataBits, bool parity, int stopBits) {
  return 1 + dataBits + (parity ? 1 : 0) + stopBits;
}
constexpr int CharacterBits(uint8_t lcr) { return CharacterBits(DataBitsOf(lcr), ParityEnabled(lcr), StopBitsOf(lcr)); }

// ---- the baud rate clock -----------------------------------------------------------

// The PC's UART clock of 1.8432 MHz, sixteen clocks per bit: divisor 1 is
// 115200 bits per second and the divisor is that rate over the line's.
inline constexpr int64_t ClockHz = 1843200;
inline constexpr int64_t ClocksPerBit = 16;
inline constexpr int32_t BaseRate = static_cast<int32_t>(ClockHz / ClocksPerBit);

// ---- MCR: the modem-control outputs ---------------------------------------------------

inline constexpr uint8_t McrDtr = 0x01;
inline constexpr uint8_t McrRts = 0x02;
inline constexpr uint8_t McrOut1 = 0x04;
inline constexpr uint8_t McrOut2 = 0x08;  // gates the interrupt output onto the bus on a PC
inline constexpr uint8_t McrLoop = 0x10;
inline constexpr uint8_t McrBits = 0x1F;
inline constexpr uint8_t McrZeroBits = 0xE0;  // read back as 0 on every chip

// ---- LSR -------------------------------------------------------------------------------

inline constexpr uint8_t LsrDataReady = 0x01;
inline constexpr uint8_t LsrOverrun = 0x02;
inline constexpr uint8_t LsrParity = 0x04;
inline constexpr uint8_t LsrFraming = 0x08;
inline constexpr uint8_t LsrBreak = 0x10;
inline constexpr uint8_t LsrThrEmpty = 0x20;  // the transmit holding register takes a byte
inline constexpr uint8_t LsrTxEmpty = 0x40;   // holding and shift register both empty
// The conditions that raise the line-status interrupt and clear on a read.
inline constexpr uint8_t LsrErrors = LsrOverrun | LsrParity | LsrFraming | LsrBreak;
// What a received character can carry with it (overrun belongs to none).
inline constexpr uint8_t LsrCharacterErrors = LsrParity | LsrFraming | LsrBreak;

// ---- MSR -------------------------------------------------------------------------------

inline constexpr uint8_t MsrDeltaCts = 0x01;
inline constexpr uint8_t MsrDeltaDsr = 0x02;
inline constexpr uint8_t MsrTrailingRi = 0x04;  // RI fell
inline constexpr uint8_t MsrDeltaDcd = 0x08;
inline constexpr uint8_t MsrCts = 0x10;
inline constexpr uint8_t MsrDsr = 0x20;
inline constexpr uint8_t MsrRi = 0x40;
inline constexpr uint8_t MsrDcd = 0x80;
inline constexpr uint8_t MsrDeltaBits = 0x0F;  // raise the modem-status interrupt, clear on a read
inline constexpr uint8_t MsrLineBits = 0xF0;   // the levels of the four inputs

}  // namespace platform::uart
