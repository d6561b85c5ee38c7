// The 8259 interrupt controller as the bus sees it: its two ports, the
// initialisation and operation command words and their bits, and where the
// AT puts its pair. These are the chip's and the board's own facts, written
// here once for the device model, the interrupt code, the driver and the
// tests.
#pragma once

#include <cstdint>

namespace platform::pic {

// ---- the two ports, by offset from the controller's first ---------------------

inline constexpr uint16_t RegisterCount = 2;

enum class Reg : uint16_t {
  Command = 0,  // ICW1, OCW2 and OCW3 on write; IRR or ISR on read
  Data = 1,     // ICW2..ICW4 while initialising, else OCW1 (the mask); the mask on read
};

constexpr uint16_t Offset(Reg reg) { return static_cast<uint16_t>(reg); }

// ---- the AT's pair ---------------------------------------------------------------

inline constexpr uint16_t MasterBase = 0x20;
inline constexpr uint16_t SlaveBase = 0xA0;
inline constexpr uint16_t MasterCommandPort = MasterBase + Offset(Reg::Command);
inline constexpr uint16_t MasterMaskPort = MasterBase + Offset(Reg::Data);
inline constexpr uint16_t SlaveCommandPort = SlaveBase + Offset(Reg::Command);
inline constexpr uint16_t SlaveMaskPort = SlaveBase + Offset(Reg::Data);

inline constexpr int InputCount = 8;             // IR0..IR7 on each controller
inline constexpr uint8_t CascadeIrq = 2;         // the master's input that the slave's INT drives
inline constexpr int IrqCount = 2 * InputCount;  // IRQ 0-7 on the master, 8-15 on the slave

// As the BIOS leaves them: IRQ 0-7 on vectors 0x08-0x0F, IRQ 8-15 on
// 0x70-0x77.
inline constexpr uint8_t BiosMasterBase = 0x08;
inline constexpr uint8_t BiosSlaveBase = 0x70;

constexpr bool OnSlave(uint8_t irq) { return irq >= InputCount; }
// The controller input an IRQ arrives at, and its bit in the mask, request
// and in-service registers.
constexpr int InputOf(uint8_t irq) { return irq & (InputCount - 1); }
constexpr uint8_t InputBit(int input) { return static_cast<uint8_t>(1u << input); }
constexpr uint8_t IrqBit(uint8_t irq) { return InputBit(InputOf(irq)); }
constexpr uint16_t MaskPortOf(uint8_t irq) { return OnSlave(irq) ? SlaveMaskPort : MasterMaskPort; }

// ---- command words ---------------------------------------------------------------

// A write to the command port is ICW1 when bit 4 is set, otherwise OCW3 when
// bit 3 is set, otherwise OCW2.
inline constexpr uint8_t Icw1Select = 0x10;
inline constexpr uint8_t Ocw3Select = 0x08;

// ICW1
inline constexpr uint8_t Icw1NeedsIcw4 = 0x01;
inline constexpr uint8_t Icw1Single = 0x02;          // no cascade (never so on the AT)
inline constexpr uint8_t Icw1LevelTriggered = 0x08;  // not modelled: the AT is edge triggered

// ICW2: the vector of input 0; the low three bits are the input number.
inline constexpr uint8_t Icw2VectorBits = 0xF8;

// ICW4
inline constexpr uint8_t Icw4Mode8086 = 0x01;
inline constexpr uint8_t Icw4AutoEoi = 0x02;  // not modelled

// OCW2: a command in bits 5-7 and, for the specific ones, an input number.
inline constexpr uint8_t Ocw2CommandBits = 0xE0;
inline constexpr uint8_t Ocw2LevelBits = 0x07;
inline constexpr uint8_t Ocw2NonSpecificEoi = 0x20;
inline constexpr uint8_t Ocw2SpecificEoi = 0x60;

// OCW3: which register a read of the command port gives.
inline constexpr uint8_t Ocw3ReadRegister = 0x02;  // change the selection to ...
inline constexpr uint8_t Ocw3ReadIsr = 0x01;       // ... the ISR (else the IRR)

// The end of interrupt a handler writes to the command port.
inline constexpr uint8_t NonSpecificEoi = Ocw2NonSpecificEoi;
// The OCW3 values that select the request and the in-service register.
inline constexpr uint8_t ReadIrr = Ocw3Select | Ocw3ReadRegister;
inline constexpr uint8_t ReadIsr = Ocw3Select | Ocw3ReadRegister | Ocw3ReadIsr;

}  // namespace platform::pic
