// Interrupts of the emulated PC: the vector table, the processor's interrupt
// flag and the master/slave 8259 pair that turns IRQ lines into vectors.
//
// There are no threads. A device raises an IRQ line; the request is taken at
// the next delivery point of the main line (port access, restore of the
// flag, tick read, wait) when the flag is set, the IRQ unmasked and nothing
// of equal or higher priority is in service. The handler of the vector then
// runs to completion with the flag clear, as after a real INTA cycle.
//
// The controllers themselves are devices (pic_device.h) with their ports
// and command words named in pic_registers.h; this is where the pair is
// wired: the slave's INT output on the master's cascade input, the master's
// INT output on the processor, and the acknowledge cycle that picks the
// vector.
#pragma once

#include <cstdint>

#include "platform/pc/pic_device.h"
#include "platform/pc/pic_registers.h"
#include "platform/pc/wait.h"

namespace platform {

// The far address of an interrupt service routine; null stands for the
// BIOS's dummy handler, which sends the end of interrupt and masks the IRQ
// of a request nobody claimed.
using InterruptHandler = void (*)();

InterruptHandler GetVector(uint8_t vector);
void SetVector(uint8_t vector, InterruptHandler handler);

namespace detail {
// The AT's pair, the slave's INT output on the master's IR2. A UART's
// interrupt line falls and rises for every character its handler sends, so
// the request inputs are reached without a call.
struct ControllerPair {
  PicDevice master{pic::BiosMasterBase, pic::CascadeIrq};
  PicDevice slave{pic::BiosSlaveBase};
};
extern ControllerPair controllers;

// The processor's side of interrupts, where the main line's short critical
// sections (a CLI and its restore around every byte the driver queues)
// reach it without a call. Its INT input is the master's INT output.
struct ProcessorInterrupts {
  bool flag = true;         // the interrupt flag
  bool delivering = false;  // a handler is running
};
extern ProcessorInterrupts processor;
inline void UpdateInterruptWanted() {
  SetInterruptWanted(processor.flag && controllers.master.IntLevel() && !processor.delivering);
}
}  // namespace detail

// CLI with the previous flag returned (PUSHF; CLI) and its restore (POPF).
// Restoring the flag is a delivery point.
inline bool DisableInterrupts() {
  const bool previous = detail::processor.flag;
  detail::processor.flag = false;
  SetInterruptWanted(false);
  return previous;
}
inline void RestoreInterrupts(bool previous) {
  detail::processor.flag = previous;
  detail::UpdateInterruptWanted();
  DeliveryPoint();
}
inline bool InterruptsEnabled() { return detail::processor.flag; }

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

// The level of IRQ input 0..15 (the controllers are edge triggered: a
// request is latched on the rising edge).
inline void SetIrqLine(uint8_t irq, bool level) {
  PicDevice& controller = pic::OnSlave(irq) ? detail::controllers.slave : detail::controllers.master;
  controller.SetInput(pic::InputOf(irq), level);
}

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
