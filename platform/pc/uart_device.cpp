// The 8250-family UART model. See uart_device.h for what is modelled.
#include "platform/pc/uart_device.h"

namespace platform {

using namespace uart;

namespace {
// The 16550A reports a character timeout after four character times.
constexpr int64_t TimeoutCharacters = 4;
// An 8250B has no scratch register: the bus floats there.
constexpr uint8_t MissingScratch = 0xFF;
}  // namespace

InterruptId IdentifyInterrupt(const UartConditions& p, uint8_t ier) {
  if (p.lineStatus && (ier & IerLineStatus) != 0) return InterruptId::LineStatus;
  if (p.receivedData && (ier & IerReceived) != 0) return InterruptId::ReceivedData;
  if (p.charTimeout && (ier & IerReceived) != 0) return InterruptId::CharacterTimeout;
  if (p.transmitEmpty && (ier & IerTransmit) != 0) return InterruptId::TransmitEmpty;
  if (p.modemStatus && (ier & IerModemStatus) != 0) return InterruptId::ModemStatus;
  return InterruptId::NonePending;
}

UartDevice::UartDevice(UartChip chip) : chip_(chip) { Reset(); }

void UartDevice::Reset() {
  divisor_ = 0;
  ier_ = 0;
  lcr_ = 0;
  SetModemControl(0);
  scr_ = 0;
  msr_ = static_cast<uint8_t>(msr_ & MsrLineBits);  // the inputs keep their levels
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

void UartDevice::SetInterruptOutput(LineOutputFn output, void* context) {
  output_ = output;
  outputContext_ = context;
  // The new output hears the level at once, whatever the old one heard.
  Report(InterruptLevel());
}

void UartDevice::SetOut2Output(LineOutputFn output, void* context) {
  out2Output_ = output;
  out2Context_ = context;
  if (out2Output_ != nullptr) out2Output_(out2Context_, Out2());
}

void UartDevice::SetModemControl(uint8_t mcr) {
  const bool out2Was = Out2();
  mcr_ = mcr;
  if (Out2() != out2Was && out2Output_ != nullptr) out2Output_(out2Context_, Out2());
}

int UartDevice::Trigger() const { return TriggerLevel(fcrTrigger_); }

UartConditions UartDevice::Conditions() const {
  UartConditions c;
  c.lineStatus = lsrErrors_ != 0;
  c.receivedData = UsesFifo() ? rxCount_ >= Trigger() : rxCount_ > 0;
  c.charTimeout = UsesFifo() && timeoutPending_ && rxCount_ > 0;
  c.transmitEmpty = threPending_;
  c.modemStatus = (msr_ & MsrDeltaBits) != 0;
  return c;
}

uint8_t UartDevice::FifoBits() const {
  if (!fifoOn_) return 0;
  return chip_ == UartChip::Uart16550A ? IirFifoOn : IirFifoUnusable;
}

uint8_t UartDevice::IirValue() const {
  return static_cast<uint8_t>(uart::IirValue(IdentifyInterrupt(Conditions(), ier_)) | FifoBits());
}

uint8_t UartDevice::LsrValue() const {
  uint8_t lsr = lsrErrors_;
  if (rxCount_ > 0) lsr |= LsrDataReady;
  if (!thrFull_) lsr |= LsrThrEmpty;
  if (!thrFull_ && !tsrFull_) lsr |= LsrTxEmpty;
  return lsr;
}

bool UartDevice::InterruptLevel() const {
  // The IIR reports an interrupt exactly when one of the conditions is
  // pending with its enable bit set; this is that test without picking the
  // one it would report. The UART fuzz target holds the output to the IIR
  // after every step, which holds this short cut to IdentifyInterrupt.
  uint8_t pending = threPending_ ? IerTransmit : 0;
  if (OnlySending()) return (pending & ier_) != 0;
  if (lsrErrors_ != 0) pending |= IerLineStatus;
  if (rxCount_ > 0 && (!UsesFifo() || rxCount_ >= Trigger() || timeoutPending_)) pending |= IerReceived;
  if ((msr_ & MsrDeltaBits) != 0) pending |= IerModemStatus;
  return (pending & ier_) != 0;
}

void UartDevice::Update() {
  const bool level = InterruptLevel();
  if (level != interrupt_) Report(level);
}

void UartDevice::Report(bool level) {
  interrupt_ = level;
  if (output_ != nullptr) output_(outputContext_, level);
}

uint8_t UartDevice::Peek(uint16_t offset) const {
  const bool dlab = (lcr_ & LcrDlab) != 0;
  switch (static_cast<Reg>(offset % RegisterCount)) {
    case Reg::Data:
      if (dlab) return static_cast<uint8_t>(divisor_ & 0xFF);
      return rx_[static_cast<std::size_t>(rxHead_)].data;
    case Reg::IntEnable: return dlab ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
    case Reg::IntId: return IirValue();
    case Reg::LineControl: return lcr_;
    case Reg::ModemControl: return mcr_;
    case Reg::LineStatus: return LsrValue();
    case Reg::ModemStatus: return msr_;
    case Reg::Scratch: return chip_ == UartChip::Uart8250B ? MissingScratch : scr_;
  }
  return 0xFF;
}

uint8_t UartDevice::Read(uint16_t offset) {
  // The two registers a sending driver reads for every character, with
  // nothing pending but the transmitter: the IIR read acknowledges (or
  // finds nothing) and the LSR read clears nothing. Everything else is
  // ReadRegister's, out of line, so that this stays a few loads.
  //
  // Whatever this answers must be what Peek, the plain answer, gives for
  // the register just before: the UART fuzz target requires it of every
  // read, the transcripts check it at every read row, and the transcript
  // row "the line holds the transmitter: LSR shows holding-register empty,
  // not transmitter empty" pins the LSR's short cut in the state where a
  // wrong TEMT would let a break or the end of output cut off a character.
  if (OnlySending()) {
    const auto reg = static_cast<Reg>(offset % RegisterCount);
    if (reg == Reg::LineStatus) {
      return static_cast<uint8_t>(thrFull_ ? 0 : (tsrFull_ ? LsrThrEmpty : LsrThrEmpty | LsrTxEmpty));
    }
    if (reg == Reg::IntId) {
      if (!threPending_ || (ier_ & IerTransmit) == 0) {
        return static_cast<uint8_t>(uart::IirValue(InterruptId::NonePending) | FifoBits());
      }
      // Acknowledged: with nothing else pending, the output falls.
      threPending_ = false;
      if (interrupt_) Report(false);
      return static_cast<uint8_t>(uart::IirValue(InterruptId::TransmitEmpty) | FifoBits());
    }
  }
  return ReadRegister(offset);
}

uint8_t UartDevice::ReadRegister(uint16_t offset) {
  const auto reg = static_cast<Reg>(offset % RegisterCount);
  switch (reg) {
    case Reg::Data:
      if ((lcr_ & LcrDlab) == 0) return ReadData();
      break;
    case Reg::IntId: {
      // Reading the IIR acknowledges a THRE interrupt it reports.
      const uint8_t iir = IirValue();
      if (IdOf(iir) == InterruptId::TransmitEmpty) {
        threPending_ = false;
        Update();
      }
      return iir;
    }
    case Reg::LineStatus: {
      const uint8_t lsr = LsrValue();
      if (lsrErrors_ != 0) {
        lsrErrors_ = 0;
        Update();
      }
      return lsr;
    }
    case Reg::ModemStatus: {
      const uint8_t msr = msr_;
      if ((msr_ & MsrDeltaBits) != 0) {
        msr_ = static_cast<uint8_t>(msr_ & MsrLineBits);
        Update();
      }
      return msr;
    }
    default: break;
  }
  return Peek(offset);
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
  errors &= LsrCharacterErrors;
  lastRxActivity_ = now_;
  timeoutPending_ = false;
  if (rxCount_ >= Capacity()) {
    // The character overwrites nothing in FIFO mode and the holding register
    // otherwise; either way one is lost and overrun is flagged.
    lsrErrors_ |= LsrOverrun;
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
  const uint8_t old = msr_ & MsrLineBits;
  const uint8_t changed = old ^ levels;
  uint8_t deltas = msr_ & MsrDeltaBits;
  if ((changed & MsrCts) != 0) deltas |= MsrDeltaCts;
  if ((changed & MsrDsr) != 0) deltas |= MsrDeltaDsr;
  if ((changed & MsrDcd) != 0) deltas |= MsrDeltaDcd;
  if ((old & MsrRi) != 0 && !ri) deltas |= MsrTrailingRi;  // only the trailing edge
  msr_ = static_cast<uint8_t>(levels | deltas);
  if (changed != 0) Update();
}

int64_t UartDevice::CharacterMicros() const {
  const int64_t bits = CharacterBits(lcr_);
  // A divisor of 0 counts 65536 clocks, the longest the chip can.
  const int64_t divisor = divisor_ == 0 ? 65536 : divisor_;
  return bits * divisor * ClocksPerBit * 1000000 / ClockHz;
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

inline void UartDevice::WriteData(uint8_t value) {
  thr_ = value;
  if (tsrFull_) {
    // The shift register still holds a character its line has not taken:
    // this one waits in the holding register, replacing one waiting there.
    thrFull_ = true;
    threPending_ = false;
    Update();
    return;
  }
  // Through the holding register into the shift register at once, and on
  // to the line if it takes it: the holding register is empty again.
  tsr_ = value;
  threPending_ = true;
  if (side_ != nullptr && !side_->TakeTransmitted(value)) tsrFull_ = true;
  // Only the transmitter's condition changed, and it can only have come up.
  // The output must stay what the IIR says (the UART fuzz target checks it
  // after every step, the transcripts at every Irq row).
  if ((ier_ & IerTransmit) != 0 && !interrupt_) Report(true);
}

void UartDevice::Write(uint16_t offset, uint8_t value) {
  // The driver's every character, and the transmit chain's write of the
  // enables it already has, first and without the switch; everything else
  // is WriteRegister's, out of line.
  if ((lcr_ & LcrDlab) == 0) {
    if (offset == static_cast<uint16_t>(Reg::Data)) {
      WriteData(value);
      return;
    }
    // The same enables again change nothing (the driver's re-arm after
    // every interrupt writes its enables back).
    if (offset == static_cast<uint16_t>(Reg::IntEnable) && (value & IerBits) == ier_) return;
  }
  WriteRegister(offset, value);
}

void UartDevice::WriteRegister(uint16_t offset, uint8_t value) {
  const bool dlab = (lcr_ & LcrDlab) != 0;
  switch (static_cast<Reg>(offset % RegisterCount)) {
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
        // Write turns the same enables away (they would change nothing).
        const uint8_t old = ier_;
        ier_ = value & IerBits;
        // Enabling the transmit interrupt with the holding register empty
        // raises it at once: the re-arm idiom of interrupt handlers and the
        // start of every transmit chain depend on it.
        if ((ier_ & IerTransmit) != 0 && (old & IerTransmit) == 0 && !thrFull_) threPending_ = true;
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
          if ((value & FcrClearReceive) != 0) ClearRx();
          fcrTrigger_ = value & FcrTriggerBits;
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
      // No condition of the interrupt depends on the MCR (loopback is not
      // modelled): only the output lines change.
      SetModemControl(value & McrBits);
      if (side_ != nullptr) side_->ModemControlChanged(mcr_);
      return;
    case Reg::Scratch: scr_ = value; return;
    default: return;  // LSR and MSR writes are factory test modes
  }
}

}  // namespace platform
