// The 8259A model. See pic_device.h for what is modelled.
#include "platform/pc/pic_device.h"

namespace platform {

using namespace pic;

// A negative cascadeInput gives a zero bit, so Ready() then ignores cascadeLevel_.
PicDevice::PicDevice(uint8_t vectorBase, int cascadeInput)
    : vectorBase_(vectorBase), cascadeBit_(cascadeInput >= 0 ? InputBit(cascadeInput) : uint8_t{0}) {}

void PicDevice::Reset(uint8_t vectorBase, uint8_t mask) {
  vectorBase_ = vectorBase;
  mask_ = mask;
  request_ = 0;
  inService_ = 0;
  // With the lines forgotten, an input that is still high latches a new request at its next
  // SetInput(true).
  lines_ = 0;
  init_ = InitState::Ready;
  expectIcw4_ = false;
  readIsr_ = false;
  cascadeLevel_ = false;
  UpdateOutput();
}

void PicDevice::SetIntOutput(IntOutput output) {
  output_ = output;
  // Stored directly because UpdateOutput() reports only changes, and a newly attached output must
  // hear the present level even if it is the same.
  intLevel_ = Pending() >= 0;
  if (output_ != nullptr) output_(intLevel_);
}

uint8_t PicDevice::Read(uint16_t offset) {
  if (offset == Offset(Reg::Data)) return mask_;
  return readIsr_ ? inService_ : request_;
}

void PicDevice::Write(uint16_t offset, uint8_t value) {
  if (offset == Offset(Reg::Command)) {
    WriteCommand(value);
  } else {
    WriteData(value);
  }
  // A new mask or an end of interrupt can let a waiting request through, so INT is worked out
  // again.
  UpdateOutput();
}

void PicDevice::WriteCommand(uint8_t value) {
  if ((value & Icw1Select) != 0) {
    // ICW1 starts the initialisation over: everything pending is forgotten.
    init_ = InitState::AwaitingIcw2;
    expectIcw4_ = (value & Icw1NeedsIcw4) != 0;
    mask_ = 0;
    inService_ = 0;
    // lines_ is kept, so an input held high through ICW1 must fall and rise before it requests
    // again.
    request_ = 0;
    readIsr_ = false;
  } else if ((value & Ocw3Select) != 0) {
    if ((value & Ocw3ReadRegister) != 0) readIsr_ = (value & Ocw3ReadIsr) != 0;
  } else {
    switch (value & Ocw2CommandBits) {
      case Ocw2NonSpecificEoi: EndHighest(); break;
      // 0x62 names input 2 and clears 0x04, whatever else is in service.
      case Ocw2SpecificEoi: inService_ = static_cast<uint8_t>(inService_ & ~InputBit(value & Ocw2LevelBits)); break;
      default: break;  // rotation and priority commands are not modelled
    }
  }
}

void PicDevice::WriteData(uint8_t value) {
  switch (init_) {
    case InitState::AwaitingIcw2:
      vectorBase_ = value & Icw2VectorBits;
      init_ = InitState::AwaitingIcw3;
      return;
    case InitState::AwaitingIcw3: init_ = expectIcw4_ ? InitState::AwaitingIcw4 : InitState::Ready; return;
    case InitState::AwaitingIcw4: init_ = InitState::Ready; return;
    case InitState::Ready: mask_ = value; return;
  }
}

void PicDevice::EndHighest() {
  // The highest priority in service is its lowest bit.
  inService_ = static_cast<uint8_t>(inService_ & (inService_ - 1));
}

}  // namespace platform
