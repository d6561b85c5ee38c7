// What is attached behind each emulated UART: the lines of the serial ports
// (TACKON_COM<n>).
//
// A line sits on the UART's line side: it takes transmitted characters,
// feeds received ones when the receiver has room, and drives CTS, DSR, RI
// and DCD. Lines are HostEdges, pumped at the machine's waits; sockets,
// telnet and terminals stay here, never inside the device model. The
// in-process line for tests is in test_line.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/line_spec.h"
#include "platform/host/line_transport.h"
#include "platform/host/telnet.h"
#include "platform/host/utf8_codec.h"
#include "platform/pc/uart_device.h"
#include "platform/pc/wait.h"

namespace platform {

class SerialLine : public UartLineSide, public HostEdge {
 public:
  // The machine attaches the line to its UART (and detaches it with null).
  virtual void Attach(UartDevice* uart);
  UartDevice* uart() const { return uart_; }

  int Fd() const override { return -1; }
  short PollEvents() const override { return 0; }
  void Pump() override;

  // At the end of the program: passes everything the UART has sent on to
  // the host, waiting at most until the deadline (HostMonotonicMicros) for
  // a slow connection. Lines without a host side have nothing to pass on.
  virtual void FlushToHost(int64_t deadlineMicros) { (void)deadlineMicros; }

 protected:
  UartDevice* uart_ = nullptr;
};

// Nothing attached: carrier low, bytes sent go nowhere.
class NullLine : public SerialLine {
 public:
  bool TakeTransmitted(uint8_t) override { return true; }
};

// A byte stream to a peer on the host, over one of the transports: the
// bytes buffered both ways within HostBufferLimit (beyond it the line
// pushes back: the transmitter stays busy, the host is not read further),
// moved to and from the host only at the machine's pumps, never inside a
// register write, at most HostBurst characters into the receiver per pump,
// and telnet and UTF-8 when the setting asks for them. The line comes up
// when the port is first opened (a listening line then waits for its caller);
// CTS, DSR and DCD follow the transport (DCD drops when the peer goes away).
// A transport that stays down leaves a line that behaves as a null line,
// and the sysop is told which port, with what setting, and why.
class HostLine : public SerialLine {
 public:
  // A host read brings at most this many characters into the receiver per
  // pump: a reader that empties its buffer between waits keeps up, and the
  // receive buffers the door uses (1000 bytes and more) cannot be overrun
  // by one host read. A real line at 115200 bps brings about 12 per
  // millisecond.
  static constexpr int HostBurst = 512;
  // Bytes held on the host side in each direction before the line pushes
  // back. A door's output buffer (1000 bytes): while the line holds its
  // fill the door's characters queue in that buffer, and the pump that
  // passes the fill on lets the interrupt handler send the whole queue in
  // one go, instead of the transmit chain being started over for every
  // character the door writes. No more than that buffer: room the queue
  // leaves over in the line would be filled a character, and a chain, at
  // a time.
  static constexpr std::size_t HostBufferLimit = 1000;

  // The port ("COM1") and the setting ("TACKON_COM1=connect:127.0.0.1:2323")
  // name the line in the sysop's diagnostics; a line without names says
  // nothing.
  HostLine(std::unique_ptr<LineTransport> transport, bool telnet, bool utf8, std::string port, std::string setting);
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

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

  bool Connected() const { return transport_->Connected(); }

 private:
  void Open();
  void Disconnect();
  void ReadHost();
  void FlushHost();
  void Deliver();
  void UpdateModemInputs();
  // The bytes between the host and the UART: where the line's own coding
  // is taken off what arrives and put on what leaves. Telnet is the outer
  // layer, framing the stream; UTF-8 codes the characters inside it, so a
  // telnet command may fall between the bytes of one character and a
  // doubled 0xFF is data to the UTF-8 decoder.
  void FromHost(const uint8_t* bytes, std::size_t count);
  // Out of line: a plain line's every byte takes TakeTransmitted's short
  // path, which must not pay for the encoders' registers.
  [[gnu::noinline]] void ToHost(uint8_t byte);
  void ToWire(uint8_t byte);

  std::unique_ptr<LineTransport> transport_;
  std::string portName_;
  std::string settingName_;
  bool telnet_ = false;
  bool utf8_ = false;
  bool opened_ = false;
  TelnetDecoder telnetDecoder_;
  Utf8Encoder utf8Encoder_;
  Utf8Decoder utf8Decoder_;
  std::vector<uint8_t> decoded_;  // telnet's data on its way to the UTF-8 decoder
  std::vector<uint8_t> rx_;       // decoded bytes waiting for the receiver
  std::size_t rxRead_ = 0;
  std::vector<uint8_t> tx_;  // encoded bytes waiting for the host
  std::size_t txWritten_ = 0;
  int burstLeft_ = 0;
};

// The line a setting asks for: a HostLine over its transport (with the
// names its diagnostics use), or a null line for null (and none, which the
// machine leaves without a UART).
std::unique_ptr<SerialLine> MakeHostLine(const LineSpec& spec, std::string port = {}, std::string setting = {});

}  // namespace platform
