// The in-process line: a queue toward the receiver and a record of what
// was sent.
#include "platform/host/test_line.h"

namespace platform {

void TestLine::Send(const uint8_t* bytes, std::size_t count) {
  // Storage is reclaimed only once everything queued has been delivered; until then new bytes are
  // appended behind the read index.
  if (queueRead_ == queue_.size()) {
    queue_.clear();
    queueRead_ = 0;
  }
  queue_.insert(queue_.end(), bytes, bytes + count);
  // A send opens a fresh burst just as a pump does: with a limit of 2, five bytes go 2 now, then 2
  // and 1 at the next pumps, given room.
  burstLeft_ = burstLimit_;
  Deliver();
}

void TestLine::Send(std::string_view bytes) { Send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }

// Bypasses the queue, the burst limit and the peer's flow control, so it overtakes bytes still
// pending.
void TestLine::InjectNow(uint8_t byte, uint8_t errors) {
  if (uart_ != nullptr) uart_->Receive(byte, errors);
}

bool TestLine::PeerStopped() const { return (obeyXoff_ && xoffSeen_) || (obeyRts_ && !Rts()); }

void TestLine::Deliver() {
  if (uart_ == nullptr) return;
  while (queueRead_ < queue_.size() && uart_->CanReceive() && !PeerStopped()) {
    if (burstLimit_ > 0) {
      if (burstLeft_ <= 0) return;
      --burstLeft_;
    }
    // The index advances before Receive runs, so a nested ReceiverReady would continue with the
    // next byte.
    uart_->Receive(queue_[queueRead_++]);
  }
}

void TestLine::ReceiverReady() { Deliver(); }

void TestLine::Pump() {
  SerialLine::Pump();
  burstLeft_ = burstLimit_;
  Deliver();
}

void TestLine::Inputs() {
  if (uart_ != nullptr) uart_->SetModemInputs(cts_, dsr_, ri_, dcd_);
}
void TestLine::SetCts(bool on) {
  cts_ = on;
  Inputs();
}
void TestLine::SetDsr(bool on) {
  dsr_ = on;
  Inputs();
}
void TestLine::SetDcd(bool on) {
  dcd_ = on;
  Inputs();
}
void TestLine::SetRi(bool on) {
  ri_ = on;
  Inputs();
}

void TestLine::HoldTransmitter(bool held) {
  held_ = held;
  // Offers again the character refused while the line was held.
  if (!held && uart_ != nullptr) uart_->RetryTransmit();
}

void TestLine::PeerObeysXoff(bool on, uint8_t xon, uint8_t xoff) {
  obeyXoff_ = on;
  xon_ = xon;
  xoff_ = xoff;
  // Changing the setting forgets an earlier XOFF, so the peer starts out unstopped.
  xoffSeen_ = false;
}

bool TestLine::TakeTransmitted(uint8_t byte) {
  // A refused byte is neither recorded nor checked for XON or XOFF.
  if (held_) return false;
  sent_.push_back(byte);
  // The peer's reaction is taken at the next pump, as a real peer's comes a
  // little later than the character.
  if (obeyXoff_ && byte == xoff_) xoffSeen_ = true;
  if (obeyXoff_ && byte == xon_) xoffSeen_ = false;
  return true;
}

void TestLine::BreakChanged(bool on) {
  break_ = on;
  if (on) ++breaks_;
}

}  // namespace platform
