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
};
InterruptState ints;
PicDevice& master = detail::controllers.master;
PicDevice& slave = detail::controllers.slave;

// The BIOS leaves the timer, keyboard, cascade and (on the slave) the real-
// time clock and coprocessor unmasked on an AT; this machine emulates none of
// those as interrupts, so only the cascade is left open.
constexpr uint8_t BiosMasterMask = static_cast<uint8_t>(~InputBit(CascadeIrq));
constexpr uint8_t BiosSlaveMask = 0xFF;

// The BIOS's handler for a request nobody hooked: end of interrupt and mask
// the line so it cannot storm.
void DummyHandler(uint8_t irq) {
  if (OnSlave(irq)) {
    slave.SetMask(static_cast<uint8_t>(slave.mask() | IrqBit(irq)));
    slave.Write(Offset(Reg::Command), NonSpecificEoi);
  } else {
    master.SetMask(static_cast<uint8_t>(master.mask() | IrqBit(irq)));
  }
  master.Write(Offset(Reg::Command), NonSpecificEoi);
}

using detail::processor;
using detail::UpdateInterruptWanted;

// The pair's wiring: the slave's INT output is the master's cascade input,
// the master's goes to the processor.
void SlaveIntChanged(bool level) { master.SetCascadeLevel(level); }
void MasterIntChanged(bool /*level*/) { UpdateInterruptWanted(); }

void DeliverInterrupts() {
  if (!processor.flag || processor.delivering || !master.IntLevel()) return;
  processor.delivering = true;
  UpdateInterruptWanted();
  for (;;) {
    const int sub = slave.Pending();
    const int line = master.Pending();
    if (line < 0) break;
    auto irq = static_cast<uint8_t>(line);
    uint8_t vector = master.Acknowledge(line);
    // The cascade line is only ready while the slave has a request (sub >= 0):
    // the slave then answers the acknowledge cycle with its own vector.
    if (line == CascadeIrq && sub >= 0) {
      vector = slave.Acknowledge(sub);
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
ControllerPair controllers;
}  // namespace detail

InterruptHandler GetVector(uint8_t vector) { return ints.vectors[vector]; }

void SetVector(uint8_t vector, InterruptHandler handler) { ints.vectors[vector] = handler; }

InterruptControllerView PeekInterruptControllers() {
  return InterruptControllerView{master.mask(),      slave.mask(),      master.request(),    slave.request(),
                                 master.inService(), slave.inService(), master.vectorBase(), slave.vectorBase()};
}

void ResetInterrupts() {
  MapIo(MasterBase, pic::RegisterCount, &master);
  MapIo(SlaveBase, pic::RegisterCount, &slave);
  SetInterruptDeliverer(&DeliverInterrupts);
  ints.vectors.fill(nullptr);
  processor.flag = true;
  processor.delivering = false;
  ints.delivered = 0;
  master.Reset(BiosMasterBase, BiosMasterMask);
  slave.Reset(BiosSlaveBase, BiosSlaveMask);
  slave.SetIntOutput(&SlaveIntChanged);
  master.SetIntOutput(&MasterIntChanged);
  UpdateInterruptWanted();
}

uint64_t DeliveredInterruptCount() { return ints.delivered; }

}  // namespace platform
