// The lines behind the emulated serial ports: the null line and the one
// buffered line over every host transport.
#include "platform/host/serial_line.h"

#include <algorithm>
#include <poll.h>

#include "platform/dos/diagnostics.h"
#include "platform/pc/clock.h"
#include "platform/pc/uart_registers.h"

namespace platform {

// ---- SerialLine ---------------------------------------------------------------

void SerialLine::Attach(UartDevice* uart) {
  uart_ = uart;
  if (uart_ != nullptr) uart_->SetModemInputs(false, false, false, false);
}

void SerialLine::Pump() {
  if (uart_ != nullptr) uart_->Advance(CurrentClock().MonotonicMicros());
}

// ---- HostLine -------------------------------------------------------------------

HostLine::HostLine(std::unique_ptr<LineTransport> transport, bool telnet, bool utf8, std::string port,
                   std::string setting)
    : transport_(std::move(transport)),
      portName_(std::move(port)),
      settingName_(std::move(setting)),
      telnet_(telnet),
      utf8_(utf8) {
  rx_.reserve(HostBufferLimit * 2);
  tx_.reserve(HostBufferLimit * 2 + 2);
}

void HostLine::Attach(UartDevice* uart) {
  SerialLine::Attach(uart);
  UpdateModemInputs();
}

void HostLine::Open() {
  opened_ = true;
  transport_->Open();
  if (!transport_->Failure().empty() && !portName_.empty()) {
    Diagnose({portName_, ": ", settingName_, ": ", transport_->Failure(), "; ", portName_,
              " has no caller, as a null line"});
  }
  // A device with line settings of its own takes the UART's as they are now.
  if (transport_->Connected() && uart_ != nullptr) {
    transport_->SetLineSettings(uart_->Divisor(), uart_->LineControl());
    transport_->SetModemOutputs(uart_->ModemControl());
  }
  UpdateModemInputs();
}

void HostLine::Disconnect() {
  if (!transport_->Connected()) return;
  transport_->Disconnect();
  // What the peer sent before it went stays to be received, a character
  // it cut short as the "?" of any malformed one.
  if (utf8_) utf8Decoder_.Finish(rx_);
  tx_.clear();
  txWritten_ = 0;
  telnetDecoder_.Reset();
  utf8Encoder_.Reset();
  UpdateModemInputs();
}

void HostLine::UpdateModemInputs() {
  if (uart_ == nullptr) return;
  const ModemInputs in = transport_->Inputs();
  uart_->SetModemInputs(in.cts, in.dsr, in.ri, in.dcd);
}

int HostLine::Fd() const { return transport_->WatchFd(); }

short HostLine::PollEvents() const {
  if (!transport_->Connected()) return transport_->WatchFd() >= 0 ? POLLIN : 0;
  short events = 0;
  if (rx_.size() - rxRead_ < HostBufferLimit) events |= POLLIN;
  if (txWritten_ < tx_.size() && transport_->OneDescriptor()) events |= POLLOUT;
  return events;
}

void HostLine::FromHost(const uint8_t* bytes, std::size_t count) {
  if (utf8_) {
    if (telnet_) {
      decoded_.clear();
      telnetDecoder_.Feed(bytes, count, decoded_, tx_);
      bytes = decoded_.data();
      count = decoded_.size();
    }
    utf8Decoder_.Feed(bytes, count, rx_);
  } else if (telnet_) {
    telnetDecoder_.Feed(bytes, count, rx_, tx_);
  } else {
    rx_.insert(rx_.end(), bytes, bytes + count);
  }
}

void HostLine::ToWire(uint8_t byte) {
  if (telnet_) {
    TelnetEncode(byte, tx_);
  } else {
    tx_.push_back(byte);
  }
}

void HostLine::ToHost(uint8_t byte) {
  if (!utf8_) {
    ToWire(byte);
    return;
  }
  Utf8Encoder::Encoded encoded;
  const std::size_t count = utf8Encoder_.Encode(byte, encoded);
  for (std::size_t i = 0; i < count; ++i) ToWire(encoded[i]);
}

void HostLine::ReadHost() {
  if (!transport_->Connected() || rx_.size() - rxRead_ >= HostBufferLimit) return;
  uint8_t buffer[HostBufferLimit];
  const long got = transport_->Read(buffer, sizeof buffer);
  if (got < 0) {
    Disconnect();
    return;
  }
  if (got == 0) return;
  // Drop what the receiver has taken, so the buffer stays within its bound.
  rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(rxRead_));
  rxRead_ = 0;
  FromHost(buffer, static_cast<std::size_t>(got));
}

void HostLine::FlushHost() {
  // What an earlier, partial write took is dropped first.
  tx_.erase(tx_.begin(), tx_.begin() + static_cast<std::ptrdiff_t>(txWritten_));
  txWritten_ = 0;
  while (transport_->Connected() && txWritten_ < tx_.size()) {
    const long put = transport_->Write(tx_.data() + txWritten_, tx_.size() - txWritten_);
    if (put < 0) {
      Disconnect();
      return;
    }
    if (put == 0) return;  // no room now: the rest waits for the next pump
    txWritten_ += static_cast<std::size_t>(put);
  }
  tx_.erase(tx_.begin(), tx_.begin() + static_cast<std::ptrdiff_t>(txWritten_));
  txWritten_ = 0;
}

void HostLine::FlushToHost(int64_t deadlineMicros) {
  for (;;) {
    // A character the line refused while its host buffer was full is still
    // in the UART's shift register; it is offered again as room appears.
    if (uart_ != nullptr) uart_->RetryTransmit();
    FlushHost();
    if (!transport_->Connected() || txWritten_ == tx_.size()) return;
    const int64_t left = deadlineMicros - HostMonotonicMicros();
    if (left <= 0) return;
    if (!transport_->WaitForRoom(std::min<int64_t>(left / 1000 + 1, 1000))) return;
  }
}

void HostLine::Deliver() {
  if (uart_ == nullptr) return;
  while (burstLeft_ > 0 && rxRead_ < rx_.size() && uart_->CanReceive()) {
    --burstLeft_;
    uart_->Receive(rx_[rxRead_++]);
  }
}

void HostLine::Pump() {
  // Room on the host side first, so that a character the transmitter holds
  // because the line was full is taken at once.
  if (opened_ && transport_->Connected()) FlushHost();
  SerialLine::Pump();
  if (!opened_) return;
  if (!transport_->Connected() && transport_->TakeCaller()) UpdateModemInputs();
  burstLeft_ = HostBurst;
  if (!transport_->Connected()) {
    Deliver();
    return;
  }
  // Replies the line makes to what it reads (telnet's) go out at once. What
  // the transmitter handed over as the first flush made room goes with the
  // next pump, together with the rest of the queue the interrupt handler
  // now sends behind it: flushed here it would go alone, a system call for
  // a character or two.
  const std::size_t pending = tx_.size();
  ReadHost();
  Deliver();
  if (tx_.size() != pending) FlushHost();
  if (transport_->ReportsModemLines()) UpdateModemInputs();
}

bool HostLine::TakeTransmitted(uint8_t byte) {
  if (!transport_->Connected()) return true;  // nobody there: the character goes nowhere
  if (tx_.size() - txWritten_ >= HostBufferLimit) return false;
  if (!telnet_ && !utf8_ && tx_.size() != tx_.capacity()) {
    // A plain line, nearly every byte a door sends: the byte as it is, in
    // room the buffer has (it is reserved beyond the limit), so that this
    // path needs no growth and stays a few instructions.
    tx_.push_back(byte);
  } else {
    ToHost(byte);
  }
  return true;
}

void HostLine::ReceiverReady() { Deliver(); }

void HostLine::ModemControlChanged(uint8_t mcr) {
  // The line comes up when the port is first opened (the driver switches
  // OUT2 on to take its interrupt).
  if (!opened_ && (mcr & uart::McrOut2) != 0) Open();
  if (transport_->Connected()) transport_->SetModemOutputs(mcr);
}

void HostLine::LineSettingsChanged(uint16_t divisor, uint8_t lcr) {
  if (transport_->Connected()) transport_->SetLineSettings(divisor, lcr);
}

void HostLine::BreakChanged(bool on) {
  if (on && transport_->Connected()) transport_->SendBreak();
}

std::unique_ptr<SerialLine> MakeHostLine(const LineSpec& spec, std::string port, std::string setting) {
  if (std::unique_ptr<LineTransport> transport = MakeLineTransport(spec)) {
    return std::make_unique<HostLine>(std::move(transport), spec.telnet, spec.utf8, std::move(port),
                                      std::move(setting));
  }
  return std::make_unique<NullLine>();
}

}  // namespace platform
