// One 8259A interrupt controller as a device: its two ports on the I/O bus,
// eight request inputs, and the INT output that the interrupt code asks for
// the input to acknowledge. The controller knows nothing of the processor
// or of the other controller: the interrupt code wires the slave's INT
// output to the master's cascade input and runs the acknowledge cycle.
//
// Conformance, in the few modes a PC BIOS uses: ICW1-ICW4 initialisation
// (vector base from ICW2; ICW3 always taken, as the AT's pair is always
// cascaded; ICW4 when ICW1 asks for it), OCW1 mask read and write, OCW2
// non-specific and specific EOI, OCW3 IRR/ISR read select, fully nested
// priority, edge-triggered inputs (a request is latched on the rising edge
// and lost if the line falls before it is acknowledged), and a cascade input
// taken as a level. Not modelled: rotation, special mask and special fully
// nested modes, level triggering, polling, buffered mode, automatic EOI.
#pragma once

#include <bit>
#include <cstdint>

#include "platform/pc/io_bus.h"
#include "platform/pc/pic_registers.h"

namespace platform {

class PicDevice : public IoDevice {
 public:
  // Where the initialisation sequence stands. After ICW1 the data port takes
  // the initialisation words in turn instead of the mask.
  enum class InitState : uint8_t {
    Ready,         // initialised: the data port is the mask (OCW1)
    AwaitingIcw2,  // the vector base
    AwaitingIcw3,  // the cascade wiring, fixed on the AT and so only taken
    AwaitingIcw4,  // the mode, when ICW1 asked for it
  };

  // cascadeInput is the input where a slave's INT output arrives, taken as
  // a level rather than through the edge latch; -1 for none (on the slave,
  // or a controller alone).
  explicit PicDevice(uint8_t vectorBase = 0, int cascadeInput = -1);

  // The controller as the BIOS leaves it: initialised with this vector base
  // and mask, nothing requested or in service, every input low. The cascade
  // wiring is the board's and stays.
  void Reset(uint8_t vectorBase, uint8_t mask);

  // Reads change nothing on this chip.
  uint8_t Read(uint16_t offset) override;
  void Write(uint16_t offset, uint8_t value) override;

  // Input lines: the request inputs, and the level on the cascade input
  // (the slave's INT output).
  void SetInput(int input, bool level);
  void SetCascadeLevel(bool level) {
    cascadeLevel_ = level;
    UpdateOutput();
  }

  // The INT output: the input of the highest-priority request that may be
  // taken now, or -1 (nothing requested and unmasked, or something of equal
  // or higher priority in service).
  int Pending() const;
  // The acknowledge cycle for that input: the request goes in service, and
  // the answer is the vector the processor takes.
  uint8_t Acknowledge(int input);

  // The BIOS handler's mask write, outside any initialisation sequence.
  void SetMask(uint8_t mask) {
    mask_ = mask;
    UpdateOutput();
  }

  // The INT output as a line: called with its level whenever it changes
  // (up while Pending() has an input to offer); nullptr for none.
  using IntOutput = void (*)(bool level);
  void SetIntOutput(IntOutput output);
  bool IntLevel() const { return intLevel_; }

  uint8_t mask() const { return mask_; }
  uint8_t request() const { return request_; }
  uint8_t inService() const { return inService_; }
  uint8_t vectorBase() const { return vectorBase_; }

 private:
  void WriteCommand(uint8_t value);
  void WriteData(uint8_t value);
  void EndHighest();
  void UpdateOutput();
  uint8_t Ready() const;  // requested and not masked

  uint8_t vectorBase_;
  uint8_t mask_ = 0xFF;
  uint8_t request_ = 0;
  uint8_t inService_ = 0;
  uint8_t lines_ = 0;
  InitState init_ = InitState::Ready;
  bool expectIcw4_ = false;
  bool readIsr_ = false;
  uint8_t cascadeBit_;  // the cascade input's bit, 0 for none
  bool cascadeLevel_ = false;
  IntOutput output_ = nullptr;
  bool intLevel_ = false;
};

// The request and acknowledge paths run for every interrupt the machine
// takes, so they are here for the interrupt code to inline.

inline void PicDevice::SetInput(int input, bool level) {
  const uint8_t bit = pic::InputBit(input);
  const uint8_t request = request_;
  if (level) {
    if ((lines_ & bit) == 0) request_ |= bit;  // a rising edge
    lines_ |= bit;
  } else {
    // A request whose line fell before it was acknowledged is lost, as with
    // the real part's edge-sensing latch.
    request_ = static_cast<uint8_t>(request_ & ~bit);
    lines_ = static_cast<uint8_t>(lines_ & ~bit);
  }
  // Only a request above everything in service can change the INT output:
  // while a handler runs, its own line (a UART's transmitter interrupt
  // falling and rising again for every character the handler sends) leaves
  // the output as it is.
  const auto highestInService = static_cast<uint8_t>(inService_ & -inService_);
  if (request_ != request && (inService_ == 0 || bit < highestInService)) UpdateOutput();
}

inline uint8_t PicDevice::Ready() const {
  // The cascade input follows the slave's INT output, not the latch.
  const auto requested = static_cast<uint8_t>((request_ & ~cascadeBit_) | (cascadeLevel_ ? cascadeBit_ : 0));
  return static_cast<uint8_t>(requested & ~mask_);
}

inline int PicDevice::Pending() const {
  // Input 0 has the highest priority: the lowest input that is requested or
  // in service decides, and one in service (equal or higher) blocks.
  const auto candidates = static_cast<uint8_t>(Ready() | inService_);
  if (candidates == 0) return -1;
  const int input = std::countr_zero(candidates);
  return (inService_ & pic::InputBit(input)) != 0 ? -1 : input;
}

inline uint8_t PicDevice::Acknowledge(int input) {
  const uint8_t bit = pic::InputBit(input);
  request_ = static_cast<uint8_t>(request_ & ~bit);
  inService_ |= bit;
  UpdateOutput();
  return static_cast<uint8_t>(vectorBase_ + input);
}

inline void PicDevice::UpdateOutput() {
  const bool level = Pending() >= 0;
  if (level == intLevel_) return;
  intLevel_ = level;
  if (output_ != nullptr) output_(level);
}

}  // namespace platform
