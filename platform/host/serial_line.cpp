// The lines behind the emulated serial ports.
#include "platform/host/serial_line.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/pc/clock.h"

namespace platform {

namespace {

// A host read brings at most this many characters into the receiver per
// pump: a reader that empties its buffer between waits keeps up, and the
// receive buffers the door uses (1000 bytes and more) cannot be overrun by
// one host read. A real line at 115200 bps brings about 12 per millisecond.
constexpr int HostBurst = 512;
// Bytes held on the host side in each direction before the line pushes back
// (the transmitter stays busy; the host socket is not read further).
constexpr std::size_t HostBufferLimit = 4096;
// How long a connect: line waits for its peer to take the call, over every
// address the name has. A peer that neither answers nor refuses (a full
// backlog, a host that drops the handshake) would otherwise keep the door
// in the kernel's own retries for minutes before the caller sees anything;
// after this the line counts as unreachable and the run goes on.
constexpr int64_t ConnectTimeoutMicros = 5'000'000;

// A TCP connection to one address, made without blocking and given up at
// the deadline (the host's monotonic clock): the connected, non-blocking
// socket, or -1.
int ConnectBefore(const addrinfo& address, int64_t deadlineMicros) {
  const int fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
  if (fd < 0) return -1;
  // EINTR leaves the connection going on in the background, as EINPROGRESS does.
  if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS && errno != EINTR) {
    close(fd);
    return -1;
  }
  for (;;) {
    const int64_t left = deadlineMicros - HostMonotonicMicros();
    if (left <= 0) break;
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, static_cast<int>((left + 999) / 1000));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) break;
    return fd;
  }
  close(fd);
  return -1;
}

// Only a terminal device is taken for a tty: line. A regular file named by
// mistake would collect the caller's bytes, and a FIFO or a device that is
// no terminal has no line settings to give. The path may be a link (the
// stable names of serial adapters are); what it leads to must be a
// character device before it is opened, and the same device, a terminal,
// once open. Opened without blocking on carrier and without becoming the
// program's controlling terminal. The descriptor, or -1.
int OpenTerminalDevice(const std::string& path) {
  struct stat named {};
  if (stat(path.c_str(), &named) != 0 || !S_ISCHR(named.st_mode)) return -1;
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != named.st_rdev || isatty(fd) == 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

bool ParseNumber(std::string_view text, int base, long& out) {
  if (base == 16 && (StartsWithNoCase(text, "0x"))) text.remove_prefix(2);
  if (text.empty()) return false;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out, base);
  return ec == std::errc{} && ptr == end;
}

bool ParsePort(std::string_view text, int& port) {
  long value = 0;
  if (!ParseNumber(text, 10, value) || value < 1 || value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

}  // namespace

LineSpec ParseLineSpec(std::string_view text) {
  LineSpec spec;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  const auto bad = [] {
    LineSpec invalid;
    invalid.valid = false;
    return invalid;
  };
  const std::string_view line = parts[0];
  if (line.empty() || EqualsNoCase(line, "null")) {
    spec.kind = LineKind::Null;
  } else if (EqualsNoCase(line, "none")) {
    spec.kind = LineKind::None;
  } else if (EqualsNoCase(line, "stdio")) {
    spec.kind = LineKind::Stdio;
  } else if (StartsWithNoCase(line, "connect:")) {
    const std::string_view rest = line.substr(8);
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || !ParsePort(rest.substr(colon + 1), spec.port)) return bad();
    spec.kind = LineKind::Connect;
    spec.host = std::string(rest.substr(0, colon));
  } else if (StartsWithNoCase(line, "listen:")) {
    const std::string_view rest = line.substr(7);
    const std::size_t colon = rest.rfind(':');
    spec.host = "127.0.0.1";
    if (colon != std::string_view::npos) {
      if (colon == 0) return bad();
      spec.host = std::string(rest.substr(0, colon));
    }
    if (!ParsePort(colon == std::string_view::npos ? rest : rest.substr(colon + 1), spec.port)) return bad();
    spec.kind = LineKind::Listen;
  } else if (StartsWithNoCase(line, "fd:")) {
    long fd = 0;
    if (!ParseNumber(line.substr(3), 10, fd) || fd < 0 || fd > 65535) return bad();
    spec.kind = LineKind::Fd;
    spec.fd = static_cast<int>(fd);
  } else if (StartsWithNoCase(line, "tty:")) {
    if (line.size() == 4) return bad();
    spec.kind = LineKind::Tty;
    spec.path = std::string(line.substr(4));
  } else {
    return bad();
  }
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view mod = parts[i];
    long value = 0;
    if (EqualsNoCase(mod, "telnet")) {
      spec.telnet = true;
    } else if (StartsWithNoCase(mod, "uart=")) {
      const std::string_view chip = mod.substr(5);
      if (EqualsNoCase(chip, "8250b")) spec.chip = UartChip::Uart8250B;
      else if (EqualsNoCase(chip, "16450")) spec.chip = UartChip::Uart16450;
      else if (EqualsNoCase(chip, "16550")) spec.chip = UartChip::Uart16550;
      else if (EqualsNoCase(chip, "16550a")) spec.chip = UartChip::Uart16550A;
      else return bad();
    } else if (StartsWithNoCase(mod, "base=")) {
      if (!ParseNumber(mod.substr(5), 16, value) || value <= 0 || value > 0xFFF8) return bad();
      spec.base = static_cast<uint16_t>(value);
    } else if (StartsWithNoCase(mod, "irq=")) {
      if (!ParseNumber(mod.substr(4), 10, value) || value < 0 || value > 15 || value == 2) return bad();
      spec.irq = static_cast<uint8_t>(value);
    } else {
      return bad();
    }
  }
  return spec;
}

// ---- SerialLine ---------------------------------------------------------------

void SerialLine::Attach(UartDevice* uart) {
  uart_ = uart;
  if (uart_ != nullptr) uart_->SetModemInputs(false, false, false, false);
}

void SerialLine::Pump() {
  if (uart_ != nullptr) uart_->Advance(CurrentClock().MonotonicMicros());
}

// ---- TestLine -------------------------------------------------------------------

void TestLine::Send(const uint8_t* bytes, std::size_t count) {
  if (queueRead_ == queue_.size()) {
    queue_.clear();
    queueRead_ = 0;
  }
  queue_.insert(queue_.end(), bytes, bytes + count);
  burstLeft_ = burstLimit_;
  Deliver();
}

void TestLine::Send(std::string_view bytes) { Send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }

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
  if (!held && uart_ != nullptr) uart_->RetryTransmit();
}

void TestLine::PeerObeysXoff(bool on, uint8_t xon, uint8_t xoff) {
  obeyXoff_ = on;
  xon_ = xon;
  xoff_ = xoff;
  xoffSeen_ = false;
}

bool TestLine::TakeTransmitted(uint8_t byte) {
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

// ---- HostStreamLine ----------------------------------------------------------------

HostStreamLine::HostStreamLine(const LineSpec& spec) : spec_(spec) {
  rx_.reserve(HostBufferLimit * 2);
  tx_.reserve(HostBufferLimit * 2 + 2);
}

HostStreamLine::~HostStreamLine() {
  Disconnect();
  if (listenFd_ >= 0) close(listenFd_);
}

void HostStreamLine::Attach(UartDevice* uart) {
  SerialLine::Attach(uart);
  UpdateModemInputs();
}

void HostStreamLine::Open() {
  opened_ = true;
  (void)std::signal(SIGPIPE, SIG_IGN);  // a vanished peer is seen as a failed write
  switch (spec_.kind) {
    case LineKind::Connect: {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      const std::string port = std::to_string(spec_.port);
      if (getaddrinfo(spec_.host.c_str(), port.c_str(), &hints, &found) != 0) break;
      const int64_t deadline = HostMonotonicMicros() + ConnectTimeoutMicros;
      for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ConnectBefore(*a, deadline);
        if (fd < 0) continue;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        inFd_ = outFd_ = fd;
        ownsFds_ = true;
        break;
      }
      freeaddrinfo(found);
      break;
    }
    case LineKind::Listen: {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) break;
      const int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(spec_.port));
      if (inet_pton(AF_INET, spec_.host.c_str(), &addr.sin_addr) != 1 ||
          bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
        close(fd);
        break;
      }
      listenFd_ = fd;
      break;
    }
    case LineKind::Fd:
      if (fcntl(spec_.fd, F_GETFD) >= 0) inFd_ = outFd_ = spec_.fd;
      break;
    case LineKind::Stdio:
      inFd_ = STDIN_FILENO;
      outFd_ = STDOUT_FILENO;
      break;
    case LineKind::Tty: {
      const int fd = OpenTerminalDevice(spec_.path);
      if (fd < 0) break;
      termios tio{};
      if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        tcsetattr(fd, TCSANOW, &tio);
      }
      inFd_ = outFd_ = fd;
      ownsFds_ = true;
      if (uart_ != nullptr) {
        LineSettingsChanged(uart_->Divisor(), uart_->LineControl());
        ModemControlChanged(uart_->ModemControl());
      }
      break;
    }
    default: break;
  }
  UpdateModemInputs();
}

void HostStreamLine::Disconnect() {
  if (inFd_ < 0) return;
  if (ownsFds_) close(inFd_);
  inFd_ = outFd_ = -1;
  ownsFds_ = false;
  // What the peer sent before it went stays to be received.
  tx_.clear();
  txWritten_ = 0;
  telnet_.Reset();
  UpdateModemInputs();
}

void HostStreamLine::UpdateModemInputs() {
  if (uart_ == nullptr) return;
  if (spec_.kind == LineKind::Tty && inFd_ >= 0) {
    int bits = 0;
    if (ioctl(inFd_, TIOCMGET, &bits) == 0) {
      uart_->SetModemInputs((bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_RI) != 0,
                            (bits & TIOCM_CD) != 0);
      return;
    }
  }
  const bool up = inFd_ >= 0;
  uart_->SetModemInputs(up, up, false, up);
}

int HostStreamLine::Fd() const { return inFd_ >= 0 ? inFd_ : listenFd_; }

short HostStreamLine::PollEvents() const {
  if (inFd_ < 0) return listenFd_ >= 0 ? POLLIN : 0;
  short events = 0;
  if (rx_.size() - rxRead_ < HostBufferLimit) events |= POLLIN;
  if (txWritten_ < tx_.size() && inFd_ == outFd_) events |= POLLOUT;
  return events;
}

void HostStreamLine::ReadHost() {
  if (inFd_ < 0 || rx_.size() - rxRead_ >= HostBufferLimit) return;
  pollfd p{inFd_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return;
  uint8_t buffer[HostBufferLimit];
  const ssize_t got = read(inFd_, buffer, sizeof buffer);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    Disconnect();
    return;
  }
  if (got < 0) return;
  // Drop what the receiver has taken, so the buffer stays within its bound.
  rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(rxRead_));
  rxRead_ = 0;
  if (spec_.telnet) {
    telnet_.Feed(buffer, static_cast<std::size_t>(got), rx_, tx_);
  } else {
    rx_.insert(rx_.end(), buffer, buffer + got);
  }
}

void HostStreamLine::FlushHost() {
  // What an earlier, partial write took is dropped first.
  tx_.erase(tx_.begin(), tx_.begin() + static_cast<std::ptrdiff_t>(txWritten_));
  txWritten_ = 0;
  while (outFd_ >= 0 && txWritten_ < tx_.size()) {
    const std::size_t left = tx_.size() - txWritten_;
    ssize_t put = send(outFd_, tx_.data() + txWritten_, left, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put < 0 && errno == ENOTSOCK) {
      pollfd p{outFd_, POLLOUT, 0};
      if (poll(&p, 1, 0) <= 0) return;
      put = write(outFd_, tx_.data() + txWritten_, left);
    }
    if (put < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      Disconnect();
      return;
    }
    txWritten_ += static_cast<std::size_t>(put);
  }
  tx_.erase(tx_.begin(), tx_.begin() + static_cast<std::ptrdiff_t>(txWritten_));
  txWritten_ = 0;
}

void HostStreamLine::FlushToHost(int64_t deadlineMicros) {
  for (;;) {
    // A character the line refused while its host buffer was full is still
    // in the UART's shift register; it is offered again as room appears.
    if (uart_ != nullptr) uart_->RetryTransmit();
    FlushHost();
    if (outFd_ < 0 || txWritten_ == tx_.size()) return;
    const int64_t left = deadlineMicros - HostMonotonicMicros();
    if (left <= 0) return;
    pollfd p{outFd_, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left / 1000 + 1, 1000))) < 0 && errno != EINTR) return;
  }
}

void HostStreamLine::Deliver() {
  if (uart_ == nullptr) return;
  while (burstLeft_ > 0 && rxRead_ < rx_.size() && uart_->CanReceive()) {
    --burstLeft_;
    uart_->Receive(rx_[rxRead_++]);
  }
}

void HostStreamLine::Pump() {
  SerialLine::Pump();
  if (!opened_) return;
  if (inFd_ < 0 && listenFd_ >= 0) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      inFd_ = outFd_ = fd;
      ownsFds_ = true;
      UpdateModemInputs();
    }
  }
  burstLeft_ = HostBurst;
  if (inFd_ < 0) {
    Deliver();
    return;
  }
  ReadHost();
  Deliver();
  FlushHost();
  if (spec_.kind == LineKind::Tty) UpdateModemInputs();
}

bool HostStreamLine::TakeTransmitted(uint8_t byte) {
  if (inFd_ < 0) return true;  // nobody there: the character goes nowhere
  if (tx_.size() - txWritten_ >= HostBufferLimit) {
    FlushHost();
    if (inFd_ < 0) return true;
    if (tx_.size() - txWritten_ >= HostBufferLimit) return false;
  }
  if (spec_.telnet) {
    TelnetEncode(byte, tx_);
  } else {
    tx_.push_back(byte);
  }
  return true;
}

void HostStreamLine::ReceiverReady() { Deliver(); }

void HostStreamLine::ModemControlChanged(uint8_t mcr) {
  // The line comes up when the port is first opened (the driver switches
  // OUT2 on to take its interrupt).
  if (!opened_ && (mcr & uart::McrOut2) != 0) Open();
  if (spec_.kind != LineKind::Tty || inFd_ < 0) return;
  int set = 0, clear = 0;
  ((mcr & uart::McrDtr) != 0 ? set : clear) |= TIOCM_DTR;
  ((mcr & uart::McrRts) != 0 ? set : clear) |= TIOCM_RTS;
  if (set != 0) ioctl(inFd_, TIOCMBIS, &set);
  if (clear != 0) ioctl(inFd_, TIOCMBIC, &clear);
}

void HostStreamLine::LineSettingsChanged(uint16_t divisor, uint8_t lcr) {
  if (spec_.kind != LineKind::Tty || inFd_ < 0) return;
  termios tio{};
  if (tcgetattr(inFd_, &tio) != 0) return;
  const long baud = 115200L / (divisor == 0 ? 1 : divisor);
  struct Speed {
    long rate;
    speed_t code;
  };
  static constexpr Speed speeds[] = {{110, B110},     {300, B300},     {600, B600},      {1200, B1200},
                                     {2400, B2400},   {4800, B4800},   {9600, B9600},    {19200, B19200},
                                     {38400, B38400}, {57600, B57600}, {115200, B115200}};
  speed_t code = B115200;
  for (const Speed& s : speeds) {
    if (s.rate <= baud) code = s.code;  // the nearest rate not above the UART's
  }
  cfsetispeed(&tio, code);
  cfsetospeed(&tio, code);
  static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  tio.c_cflag = (tio.c_cflag & ~(CSIZE | PARENB | PARODD | CSTOPB)) | sizes[lcr & 3];
  if ((lcr & 0x04) != 0) tio.c_cflag |= CSTOPB;
  if ((lcr & 0x08) != 0) {
    tio.c_cflag |= PARENB;
    if ((lcr & 0x10) == 0) tio.c_cflag |= PARODD;
  }
  tcsetattr(inFd_, TCSANOW, &tio);
}

void HostStreamLine::BreakChanged(bool on) {
  if (on && spec_.kind == LineKind::Tty && inFd_ >= 0) tcsendbreak(inFd_, 0);
}

std::unique_ptr<SerialLine> MakeHostLine(const LineSpec& spec) {
  switch (spec.kind) {
    case LineKind::Connect:
    case LineKind::Listen:
    case LineKind::Fd:
    case LineKind::Stdio:
    case LineKind::Tty: return std::make_unique<HostStreamLine>(spec);
    default: return std::make_unique<NullLine>();
  }
}

}  // namespace platform
