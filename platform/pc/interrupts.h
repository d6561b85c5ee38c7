// Interrupts of the emulated PC: the vector table, the processor's interrupt
// flag and the master/slave 8259 pair that turns IRQ lines into vectors.
//
// There are no threads. A device raises an IRQ line; the request is taken at
// the next delivery point of the main line (port access, restore of the
// flag, tick read, wait) when the flag is set, the IRQ unmasked and nothing
// of equal or higher priority is in service. The handler of the vector then
// runs to completion with the flag clear, as after a real INTA cycle.
//
// 8259 conformance: ICW1-ICW4 initialisation (vector base from ICW2; edge
// triggered, cascade on master IRQ 2), OCW1 mask read/write, OCW2 non-specific
// and specific EOI, OCW3 IRR/ISR read select, fully nested priority. Not
// modelled: rotation, special mask and special fully nested modes, level
// triggering, polling, buffered mode.
#pragma once

#include <cstdint>

namespace platform {

// The far address of an interrupt service routine; null stands for the
// BIOS's dummy handler, which sends the end of interrupt and masks the IRQ
// of a request nobody claimed.
using InterruptHandler = void (*)();

InterruptHandler GetVector(uint8_t vector);
void SetVector(uint8_t vector, InterruptHandler handler);

// CLI with the previous flag returned (PUSHF; CLI) and its restore (POPF).
// Restoring the flag is a delivery point.
bool DisableInterrupts();
void RestoreInterrupts(bool previous);
bool InterruptsEnabled();

// RAII form for the main line's short critical sections.
class InterruptsOff {
 public:
  InterruptsOff() : previous_(DisableInterrupts()) {}
  ~InterruptsOff() { RestoreInterrupts(previous_); }
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;

 private:
  bool previous_;
};

// I/O ports of the pair.
inline constexpr uint16_t MasterCommandPort = 0x20;
inline constexpr uint16_t MasterMaskPort = 0x21;
inline constexpr uint16_t SlaveCommandPort = 0xA0;
inline constexpr uint16_t SlaveMaskPort = 0xA1;
inline constexpr uint8_t CascadeIrq = 2;
inline constexpr uint8_t NonSpecificEoi = 0x20;

// As the BIOS leaves them: IRQ 0-7 on vectors 0x08-0x0F, IRQ 8-15 on
// 0x70-0x77.
inline constexpr uint8_t BiosMasterBase = 0x08;
inline constexpr uint8_t BiosSlaveBase = 0x70;

// The level of IRQ input 0..15 (the controllers are edge triggered: a
// request is latched on the rising edge).
void SetIrqLine(uint8_t irq, bool level);

// What a test or trace may look at without acknowledging anything.
struct InterruptControllerView {
  uint8_t masterMask, slaveMask;
  uint8_t masterRequest, slaveRequest;
  uint8_t masterInService, slaveInService;
  uint8_t masterBase, slaveBase;
};
InterruptControllerView PeekInterruptControllers();

// Puts the pair into the BIOS's programming (all IRQs masked except the
// cascade, nothing requested or in service), sets every vector to the dummy
// handler and the flag to enabled, maps the controllers on the I/O bus and
// installs the interrupt deliverer. The machine root does this when it
// builds the machine; before that the pair's ports float and no interrupt
// is delivered.
void ResetInterrupts();

// How many interrupts have been delivered (for traces and tests).
uint64_t DeliveredInterruptCount();

}  // namespace platform
