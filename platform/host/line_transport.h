// How a host line reaches its peer: one transport per kind of line behind a
// serial port (a TCP connection made or taken, an inherited descriptor,
// standard input and output, a serial device). A transport brings its
// connection up, moves bytes on it without blocking, and says what the
// modem lines are; buffering, telnet, bursts and back-pressure are the
// line's (HostLine), the same over every transport.
//
// A transport that cannot come up (a refused connection, a descriptor that
// is not open, a path that is no terminal) stays down and says why: the
// line then behaves as a null line and the run goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/host/line_spec.h"

namespace platform {

// What the UART's modem inputs see.
struct ModemInputs {
  bool cts = false, dsr = false, ri = false, dcd = false;
};

class LineTransport {
 public:
  LineTransport() = default;
  virtual ~LineTransport();
  LineTransport(const LineTransport&) = delete;
  LineTransport& operator=(const LineTransport&) = delete;

  // At the first open of the port (the driver switching OUT2 on): connect,
  // start listening, take the descriptors over. Whatever waiting that
  // takes is bounded by the transport.
  virtual void Open() = 0;
  // Pumped while there is no connection: a listening transport takes a
  // caller who is waiting. True when a connection came up.
  virtual bool TakeCaller() { return false; }
  // The descriptor the machine's waits watch: the connection's input, or
  // while there is none the listening socket; -1 for nothing.
  virtual int WatchFd() const { return inFd_; }

  bool Connected() const { return inFd_ >= 0; }
  // Why Open left the transport down, in the host's words where it has
  // them ("Connection refused"); empty when it came up, and while a
  // listening transport waits for its caller.
  const std::string& Failure() const { return failure_; }
  // Input and output on one descriptor, so that the wait can watch it for
  // room to write as well.
  bool OneDescriptor() const { return inFd_ == outFd_; }

  // Transfers that never block. Read gives the bytes read, 0 when there is
  // nothing now, -1 when the connection is over (the peer went, an error).
  // Write gives the bytes taken (0 when there is no room now), -1 when the
  // connection is over.
  long Read(uint8_t* buffer, std::size_t size);
  long Write(const uint8_t* bytes, std::size_t size);
  // Waits at most timeoutMillis for room to write; false when the
  // connection cannot be waited on (it is over, or the wait failed).
  bool WaitForRoom(int64_t timeoutMillis);
  // The connection is over: descriptors this transport opened are closed,
  // inherited ones left alone. A listening transport waits for its next
  // caller.
  virtual void Disconnect();

  // The modem side. A connection without modem lines has CTS, DSR and DCD
  // high while it is up; a serial device reports its own.
  virtual ModemInputs Inputs() const;
  // Whether the inputs change on their own (a serial device's), so the
  // line reads them at every pump.
  virtual bool ReportsModemLines() const { return false; }
  // The UART's DTR and RTS (its modem control register), its speed and
  // frame, and a break: only a serial device has anything to set.
  virtual void SetModemOutputs(uint8_t mcr) { (void)mcr; }
  virtual void SetLineSettings(uint16_t divisor, uint8_t lcr) {
    (void)divisor;
    (void)lcr;
  }
  virtual void SendBreak() {}

 protected:
  // The connection's descriptors; owned ones are closed at Disconnect.
  void Adopt(int inFd, int outFd, bool owned);
  // The connection's terminals taken raw for the run (TakeLineTerminal),
  // given back at Disconnect.
  void TakeTerminals();
  int InFd() const { return inFd_; }
  void Fail(std::string why) { failure_ = std::move(why); }

 private:
  // Closes what Disconnect closes, without the transport's own follow-up.
  void Release();

  std::string failure_;
  int inFd_ = -1;
  int outFd_ = -1;
  bool owned_ = false;
  bool inTaken_ = false;
  bool outTaken_ = false;
};

// connect:HOST:PORT: a TCP connection made when the port is first opened,
// over every address the name has, given up after ConnectTimeoutMicros.
class ConnectTransport : public LineTransport {
 public:
  // A peer that neither answers nor refuses (a full backlog, a host that
  // drops the handshake) would otherwise keep the door in the kernel's own
  // retries for minutes before the caller sees anything.
  static constexpr int64_t ConnectTimeoutMicros = 5'000'000;
  ConnectTransport(std::string host, int port) : host_(std::move(host)), port_(port) {}
  void Open() override;

 private:
  std::string host_;
  int port_;
};

// listen:[HOST:]PORT: a TCP port that takes one caller at a time.
//
// The first open of the port waits for the first caller, at most
// waitSeconds: a door greets its caller as soon as it starts, so a caller
// who came only afterwards would find the greeting gone. The wait sleeps in
// the host (poll on the listening socket) and passes on the machine's
// clock, so the BIOS ticks and every timeout of the door see the time it
// took; an ending signal (Ctrl-C, SIGTERM) ends the program from inside it
// as from any other wait. Without a caller by then the run goes on with the
// carrier low, and a caller who connects later is taken at a later pump.
//
// While a caller is connected the port is closed, so a second caller is
// refused at once instead of waiting in the backlog on a line that is not
// free; when the caller hangs up the port listens again for the next.
class ListenTransport : public LineTransport {
 public:
  // The wait wakes at least this often (a signal that ends nothing, such as
  // a stop and continue, would otherwise start a full slice again).
  static constexpr int64_t WaitSliceMicros = 1'000'000;

  ListenTransport(std::string host, int port, int waitSeconds)
      : host_(std::move(host)), port_(port), waitSeconds_(waitSeconds) {}
  ~ListenTransport() override;
  void Open() override;
  bool TakeCaller() override;
  void Disconnect() override;
  int WatchFd() const override { return Connected() ? InFd() : listenFd_; }

 private:
  void Listen();
  void StopListening();

  std::string host_;
  int port_;
  int waitSeconds_;
  int listenFd_ = -1;
};

// fd:N: a socket or terminal the BBS already has open; never closed here.
class FdTransport : public LineTransport {
 public:
  explicit FdTransport(int fd) : fd_(fd) {}
  void Open() override;

 private:
  int fd_;
};

// stdio: the caller on standard input and output.
class StdioTransport : public LineTransport {
 public:
  void Open() override;
};

// tty:PATH: a serial device in raw mode, set to the UART's speed and frame,
// with its modem lines where the device has them. Only a terminal device is
// taken.
class TtyTransport : public LineTransport {
 public:
  explicit TtyTransport(std::string path) : path_(std::move(path)) {}
  void Open() override;
  ModemInputs Inputs() const override;
  bool ReportsModemLines() const override { return true; }
  void SetModemOutputs(uint8_t mcr) override;
  void SetLineSettings(uint16_t divisor, uint8_t lcr) override;
  void SendBreak() override;

 private:
  std::string path_;
};

// A terminal that is the caller's line (a stdio or fd: line on a pty, a
// tty: device) is the door's for the run: raw (no echo, no canonical
// input, no CR or LF translation either way, no signals from keys, 8 bits,
// no flow control), its speed left alone. The modes it had are kept in a
// fixed table and put back exactly by RestoreLineTerminals, which the end
// of the program calls on every path, fatal signals included (it is
// async-signal-safe), after the last bytes for the caller are out; and by
// the transport when its connection is over. False when fd is no terminal
// or its modes cannot be read or set (the line is then used as it is).
bool TakeLineTerminal(int fd);
void RestoreLineTerminal(int fd);
void RestoreLineTerminals();

// The transport of a connect:, listen:, fd:, stdio or tty: line; nullptr
// for the kinds without a host side (null, none).
std::unique_ptr<LineTransport> MakeLineTransport(const LineSpec& spec);

}  // namespace platform
