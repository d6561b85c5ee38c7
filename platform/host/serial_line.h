// What is attached behind each emulated UART: the host edges of the serial
// ports (TACKON_COM<n>) and an in-process line for tests.
//
// A line sits on the UART's line side: it takes transmitted characters,
// feeds received ones when the receiver has room, and drives CTS, DSR, RI
// and DCD. Host lines are HostEdges, pumped at the machine's waits; sockets,
// telnet and terminals stay here, never inside the device model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/telnet.h"
#include "platform/pc/uart_device.h"
#include "platform/pc/wait.h"

namespace platform {

// ---- the TACKON_COM<n> value ------------------------------------------------

enum class LineKind : uint8_t { Null, None, Connect, Listen, Fd, Stdio, Tty };

struct LineSpec {
  LineKind kind = LineKind::Null;
  std::string host;  // connect:, listen:
  int port = 0;      // connect:, listen:
  int fd = -1;       // fd:
  std::string path;  // tty:
  bool telnet = false;
  UartChip chip = UartChip::Uart16550A;
  uint16_t base = 0;  // 0: the port's standard place
  uint8_t irq = 0;    // 0: the port's standard IRQ
  bool valid = true;  // false when the value could not be read (taken as null)
};

LineSpec ParseLineSpec(std::string_view text);

// ---- lines --------------------------------------------------------------------

class SerialLine : public UartLineSide, public HostEdge {
 public:
  // The machine attaches the line to its UART (and detaches it with null).
  virtual void Attach(UartDevice* uart);
  UartDevice* uart() const { return uart_; }

  int Fd() const override { return -1; }
  short PollEvents() const override { return 0; }
  void Pump() override;

  // At the end of the program: passes everything the UART has sent on to
  // the host, waiting at most until the deadline (microseconds of the host's
  // monotonic clock) for a slow connection. Lines without a host side have
  // nothing to pass on.
  virtual void FlushToHost(int64_t deadlineMicros) { (void)deadlineMicros; }

 protected:
  UartDevice* uart_ = nullptr;
};

// Nothing attached: carrier low, bytes sent go nowhere.
class NullLine : public SerialLine {
 public:
  bool TakeTransmitted(uint8_t) override { return true; }
};

// A byte stream on host descriptors: a TCP connection (made or accepted),
// an inherited descriptor, standard input and output, or a serial device.
// CTS, DSR and DCD are high while connected (a serial device reports its
// own); DCD drops when the peer goes away. A line that cannot be reached
// stays down and behaves as a null line: a connection refused or not taken
// within five seconds, a tty: path that is not a terminal device.
class HostStreamLine : public SerialLine {
 public:
  explicit HostStreamLine(const LineSpec& spec);
  ~HostStreamLine() override;
  HostStreamLine(const HostStreamLine&) = delete;
  HostStreamLine& operator=(const HostStreamLine&) = delete;

  void Attach(UartDevice* uart) override;
  int Fd() const override;
  short PollEvents() const override;
  void Pump() override;

  bool TakeTransmitted(uint8_t byte) override;
  void ReceiverReady() override;
  void ModemControlChanged(uint8_t mcr) override;
  void LineSettingsChanged(uint16_t divisor, uint8_t lcr) override;
  void BreakChanged(bool on) override;
  void FlushToHost(int64_t deadlineMicros) override;

  bool Connected() const { return inFd_ >= 0; }

 private:
  void Open();
  void Disconnect();
  void ReadHost();
  void FlushHost();
  void Deliver();
  void UpdateModemInputs();

  LineSpec spec_;
  bool opened_ = false;
  int listenFd_ = -1;
  int inFd_ = -1;
  int outFd_ = -1;
  bool ownsFds_ = false;
  TelnetDecoder telnet_;
  std::vector<uint8_t> rx_;  // decoded bytes waiting for the receiver
  std::size_t rxRead_ = 0;
  std::vector<uint8_t> tx_;  // encoded bytes waiting for the host
  std::size_t txWritten_ = 0;
  int burstLeft_ = 0;
};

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

std::unique_ptr<SerialLine> MakeHostLine(const LineSpec& spec);

}  // namespace platform
