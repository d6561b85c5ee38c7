// The 8250-family UART model. See uart_device.h for what is modelled.
#include "platform/pc/uart_device.h"

#include <utility>

namespace platform {

using namespace uart;

namespace {
// The UART's clock: 1.8432 MHz, sixteen clocks per bit at divisor 1.
constexpr int64_t UartClockHz = 1843200;
constexpr int64_t ClocksPerBit = 16;
// The 16550A reports a character timeout after four character times.
constexpr int64_t TimeoutCharacters = 4;
}  // namespace

uint8_t IdentifyInterrupt(const UartConditions& p, uint8_t ier) {
  if (p.lineStatus && (ier & IerLsr) != 0) return IirLsr;
  if (p.receivedData && (ier & IerRx) != 0) return IirRx;
  if (p.charTimeout && (ier & IerRx) != 0) return IirTimeout;
  if (p.transmitEmpty && (ier & IerThre) != 0) return IirThre;
  if (p.modemStatus && (ier & IerMsr) != 0) return IirMsr;
  return IirNone;
}

UartDevice::UartDevice(UartChip chip) : chip_(chip) { Reset(); }

void UartDevice::Reset() {
  divisor_ = 0;
  ier_ = 0;
  lcr_ = 0;
  mcr_ = 0;
  scr_ = 0;
  msr_ = static_cast<uint8_t>(msr_ & 0xF0);  // the inputs keep their levels
  lsrErrors_ = 0;
  fifoOn_ = false;
  fcrTrigger_ = 0;
  rxHead_ = 0;
  rxCount_ = 0;
  timeoutPending_ = false;
  thrFull_ = false;
  tsrFull_ = false;
  threPending_ = false;
  Update();
}

void UartDevice::SetInterruptOutput(std::function<void(bool)> output) {
  output_ = std::move(output);
  reported_ = false;
  Update();
}

int UartDevice::Trigger() const {
  switch (fcrTrigger_ >> 6) {
    case 0: return 1;
    case 1: return 4;
    case 2: return 8;
    default: return 14;
  }
}

UartConditions UartDevice::Conditions() const {
  UartConditions c;
  c.lineStatus = lsrErrors_ != 0;
  c.receivedData = UsesFifo() ? rxCount_ >= Trigger() : rxCount_ > 0;
  c.charTimeout = UsesFifo() && timeoutPending_ && rxCount_ > 0;
  c.transmitEmpty = threPending_;
  c.modemStatus = (msr_ & 0x0F) != 0;
  return c;
}

uint8_t UartDevice::IirValue() const {
  uint8_t iir = IdentifyInterrupt(Conditions(), ier_);
  if (fifoOn_) iir |= chip_ == UartChip::Uart16550A ? IirFifoOn : IirFifoUnusable;
  return iir;
}

uint8_t UartDevice::LsrValue() const {
  uint8_t lsr = lsrErrors_;
  if (rxCount_ > 0) lsr |= LsrDr;
  if (!thrFull_) lsr |= LsrThre;
  if (!thrFull_ && !tsrFull_) lsr |= LsrTemt;
  return lsr;
}

void UartDevice::Update() {
  const bool level = (IirValue() & IirNone) == 0;
  // The output is reported when the raw line or OUT2 changes: the machine
  // gates the line with OUT2, so it must hear about both.
  const bool out2 = (mcr_ & McrOut2) != 0;
  if (level == interrupt_ && out2 == reportedOut2_ && reported_) return;
  interrupt_ = level;
  reportedOut2_ = out2;
  reported_ = true;
  if (output_) output_(level);
}

uint8_t UartDevice::Peek(uint16_t offset) const {
  const bool dlab = (lcr_ & LcrDlab) != 0;
  switch (static_cast<Reg>(offset & 7)) {
    case Reg::Data:
      if (dlab) return static_cast<uint8_t>(divisor_ & 0xFF);
      return rx_[static_cast<std::size_t>(rxHead_)].data;
    case Reg::IntEnable: return dlab ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
    case Reg::IntId: return IirValue();
    case Reg::LineControl: return lcr_;
    case Reg::ModemControl: return mcr_;
    case Reg::LineStatus: return LsrValue();
    case Reg::ModemStatus: return msr_;
    case Reg::Scratch: return chip_ == UartChip::Uart8250B ? 0xFF : scr_;
  }
  return 0xFF;
}

uint8_t UartDevice::Read(uint16_t offset) {
  const uint8_t value = Peek(offset);
  const bool dlab = (lcr_ & LcrDlab) != 0;
  switch (static_cast<Reg>(offset & 7)) {
    case Reg::Data:
      if (!dlab) return ReadData();
      break;
    case Reg::IntId:
      // Reading the IIR acknowledges a THRE interrupt it reports.
      if ((value & 0x0F) == IirThre) {
        threPending_ = false;
        Update();
      }
      break;
    case Reg::LineStatus:
      if (lsrErrors_ != 0) {
        lsrErrors_ = 0;
        Update();
      }
      break;
    case Reg::ModemStatus:
      if ((msr_ & 0x0F) != 0) {
        msr_ = static_cast<uint8_t>(msr_ & 0xF0);
        Update();
      }
      break;
    default: break;
  }
  return value;
}

uint8_t UartDevice::ReadData() {
  if (rxCount_ == 0) return rx_[static_cast<std::size_t>(rxHead_)].data;
  const uint8_t value = rx_[static_cast<std::size_t>(rxHead_)].data;
  rxHead_ = (rxHead_ + 1) % FifoSize;
  --rxCount_;
  timeoutPending_ = false;
  lastRxActivity_ = now_;
  // In FIFO mode a character's error bits reach the LSR when it reaches the
  // top of the FIFO.
  if (UsesFifo() && rxCount_ > 0) lsrErrors_ |= rx_[static_cast<std::size_t>(rxHead_)].errors;
  Update();
  if (side_ != nullptr) side_->ReceiverReady();
  return value;
}

bool UartDevice::CanReceive() const { return rxCount_ < Capacity(); }

void UartDevice::Receive(uint8_t byte, uint8_t errors) {
  errors &= LsrPe | LsrFe | LsrBi;
  lastRxActivity_ = now_;
  timeoutPending_ = false;
  if (rxCount_ >= Capacity()) {
    // The character overwrites nothing in FIFO mode and the holding register
    // otherwise; either way one is lost and overrun is flagged.
    lsrErrors_ |= LsrOe;
    if (!UsesFifo()) {
      rx_[static_cast<std::size_t>(rxHead_)] = RxEntry{byte, errors};
      lsrErrors_ |= errors;
    }
    Update();
    return;
  }
  const int at = (rxHead_ + rxCount_) % FifoSize;
  rx_[static_cast<std::size_t>(at)] = RxEntry{byte, errors};
  if (rxCount_ == 0 || !UsesFifo()) lsrErrors_ |= errors;
  ++rxCount_;
  Update();
}

void UartDevice::ClearRx() {
  rxHead_ = 0;
  rxCount_ = 0;
  timeoutPending_ = false;
}

void UartDevice::SetModemInputs(bool cts, bool dsr, bool ri, bool dcd) {
  uint8_t levels = 0;
  if (cts) levels |= MsrCts;
  if (dsr) levels |= MsrDsr;
  if (ri) levels |= MsrRi;
  if (dcd) levels |= MsrDcd;
  const uint8_t old = msr_ & 0xF0;
  const uint8_t changed = old ^ levels;
  uint8_t deltas = msr_ & 0x0F;
  if ((changed & MsrCts) != 0) deltas |= MsrDcts;
  if ((changed & MsrDsr) != 0) deltas |= MsrDdsr;
  if ((changed & MsrDcd) != 0) deltas |= MsrDdcd;
  if ((old & MsrRi) != 0 && !ri) deltas |= MsrTeri;  // only the trailing edge
  msr_ = static_cast<uint8_t>(levels | deltas);
  if (changed != 0) Update();
}

int64_t UartDevice::CharacterMicros() const {
  const int64_t bits = 1 + 5 + (lcr_ & 0x03) + ((lcr_ & 0x08) != 0 ? 1 : 0) + ((lcr_ & 0x04) != 0 ? 2 : 1);
  const int64_t divisor = divisor_ == 0 ? 65536 : divisor_;
  return bits * divisor * ClocksPerBit * 1000000 / UartClockHz;
}

void UartDevice::Advance(int64_t nowMicros) {
  now_ = nowMicros;
  if (UsesFifo() && rxCount_ > 0 && !timeoutPending_ &&
      nowMicros - lastRxActivity_ >= TimeoutCharacters * CharacterMicros()) {
    timeoutPending_ = true;
    Update();
  }
  RetryTransmit();
}

void UartDevice::MoveToShifter() {
  while (thrFull_ && !tsrFull_) {
    tsr_ = thr_;
    thrFull_ = false;
    tsrFull_ = true;
    threPending_ = true;
    if (side_ == nullptr || side_->TakeTransmitted(tsr_)) tsrFull_ = false;
  }
}

void UartDevice::RetryTransmit() {
  if (!tsrFull_) return;
  if (side_ != nullptr && !side_->TakeTransmitted(tsr_)) return;
  tsrFull_ = false;
  MoveToShifter();
  Update();
}

void UartDevice::WriteData(uint8_t value) {
  // A write into a full holding register replaces the waiting character.
  thr_ = value;
  thrFull_ = true;
  threPending_ = false;
  MoveToShifter();
  Update();
}

void UartDevice::Write(uint16_t offset, uint8_t value) {
  const bool dlab = (lcr_ & LcrDlab) != 0;
  switch (static_cast<Reg>(offset & 7)) {
    case Reg::Data:
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
        if (side_ != nullptr) side_->LineSettingsChanged(divisor_, lcr_);
      } else {
        WriteData(value);
      }
      return;
    case Reg::IntEnable:
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
        if (side_ != nullptr) side_->LineSettingsChanged(divisor_, lcr_);
        return;
      } else {
        const uint8_t old = ier_;
        ier_ = value & 0x0F;
        // Enabling the transmit interrupt with the holding register empty
        // raises it at once: the re-arm idiom of interrupt handlers and the
        // start of every transmit chain depend on it.
        if ((ier_ & IerThre) != 0 && (old & IerThre) == 0 && !thrFull_) threPending_ = true;
        Update();
      }
      return;
    case Reg::IntId:
      if (chip_ == UartChip::Uart8250B || chip_ == UartChip::Uart16450) return;
      {
        const bool enable = (value & FcrEnable) != 0;
        if (enable != fifoOn_) ClearRx();
        fifoOn_ = enable;
        if (enable) {
          if ((value & FcrClearRx) != 0) ClearRx();
          fcrTrigger_ = value & 0xC0;
        }
        Update();
      }
      return;
    case Reg::LineControl: {
      const bool breakWas = (lcr_ & LcrBreak) != 0;
      lcr_ = value;
      if (side_ != nullptr) {
        if (breakWas != ((value & LcrBreak) != 0)) side_->BreakChanged(!breakWas);
        if ((value & LcrDlab) == 0) side_->LineSettingsChanged(divisor_, lcr_);
      }
      return;
    }
    case Reg::ModemControl:
      mcr_ = value & 0x1F;
      if (side_ != nullptr) side_->ModemControlChanged(mcr_);
      Update();
      return;
    case Reg::Scratch: scr_ = value; return;
    default: return;  // LSR and MSR writes are factory test modes
  }
}

}  // namespace platform
