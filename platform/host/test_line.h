// The in-process line a test (or a benchmark) drives: the far end of the
// cable, with no host descriptor behind it. What the UART sends is kept;
// what the peer sends is queued and fed as the receiver has room, at most a
// burst per pump when asked; the modem inputs are set by hand, and a peer
// may obey XON/XOFF or RTS the way a well-behaved one does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/host/serial_line.h"

namespace platform {

// The in-process line a test drives: the far end of the cable.
class TestLine : public SerialLine {
 public:
  // The peer sends: queued and fed as the receiver has room.
  void Send(const uint8_t* bytes, std::size_t count);
  void Send(std::string_view bytes);
  // A character straight into the receiver, with LSR error bits (parity
  // 0x04, framing 0x08, break 0x10); overruns when the receiver is full.
  void InjectNow(uint8_t byte, uint8_t errors = 0);
  std::size_t Pending() const { return queue_.size() - queueRead_; }

  void SetCts(bool on);
  void SetDsr(bool on);
  void SetDcd(bool on);
  void SetRi(bool on);
  // While held, the line takes no characters: the transmitter stays busy.
  void HoldTransmitter(bool held);

  // What the UART sent, and its output lines.
  const std::vector<uint8_t>& Sent() const { return sent_; }
  void ClearSent() { sent_.clear(); }
  bool Dtr() const { return (mcr_ & uart::McrDtr) != 0; }
  bool Rts() const { return (mcr_ & uart::McrRts) != 0; }
  uint8_t Mcr() const { return mcr_; }
  bool BreakOn() const { return break_; }
  int BreakCount() const { return breaks_; }

  // A well-behaved peer: stops sending on XOFF (resumes on XON) and/or while
  // the UART's RTS is low.
  void PeerObeysXoff(bool on, uint8_t xon = 0x11, uint8_t xoff = 0x13);
  void PeerObeysRts(bool on) { obeyRts_ = on; }
  bool PeerStopped() const;
  // At most this many characters per pump (0: no limit).
  void SetBurstLimit(int limit) { burstLimit_ = limit; }

  bool TakeTransmitted(uint8_t byte) override;
  void ReceiverReady() override;
  void ModemControlChanged(uint8_t mcr) override { mcr_ = mcr; }
  void BreakChanged(bool on) override;
  void Pump() override;

 private:
  void Deliver();
  void Inputs();

  std::vector<uint8_t> queue_;
  std::size_t queueRead_ = 0;
  std::vector<uint8_t> sent_;
  bool cts_ = false, dsr_ = false, dcd_ = false, ri_ = false;
  bool held_ = false;
  uint8_t mcr_ = 0;
  bool break_ = false;
  int breaks_ = 0;
  bool obeyXoff_ = false, obeyRts_ = false, xoffSeen_ = false;
  uint8_t xon_ = 0x11, xoff_ = 0x13;
  int burstLimit_ = 0;
  int burstLeft_ = 0;
};

}  // namespace platform
