// The vector table, the interrupt flag and the 8259 pair of the emulated AT.
#include "platform/pc/interrupts.h"

#include <array>

#include "platform/pc/io_bus.h"
#include "platform/pc/pic_device.h"
#include "platform/pc/wait.h"

namespace platform {
namespace {

using namespace pic;

struct InterruptState {
  std::array<InterruptHandler, 256> vectors{};
  uint64_t delivered = 0;
  // The AT's wiring of the pair: the slave's INT output drives the
  // master's IR2.
  PicDevice master{BiosMasterBase, CascadeIrq};
  PicDevice slave{BiosSlaveBase};
};
InterruptState ints;

// The BIOS leaves the timer, keyboard, cascade and (on the slave) the real-
// time clock and coprocessor unmasked on an AT; this machine emulates none of
// those as interrupts, so only the cascade is left open.
constexpr uint8_t BiosMasterMask = static_cast<uint8_t>(~InputBit(CascadeIrq));
constexpr uint8_t BiosSlaveMask = 0xFF;

// The BIOS's handler for a request nobody hooked: end of interrupt and mask
// the line so it cannot storm.
void DummyHandler(uint8_t irq) {
  if (OnSlave(irq)) {
    ints.slave.SetMask(static_cast<uint8_t>(ints.slave.mask() | IrqBit(irq)));
    ints.slave.Write(Offset(Reg::Command), NonSpecificEoi);
  } else {
    ints.master.SetMask(static_cast<uint8_t>(ints.master.mask() | IrqBit(irq)));
  }
  ints.master.Write(Offset(Reg::Command), NonSpecificEoi);
}

using detail::processor;
using detail::UpdateInterruptWanted;

// The pair's wiring: the slave's INT output is the master's cascade input,
// the master's goes to the processor.
void SlaveIntChanged(bool level) { ints.master.SetCascadeLevel(level); }
void MasterIntChanged(bool level) {
  processor.intLine = level;
  UpdateInterruptWanted();
}

void DeliverInterrupts() {
  if (!processor.flag || processor.delivering || !processor.intLine) return;
  processor.delivering = true;
  UpdateInterruptWanted();
  for (;;) {
    const int sub = ints.slave.Pending();
    const int line = ints.master.Pending();
    if (line < 0) break;
    auto irq = static_cast<uint8_t>(line);
    uint8_t vector = ints.master.Acknowledge(line);
    // The cascade line is only ready while the slave has a request (sub >= 0):
    // the slave then answers the acknowledge cycle with its own vector.
    if (line == CascadeIrq && sub >= 0) {
      vector = ints.slave.Acknowledge(sub);
      irq = static_cast<uint8_t>(InputCount + sub);
    }
    ++ints.delivered;
    processor.flag = false;
    InterruptHandler handler = ints.vectors[vector];
    if (handler != nullptr) {
      handler();
    } else {
      DummyHandler(irq);
    }
    processor.flag = true;  // IRET
  }
  processor.delivering = false;
  UpdateInterruptWanted();
}

}  // namespace

namespace detail {
ProcessorInterrupts processor;
}  // namespace detail

InterruptHandler GetVector(uint8_t vector) { return ints.vectors[vector]; }

void SetVector(uint8_t vector, InterruptHandler handler) { ints.vectors[vector] = handler; }

void SetIrqLine(uint8_t irq, bool level) { (OnSlave(irq) ? ints.slave : ints.master).SetInput(InputOf(irq), level); }

InterruptControllerView PeekInterruptControllers() {
  return InterruptControllerView{ints.master.mask(),       ints.slave.mask(),       ints.master.request(),
                                 ints.slave.request(),     ints.master.inService(), ints.slave.inService(),
                                 ints.master.vectorBase(), ints.slave.vectorBase()};
}

void ResetInterrupts() {
  MapIo(MasterBase, pic::RegisterCount, &ints.master);
  MapIo(SlaveBase, pic::RegisterCount, &ints.slave);
  SetInterruptDeliverer(&DeliverInterrupts);
  ints.vectors.fill(nullptr);
  processor.flag = true;
  processor.delivering = false;
  ints.delivered = 0;
  ints.master.Reset(BiosMasterBase, BiosMasterMask);
  ints.slave.Reset(BiosSlaveBase, BiosSlaveMask);
  ints.slave.SetIntOutput(&SlaveIntChanged);
  ints.master.SetIntOutput(&MasterIntChanged);
  UpdateInterruptWanted();
}

uint64_t DeliveredInterruptCount() { return ints.delivered; }

}  // namespace platform
