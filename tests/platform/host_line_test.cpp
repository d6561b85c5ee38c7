// The buffered host line over its transports, in-process: a UART on its
// own (no machine) with the line on its line side, and the far end a
// socket pair, a loopback caller or a pseudo-terminal the test holds. The
// listening line's wait, the codings of the line (telnet, UTF-8) on real
// descriptors.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/dos/diagnostics.h"
#include "platform/host/line_spec.h"
#include "platform/host/line_transport.h"
#include "platform/host/serial_line.h"
#include "platform/pc/clock.h"
#include "platform/pc/uart_device.h"
#include "tests/support/caller_pty.h"
#include "tests/support/tcp_caller.h"

namespace {

using platform::HostLine;
using platform::UartDevice;
namespace uart = platform::uart;

constexpr auto Mcr = static_cast<uint16_t>(uart::Reg::ModemControl);
constexpr auto Msr = static_cast<uint16_t>(uart::Reg::ModemStatus);
constexpr auto Lsr = static_cast<uint16_t>(uart::Reg::LineStatus);
constexpr auto Rbr = static_cast<uint16_t>(uart::Reg::Data);

// A UART wired to the line a setting names, opened the way the driver
// opens a port: DTR, RTS and OUT2 up.
class Wired {
 public:
  explicit Wired(const std::string& setting) : line_(platform::MakeHostLine(platform::ParseLineSpec(setting))) {
    uart_.SetLineSide(line_.get());
    line_->Attach(&uart_);
    uart_.Write(Mcr, uart::McrDtr | uart::McrRts | uart::McrOut2);
  }
  ~Wired() {
    uart_.SetLineSide(nullptr);
    line_->Attach(nullptr);
  }
  Wired(const Wired&) = delete;
  Wired& operator=(const Wired&) = delete;

  bool Carrier() const { return (uart_.Peek(Msr) & uart::MsrDcd) != 0; }
  platform::SerialLine& line() { return *line_; }
  HostLine& host() { return dynamic_cast<HostLine&>(*line_); }
  UartDevice& device() { return uart_; }

 private:
  UartDevice uart_;
  std::unique_ptr<platform::SerialLine> line_;
};

struct SocketPair {
  SocketPair() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) != 0) fd[0] = fd[1] = -1;
  }
  ~SocketPair() {
    for (int f : fd) {
      if (f >= 0) close(f);
    }
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  std::string Peer() {
    std::string got;
    char buffer[65536];
    for (;;) {
      const ssize_t n = recv(fd[1], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) return got;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }
  void Send(const std::string& bytes) const {
    ASSERT_EQ(send(fd[1], bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  }
  int fd[2];
};

// What the line brings into the UART's receiver, read as the driver reads
// it, until count bytes have come or the line has been quiet for a while.
std::string Received(Wired& wired, std::size_t count) {
  std::string got;
  for (int quiet = 0; quiet < 20 && got.size() < count;) {
    wired.line().Pump();
    const std::size_t before = got.size();
    while ((wired.device().Peek(Lsr) & uart::LsrDataReady) != 0) {
      got.push_back(static_cast<char>(wired.device().Read(Rbr)));
    }
    if (got.size() == before) {
      ++quiet;
      pollfd p{wired.line().Fd(), POLLIN, 0};
      poll(&p, 1, 10);
    }
  }
  return got;
}

void Transmit(Wired& wired, const std::string& bytes) {
  for (char c : bytes) ASSERT_TRUE(wired.line().TakeTransmitted(static_cast<uint8_t>(c)));
  wired.line().Pump();
}

TEST(HostLine, AnInheritedDescriptorCarriesTheLineAndStaysTheBoards) {
  SocketPair pair;
  ASSERT_GE(pair.fd[0], 0);
  Wired wired("fd:" + std::to_string(pair.fd[0]));
  EXPECT_TRUE(wired.Carrier());
  for (char c : std::string("door")) ASSERT_TRUE(wired.line().TakeTransmitted(static_cast<uint8_t>(c)));
  wired.line().Pump();
  EXPECT_EQ(pair.Peer(), "door");

  close(pair.fd[1]);
  pair.fd[1] = -1;
  wired.line().Pump();
  EXPECT_FALSE(wired.Carrier()) << "the peer went away";
  EXPECT_GE(fcntl(pair.fd[0], F_GETFD), 0) << "the BBS's descriptor was closed";
  EXPECT_TRUE(wired.line().TakeTransmitted('x')) << "with nobody there, bytes go nowhere";
}

TEST(HostLine, LinesThatCannotComeUpBehaveAsNull) {
  const int closed = dup(STDERR_FILENO);
  ASSERT_GE(closed, 0);
  close(closed);
  for (const std::string& setting :
       {"fd:" + std::to_string(closed), std::string("tty:/dev/null"), std::string("connect:127.0.0.1:1")}) {
    SCOPED_TRACE(setting);
    Wired wired(setting);
    EXPECT_FALSE(wired.Carrier());
    EXPECT_FALSE(wired.host().Connected());
    EXPECT_EQ(wired.line().Fd(), -1);
    EXPECT_TRUE(wired.line().TakeTransmitted('x'));
  }
}

TEST(HostLine, ALineThatCannotComeUpSaysWhichPortWhatSettingAndWhy) {
  SocketPair pair;
  ASSERT_GE(pair.fd[0], 0);
  testsupport::LoopbackListener taken;
  ASSERT_NE(taken.port, 0);
  // (Made last, so that no descriptor of the test takes its number.)
  const int closed = dup(STDERR_FILENO);
  ASSERT_GE(closed, 0);
  close(closed);
  const std::string busy = "listen:" + std::to_string(taken.port);
  const std::string says = "; COM3 has no caller, as a null line";
  const struct {
    std::string setting;
    std::string line;  // empty: nothing said
  } cases[] = {
      {"fd:" + std::to_string(closed), "descriptor " + std::to_string(closed) + " is not open"},
      {"tty:/dev/null", "not a terminal device"},
      {"tty:/nonexistent/ttyS0", "No such file or directory"},
      {"connect:127.0.0.1:1", "Connection refused"},
      {"listen:bogus:4000", "bogus is not an IPv4 address"},
      {busy, "cannot listen on 127.0.0.1:" + std::to_string(taken.port) + ": Address already in use"},
      {"fd:" + std::to_string(pair.fd[0]), ""},
      {"listen:0.0.0.0:0", ""},
  };
  std::vector<std::string> lines;
  platform::CaptureDiagnostics([&lines](std::string_view line) { lines.emplace_back(line); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    lines.clear();
    UartDevice device;
    const std::unique_ptr<platform::SerialLine> line =
        platform::MakeHostLine(platform::ParseLineSpec(c.setting), "COM3", "TACKON_COM3=" + c.setting);
    device.SetLineSide(line.get());
    line->Attach(&device);
    EXPECT_TRUE(lines.empty()) << "nothing is tried before the port is opened";
    device.Write(Mcr, uart::McrDtr | uart::McrRts | uart::McrOut2);
    const std::vector<std::string> expected =
        c.line.empty() ? std::vector<std::string>{}
                       : std::vector<std::string>{"COM3: TACKON_COM3=" + c.setting + ": " + c.line + says};
    EXPECT_EQ(lines, expected);
    device.SetLineSide(nullptr);
    line->Attach(nullptr);
  }
  platform::ResetDiagnostics();
}

TEST(HostLine, APeerThatDoesNotReadIsPushedBackAndNothingIsLost) {
  SocketPair pair;
  ASSERT_GE(pair.fd[0], 0);
  const int small = 4096;
  setsockopt(pair.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Wired wired("fd:" + std::to_string(pair.fd[0]));
  // Taken until the socket and the line's own buffer are full; a line
  // without back-pressure would take all of them.
  constexpr std::size_t Offered = std::size_t{4} << 20;
  std::string accepted;
  auto next = [&accepted] { return static_cast<char>(accepted.size() % 251); };
  while (accepted.size() < Offered && wired.line().TakeTransmitted(static_cast<uint8_t>(next()))) {
    accepted.push_back(next());
  }
  ASSERT_LT(accepted.size(), Offered) << "the line never pushed back";
  EXPECT_GE(accepted.size(), HostLine::HostBufferLimit);
  EXPECT_FALSE(wired.line().TakeTransmitted(static_cast<uint8_t>(next()))) << "still full";

  // The peer reads: the line takes bytes again, and the peer gets every
  // byte the line took, in order.
  std::string got = pair.Peer();
  wired.line().Pump();
  ASSERT_TRUE(wired.line().TakeTransmitted(static_cast<uint8_t>(next())));
  accepted.push_back(next());
  for (int round = 0; round < 1000 && got.size() < accepted.size(); ++round) {
    wired.line().Pump();
    got += pair.Peer();
  }
  EXPECT_TRUE(got == accepted) << "got " << got.size() << " of " << accepted.size();
}

TEST(HostLine, BytesReachTheHostAtPumpsAndAFullLineHoldsTheTransmitter) {
  // A register write never waits on the host: what the transmitter sends
  // is kept on the line's side until the machine's next pump, and once the
  // line holds its fill it takes nothing more, so the transmitter stays
  // busy and the driver's own buffer fills instead. The pump makes room
  // first, so the character the transmitter held is taken at once.
  SocketPair pair;
  ASSERT_GE(pair.fd[0], 0);
  Wired wired("fd:" + std::to_string(pair.fd[0]));
  constexpr auto Thr = static_cast<uint16_t>(uart::Reg::Data);
  std::string sent;
  const auto send = [&](char c) {
    wired.device().Write(Thr, static_cast<uint8_t>(c));
    sent.push_back(c);
  };
  for (std::size_t i = 0; i < HostLine::HostBufferLimit; ++i) send(static_cast<char>('a' + i % 26));
  EXPECT_NE(wired.device().Peek(Lsr) & uart::LsrTxEmpty, 0) << "the line took every character so far";
  EXPECT_EQ(pair.Peer(), "") << "written to the host inside a register write";
  send('X');  // refused: held in the shift register
  send('Y');  // waits in the holding register behind it
  EXPECT_EQ(wired.device().Peek(Lsr) & (uart::LsrThrEmpty | uart::LsrTxEmpty), 0);
  wired.line().Pump();
  EXPECT_NE(wired.device().Peek(Lsr) & uart::LsrTxEmpty, 0) << "the pump took what the transmitter held";
  std::string got = pair.Peer();
  wired.line().Pump();
  got += pair.Peer();
  EXPECT_EQ(got, sent);
}

TEST(HostLine, TelnetDoublesIacOnTheWire) {
  SocketPair pair;
  ASSERT_GE(pair.fd[0], 0);
  Wired wired("fd:" + std::to_string(pair.fd[0]) + ",telnet");
  for (uint8_t b : {uint8_t{'a'}, uint8_t{0xFF}, uint8_t{'b'}}) ASSERT_TRUE(wired.line().TakeTransmitted(b));
  wired.line().Pump();
  EXPECT_EQ(pair.Peer(),
            "a\xFF\xFF"
            "b");
}

// ---- listen: ---------------------------------------------------------------

using testsupport::FreeLoopbackPort;

// The test's clock in use for one scope: the host's is back when the scope
// ends, however it ends, so a failed assertion does not leave the machine
// reading a clock that went with the test's stack. Made before the line, so
// the line still closes on the test's clock.
struct ClockInUse {
  explicit ClockInUse(platform::Clock& clock) { platform::SetClock(&clock); }
  ~ClockInUse() { platform::SetClock(nullptr); }
  ClockInUse(const ClockInUse&) = delete;
  ClockInUse& operator=(const ClockInUse&) = delete;
};

int Call(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = testsupport::LoopbackAddress(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(HostLine, AListeningLineTakesTheNextCallerAfterAHangUp) {
  const int port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  Wired wired("listen:" + std::to_string(port) + ",wait=0");
  EXPECT_FALSE(wired.Carrier()) << "nobody called yet";
  EXPECT_GE(wired.line().Fd(), 0) << "the waits watch the listening socket";
  for (int caller = 1; caller <= 2; ++caller) {
    SCOPED_TRACE(caller);
    const int fd = Call(port);
    ASSERT_GE(fd, 0);
    // A loopback call is complete when connect returns: the first pump takes it.
    wired.line().Pump();
    EXPECT_TRUE(wired.Carrier());
    EXPECT_TRUE(wired.line().TakeTransmitted('0' + caller));
    wired.line().Pump();
    char got = 0;
    EXPECT_EQ(recv(fd, &got, 1, MSG_DONTWAIT), 1);
    EXPECT_EQ(got, '0' + caller);
    close(fd);
    for (int i = 0; i < 100 && wired.Carrier(); ++i) {
      pollfd p{wired.line().Fd(), POLLIN, 0};
      poll(&p, 1, 10);
      wired.line().Pump();
    }
    EXPECT_FALSE(wired.Carrier()) << "the caller hung up";
  }
}

TEST(HostLine, ASecondCallerIsRefusedWhileTheLineIsBusy) {
  const int port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  Wired wired("listen:" + std::to_string(port) + ",wait=0");
  const int first = Call(port);
  ASSERT_GE(first, 0);
  wired.line().Pump();
  ASSERT_TRUE(wired.Carrier());
  // Refused outright, not left waiting in the backlog for a line that is
  // not free.
  errno = 0;
  EXPECT_EQ(Call(port), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_TRUE(wired.Carrier()) << "the first caller is still on the line";
  close(first);
  for (int i = 0; i < 100 && wired.Carrier(); ++i) {
    pollfd p{wired.line().Fd(), POLLIN, 0};
    poll(&p, 1, 10);
    wired.line().Pump();
  }
  ASSERT_FALSE(wired.Carrier());
  const int next = Call(port);
  EXPECT_GE(next, 0) << "once free, the line takes the next caller";
  wired.line().Pump();
  EXPECT_TRUE(wired.Carrier());
  if (next >= 0) close(next);
}

// The wait for the first caller passes on the machine's clock: a test
// clock moves on by the wait instead of the test sleeping through it.
TEST(HostLine, TheFirstOpenOfAListeningLineWaitsOnTheMachinesClock) {
  struct Case {
    const char* modifier;
    int64_t waitedMicros;
  } cases[] = {
      {",wait=0", 0},
      {",wait=7", 7'000'000},
      {"", int64_t{platform::DefaultListenWaitSeconds} * 1'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modifier);
    const int port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    platform::ManualClock clock;
    const ClockInUse inUse(clock);
    Wired wired("listen:" + std::to_string(port) + c.modifier);
    EXPECT_EQ(clock.MonotonicMicros(), c.waitedMicros);
    EXPECT_FALSE(wired.Carrier()) << "nobody called";
    // The line goes on listening: a caller who comes later is taken.
    const int late = Call(port);
    ASSERT_GE(late, 0);
    wired.line().Pump();
    EXPECT_TRUE(wired.Carrier());
    close(late);
  }
}

using HostLineRealTime = testing::Test;

TEST_F(HostLineRealTime, ACallerDuringTheWaitEndsItAtOnce) {
  const int port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  int caller = -1;
  std::thread dialler([&caller, port] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    caller = Call(port);
  });
  const auto start = std::chrono::steady_clock::now();
  Wired wired("listen:" + std::to_string(port) + ",wait=30");
  const auto waited = std::chrono::steady_clock::now() - start;
  dialler.join();
  ASSERT_GE(caller, 0);
  EXPECT_TRUE(wired.Carrier()) << "the caller came during the wait";
  EXPECT_LT(waited, std::chrono::seconds(20)) << "the wait went on after the caller came";
  Transmit(wired, "hi");
  char got[2] = {};
  EXPECT_EQ(recv(caller, got, sizeof got, MSG_WAITALL), 2);
  EXPECT_EQ(std::string(got, 2), "hi");
  close(caller);
}

// ---- the line's codings -------------------------------------------------------

// The same bytes each way on lines with and without telnet and UTF-8:
// without utf8 the caller gets the door's bytes (0xFF doubled on telnet),
// with it the characters they stand for; telnet is the outer layer, so a
// command between the bytes of one character leaves the character whole.
TEST(HostLine, TheLinesCodingsEachWay) {
  const std::string door = "\xC9\xCD\xBB\xFF\x1B[2J!";
  const std::string utf8Out = "\u2554\u2550\u2557\u00A0\x1B[2J\x1B[H!";
  struct Case {
    const char* modifiers;
    std::string wire;    // what the caller gets for door
    std::string caller;  // what the caller sends
    std::string uart;    // what reaches the UART's receiver
  } cases[] = {
      {"", door, "\xE2\x95\x94\xFF", "\xE2\x95\x94\xFF"},
      {",telnet", "\xC9\xCD\xBB\xFF\xFF\x1B[2J!", "\xE2\x95\x94\xFF\xFF\xFF\xF1", "\xE2\x95\x94\xFF"},
      {",utf8", utf8Out, "\xE2\x95\x94\xC3\xA9\xE2\x82\xAC", "\xC9\x82?"},
      // IAC NOP inside the box corner; a doubled 0xFF is a data byte that no
      // UTF-8 character has.
      {",telnet,utf8", utf8Out, "\xE2\xFF\xF1\x95\x94\xFF\xFFx", "\xC9?x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modifiers);
    SocketPair pair;
    ASSERT_GE(pair.fd[0], 0);
    Wired wired("fd:" + std::to_string(pair.fd[0]) + c.modifiers);
    Transmit(wired, door);
    EXPECT_EQ(pair.Peer(), c.wire);
    pair.Send(c.caller);
    EXPECT_EQ(Received(wired, c.uart.size()), c.uart);
  }
}

TEST(HostLine, AUtf8CharacterSplitAcrossReadsArrivesOnceAndWhole) {
  SocketPair pair;
  ASSERT_GE(pair.fd[0], 0);
  Wired wired("fd:" + std::to_string(pair.fd[0]) + ",utf8");
  pair.Send("a\xE2");
  EXPECT_EQ(Received(wired, 2), "a") << "nothing of a character before its last byte";
  pair.Send("\x94");
  EXPECT_EQ(Received(wired, 1), "");
  pair.Send("\x82z");
  EXPECT_EQ(Received(wired, 2), "\xB3z");
  // A caller who hangs up in the middle of one: it comes in as any
  // malformed character does.
  pair.Send("\xE2\x94");
  close(pair.fd[1]);
  pair.fd[1] = -1;
  EXPECT_EQ(Received(wired, 1), "?");
  EXPECT_FALSE(wired.Carrier());
}

// ---- tty: ------------------------------------------------------------------

// A pseudo-terminal stands for the serial device: the line opens its slave
// side, the test holds the master.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) slave_ = ptsname(master_);
  }
  ~Pty() { Hangup(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  const std::string& slave() const { return slave_; }
  void Hangup() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

// A second descriptor of the device, to see its settings as the line left
// them.
class DeviceView {
 public:
  explicit DeviceView(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~DeviceView() {
    if (fd_ >= 0) close(fd_);
  }
  DeviceView(const DeviceView&) = delete;
  DeviceView& operator=(const DeviceView&) = delete;
  bool Settings(termios& tio) const { return fd_ >= 0 && tcgetattr(fd_, &tio) == 0; }

 private:
  int fd_;
};

// A pseudo-terminal keeps its own character size and parity (8 bits, none)
// whatever it is told; the speed and the stop bits it keeps as set.
TEST(TtyLine, TheUartsSpeedAndStopBitsReachTheDevice) {
  Pty pty;
  ASSERT_FALSE(pty.slave().empty());
  Wired wired("tty:" + pty.slave());
  ASSERT_TRUE(wired.host().Connected());
  const DeviceView device(pty.slave());
  struct Case {
    const char* name;
    uint16_t divisor;
    uint8_t lcr;
    speed_t speed;
    bool twoStops;
  } cases[] = {
      {"9600 8N1", 12, 0x03, B9600, false},
      {"115200 7E1", 1, 0x1A, B115200, false},
      {"300 8O2", 384, 0x0F, B300, true},
      {"1200 5N1", 96, 0x00, B1200, false},
      {"between rates: the nearest below", 7, 0x06, B9600, true},
      {"divisor 0 taken as 1", 0, 0x03, B115200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wired.line().LineSettingsChanged(c.divisor, c.lcr);
    termios tio{};
    ASSERT_TRUE(device.Settings(tio));
    EXPECT_EQ(cfgetospeed(&tio), c.speed);
    EXPECT_EQ(cfgetispeed(&tio), c.speed);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStops);
  }
}

TEST(TtyLine, TheDeviceIsRawAndItsHangUpDropsCarrier) {
  Pty pty;
  ASSERT_FALSE(pty.slave().empty());
  Wired wired("tty:" + pty.slave());
  // A pseudo-terminal has no modem lines: the carrier is that of an open
  // connection.
  EXPECT_TRUE(wired.Carrier());
  {
    const DeviceView device(pty.slave());
    termios tio{};
    ASSERT_TRUE(device.Settings(tio));
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u) << "the caller's bytes are no line-edited text";
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
  }
  pty.Hangup();
  for (int i = 0; i < 100 && wired.Carrier(); ++i) {
    pollfd p{wired.line().Fd(), POLLIN, 0};
    poll(&p, 1, 10);
    wired.line().Pump();
  }
  EXPECT_FALSE(wired.Carrier());
}

// Whatever the line did to the device (raw, a speed of the UART's), the
// device gets the modes it had back when the line goes, and from the end
// of the program's own call while the line is still there.
TEST(TtyLine, TheDeviceGetsItsModesBackWhenTheLineGoes) {
  Pty pty;
  ASSERT_FALSE(pty.slave().empty());
  const DeviceView device(pty.slave());
  termios before{};
  ASSERT_TRUE(device.Settings(before));
  ASSERT_NE(before.c_lflag & ECHO, 0u);
  termios after{};
  {
    Wired wired("tty:" + pty.slave());
    ASSERT_TRUE(wired.host().Connected());
    wired.line().LineSettingsChanged(384, 0x0F);
    termios during{};
    ASSERT_TRUE(device.Settings(during));
    EXPECT_NE(testsupport::ModeDifferences(before, during), "");
  }
  ASSERT_TRUE(device.Settings(after));
  EXPECT_EQ(testsupport::ModeDifferences(before, after), "");
  {
    Wired wired("tty:" + pty.slave());
    ASSERT_TRUE(wired.host().Connected());
    wired.line().LineSettingsChanged(12, 0x03);
    platform::RestoreLineTerminals();
    ASSERT_TRUE(device.Settings(after));
    EXPECT_EQ(testsupport::ModeDifferences(before, after), "");
  }
  ASSERT_TRUE(device.Settings(after));
  EXPECT_EQ(testsupport::ModeDifferences(before, after), "");
}

}  // namespace
