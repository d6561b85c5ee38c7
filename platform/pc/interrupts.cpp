// The vector table, the interrupt flag and the 8259 pair of the emulated AT.
#include "platform/pc/interrupts.h"

#include <array>

#include "platform/pc/io_bus.h"
#include "platform/pc/wait.h"

namespace platform {
namespace {

// One 8259A in the few modes a PC BIOS uses.
class Pic8259 : public IoDevice {
 public:
  explicit Pic8259(uint8_t base) : base_(base) {}

  void Reset(uint8_t base, uint8_t mask) {
    *this = Pic8259(base);
    mask_ = mask;
  }

  uint8_t Read(uint16_t offset) override {
    if (offset == 1) return mask_;
    return readIsr_ ? inService_ : request_;
  }

  void Write(uint16_t offset, uint8_t value) override {
    if (offset == 0) {
      if ((value & 0x10) != 0) {  // ICW1: start of initialisation
        initStep_ = 2;
        expectIcw4_ = (value & 0x01) != 0;
        mask_ = 0;
        inService_ = 0;
        request_ = 0;
        readIsr_ = false;
      } else if ((value & 0x18) == 0x08) {  // OCW3
        if ((value & 0x02) != 0) readIsr_ = (value & 0x01) != 0;
      } else if ((value & 0x18) == 0x00) {  // OCW2
        const uint8_t op = value & 0xE0;
        if (op == 0x20) {
          EndHighest();
        } else if (op == 0x60) {
          inService_ = static_cast<uint8_t>(inService_ & ~(1u << (value & 7)));
        }
      }
      return;
    }
    switch (initStep_) {
      case 2:
        base_ = value & 0xF8;
        initStep_ = 3;
        return;
      case 3:  // ICW3: cascade wiring, fixed on the AT
        initStep_ = expectIcw4_ ? 4 : 0;
        return;
      case 4: initStep_ = 0; return;
      default: mask_ = value;
    }
  }

  // Edge-triggered input: a request is latched on the rising edge only.
  void SetLine(int line, bool level) {
    const auto bit = static_cast<uint8_t>(1u << line);
    const bool was = (lines_ & bit) != 0;
    if (level && !was) request_ |= bit;
    if (!level) {
      // A request whose line fell before it was acknowledged is lost,
      // as with the real part's edge-sensing latch.
      request_ = static_cast<uint8_t>(request_ & ~bit);
    }
    lines_ = level ? static_cast<uint8_t>(lines_ | bit) : static_cast<uint8_t>(lines_ & ~bit);
  }

  // The line of the highest-priority request that may be taken now, or -1.
  // cascadeRequest stands for the slave's INT output on the cascade input,
  // which the AT wires as a level rather than an edge.
  int Pending(int cascadeLine = -1, bool cascadeRequest = false) const {
    auto ready = static_cast<uint8_t>(request_ & ~mask_);
    if (cascadeLine >= 0) {
      const auto bit = static_cast<uint8_t>(1u << cascadeLine);
      ready =
          cascadeRequest && (mask_ & bit) == 0 ? static_cast<uint8_t>(ready | bit) : static_cast<uint8_t>(ready & ~bit);
    }
    for (int line = 0; line < 8; ++line) {
      const auto bit = static_cast<uint8_t>(1u << line);
      if ((inService_ & bit) != 0) return -1;  // equal or higher in service
      if ((ready & bit) != 0) return line;
    }
    return -1;
  }

  void Acknowledge(int line) {
    const auto bit = static_cast<uint8_t>(1u << line);
    request_ = static_cast<uint8_t>(request_ & ~bit);
    inService_ |= bit;
  }

  void SetMask(uint8_t m) { mask_ = m; }
  uint8_t mask() const { return mask_; }
  uint8_t request() const { return request_; }
  uint8_t inService() const { return inService_; }
  uint8_t base() const { return base_; }

 private:
  void EndHighest() {
    for (int line = 0; line < 8; ++line) {
      const auto bit = static_cast<uint8_t>(1u << line);
      if ((inService_ & bit) != 0) {
        inService_ = static_cast<uint8_t>(inService_ & ~bit);
        return;
      }
    }
  }

  uint8_t base_;
  uint8_t mask_ = 0xFF;
  uint8_t request_ = 0;
  uint8_t inService_ = 0;
  uint8_t lines_ = 0;
  int initStep_ = 0;
  bool expectIcw4_ = false;
  bool readIsr_ = false;
};

struct InterruptState {
  std::array<InterruptHandler, 256> vectors{};
  bool flag = true;
  bool delivering = false;
  uint64_t delivered = 0;
  Pic8259 master{BiosMasterBase};
  Pic8259 slave{BiosSlaveBase};
};
InterruptState ints;

// The BIOS leaves the timer, keyboard, cascade and (on the slave) the real-
// time clock and coprocessor unmasked on an AT; this machine emulates none of
// those as interrupts, so only the cascade is left open.
constexpr uint8_t BiosMasterMask = static_cast<uint8_t>(~(1u << CascadeIrq));
constexpr uint8_t BiosSlaveMask = 0xFF;

// The BIOS's handler for a request nobody hooked: end of interrupt and mask
// the line so it cannot storm.
void DummyHandler(int irq) {
  if (irq >= 8) {
    ints.slave.SetMask(static_cast<uint8_t>(ints.slave.mask() | (1u << (irq - 8))));
    ints.slave.Write(0, NonSpecificEoi);
  } else {
    ints.master.SetMask(static_cast<uint8_t>(ints.master.mask() | (1u << irq)));
  }
  ints.master.Write(0, NonSpecificEoi);
}

void DeliverInterrupts() {
  if (!ints.flag || ints.delivering) return;
  if (ints.master.request() == 0 && ints.slave.request() == 0) return;  // the common case
  ints.delivering = true;
  for (;;) {
    const int sub = ints.slave.Pending();
    const int line = ints.master.Pending(CascadeIrq, sub >= 0);
    if (line < 0) break;
    int irq = line;
    uint8_t vector = static_cast<uint8_t>(ints.master.base() + line);
    ints.master.Acknowledge(line);
    // The cascade line is only ready while the slave has a request (sub >= 0).
    if (line == CascadeIrq && sub >= 0) {
      ints.slave.Acknowledge(sub);
      irq = 8 + sub;
      vector = static_cast<uint8_t>(ints.slave.base() + sub);
    }
    ++ints.delivered;
    ints.flag = false;
    InterruptHandler handler = ints.vectors[vector];
    if (handler != nullptr) {
      handler();
    } else {
      DummyHandler(irq);
    }
    ints.flag = true;  // IRET
  }
  ints.delivering = false;
}

}  // namespace

InterruptHandler GetVector(uint8_t vector) { return ints.vectors[vector]; }

void SetVector(uint8_t vector, InterruptHandler handler) { ints.vectors[vector] = handler; }

bool DisableInterrupts() {
  const bool previous = ints.flag;
  ints.flag = false;
  return previous;
}

void RestoreInterrupts(bool previous) {
  ints.flag = previous;
  DeliveryPoint();
}

bool InterruptsEnabled() { return ints.flag; }

void SetIrqLine(uint8_t irq, bool level) {
  if (irq >= 8) {
    ints.slave.SetLine(irq - 8, level);
  } else {
    ints.master.SetLine(irq, level);
  }
}

InterruptControllerView PeekInterruptControllers() {
  return InterruptControllerView{ints.master.mask(),   ints.slave.mask(),       ints.master.request(),
                                 ints.slave.request(), ints.master.inService(), ints.slave.inService(),
                                 ints.master.base(),   ints.slave.base()};
}

void ResetInterrupts() {
  MapIo(MasterCommandPort, 2, &ints.master);
  MapIo(SlaveCommandPort, 2, &ints.slave);
  SetInterruptDeliverer(&DeliverInterrupts);
  ints.vectors.fill(nullptr);
  ints.flag = true;
  ints.delivering = false;
  ints.delivered = 0;
  ints.master.Reset(BiosMasterBase, BiosMasterMask);
  ints.slave.Reset(BiosSlaveBase, BiosSlaveMask);
}

uint64_t DeliveredInterruptCount() { return ints.delivered; }

}  // namespace platform
