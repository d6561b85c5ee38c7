// The transmitter while the line moves at its own pace: every path that
// writes the transmit holding register (the transmit chain, the handler's
// XOFF and modem-status restarts, the XON of a read, a peer's XON, the
// break) against a line that refuses bytes for a while. Nothing may be
// written over a byte that waits in the register, and a wait that gives up
// lasts four character times at the line's real speed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/wait.h"
#include "tests/serial/serial_fixture.h"

namespace {

using namespace serial;
using namespace platform::uart;
using testsupport::RunBus;

constexpr uint16_t Com1 = SerialTest::Com1;
const std::string Xon = "\x11";
const std::string Xoff = "\x13";

// Sits on the bus in front of COM1's UART and notes every byte the driver
// writes into the transmit holding register, and each one written while
// the register still held a byte (that byte would be lost on the wire).
class HoldingRegisterWatch : public platform::IoDevice {
 public:
  explicit HoldingRegisterWatch(platform::UartDevice& uart) : uart_(uart) {
    platform::MapIo(Com1, RegisterCount, this);
  }
  ~HoldingRegisterWatch() override {
    platform::UnmapIo(this);
    platform::MapIo(Com1, RegisterCount, &uart_);
  }
  HoldingRegisterWatch(const HoldingRegisterWatch&) = delete;
  HoldingRegisterWatch& operator=(const HoldingRegisterWatch&) = delete;

  uint8_t Read(uint16_t offset) override { return uart_.Read(offset); }
  void Write(uint16_t offset, uint8_t value) override {
    const bool thr = offset == Offset(Reg::Data) && (uart_.LineControl() & LcrDlab) == 0;
    if (thr && (uart_.Peek(Offset(Reg::LineStatus)) & LsrThrEmpty) == 0)
      overwritten.push_back(static_cast<char>(value));
    uart_.Write(offset, value);
  }

  std::string overwritten;

 private:
  platform::UartDevice& uart_;
};

// A host edge with nothing to do with the line: a terminal with keys
// waiting, one taken at each pump. While it has any, every idle wait
// returns at once without time passing.
class BusyTerminal : public platform::HostEdge {
 public:
  explicit BusyTerminal(int keys) {
    EXPECT_EQ(pipe(fds_), 0);
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    const std::string bytes(static_cast<std::size_t>(keys), 'k');
    EXPECT_EQ(write(fds_[1], bytes.data(), bytes.size()), keys);
    platform::AddHostEdge(this);
  }
  ~BusyTerminal() override {
    platform::RemoveHostEdge(this);
    close(fds_[0]);
    close(fds_[1]);
  }
  BusyTerminal(const BusyTerminal&) = delete;
  BusyTerminal& operator=(const BusyTerminal&) = delete;

  int Fd() const override { return fds_[0]; }
  short PollEvents() const override { return POLLIN; }
  void Pump() override {
    char key = 0;
    if (read(fds_[0], &key, 1) == 1) ++taken;
  }

  int taken = 0;

 private:
  int fds_[2] = {-1, -1};
};

// Lets the held line go at a set time of the machine clock.
class ReleaseLineAt : public platform::HostEdge {
 public:
  ReleaseLineAt(platform::TestLine& line, int64_t at) : line_(line), at_(at) { platform::AddHostEdge(this); }
  ~ReleaseLineAt() override { platform::RemoveHostEdge(this); }
  ReleaseLineAt(const ReleaseLineAt&) = delete;
  ReleaseLineAt& operator=(const ReleaseLineAt&) = delete;

  int Fd() const override { return -1; }
  short PollEvents() const override { return 0; }
  int64_t WakeAtMicros() const override { return done_ ? NoWake : at_; }
  void Pump() override {
    if (!done_ && platform::CurrentClock().MonotonicMicros() >= at_) {
      done_ = true;
      line_.HoldTransmitter(false);
    }
  }

 private:
  platform::TestLine& line_;
  int64_t at_;
  bool done_ = false;
};

class Transmitter : public SerialTest {
 protected:
  void Put(const std::string& text) {
    for (char c : text) PutChar(port, static_cast<uint8_t>(c));
  }
  // The line stops taking bytes; "ab" goes out: 'a' stays in the shift
  // register, 'b' waits in the holding register.
  void FillTransmitter() {
    line().HoldTransmitter(true);
    Put("ab");
    Settle();
    ASSERT_EQ(PeekUart(Reg::LineStatus) & 0x60, 0) << "both transmit registers hold a byte";
  }
  // The peer sends until the input buffer reaches the XOFF level of 20.
  void ReachXoffLevel() {
    SetSoftwareFlow(port, true, 20, 10, SwFlowSend);
    ASSERT_EQ(AsyncStatus, 0);
    line().Send(std::string(20, '.'));
    Settle();
  }
  void ReadDownTo(uint16_t count) {
    uint8_t ch = 0;
    while (port->InCount > count) GetChar(port, ch);
  }
  int64_t Now() { return machine_.clock().MonotonicMicros(); }
};

TEST_F(Transmitter, NoPathWritesOverTheByteWaitingInTheHoldingRegister) {
  struct Case {
    const char* name;
    std::function<void()> before;  // with the line still free
    std::function<void()> held;    // with 'a' and 'b' in the UART and "cdef" queued
    std::string sent;              // what the line has once it moves again
  };
  const Case cases[] = {
      {"the handler's XOFF", [this] { ReachXoffLevel(); },
       [this] {
         line().Send("!");
         Settle();
       },
       "ab" + Xoff + "cdef"},
      {"the XON of a read",
       [this] {
         ReachXoffLevel();
         line().Send("!");
         Settle();
       },
       [this] { ReadDownTo(9); }, "ab" + Xon + "cdef"},
      {"a peer's XON while the chain runs", [this] { SetSoftwareFlow(port, true, 0, 0, SwFlowObey); },
       [this] {
         line().Send(Xon);
         Settle();
       },
       "abcdef"},
      {"a modem-status change while the chain runs", [] {},
       [this] {
         line().SetDcd(true);
         Settle();
       },
       "abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    SetLine(port, 9600, 0, 8, 1);
    c.before();
    line().ClearSent();
    HoldingRegisterWatch watch(uart());
    line().HoldTransmitter(true);
    Put("abcdef");
    Settle();
    c.held();
    line().HoldTransmitter(false);
    Settle();
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(watch.overwritten, "");
    EXPECT_EQ(port->OutCount, 0);
    EXPECT_FALSE(port->FlowCharWaiting);
    ClosePort(port);
    line().ClearSent();
    line().SetDcd(false);
  }
}

TEST_F(Transmitter, AWaitThatGivesUpLastsFourCharacterTimesAtTheDivisorsSpeed) {
  struct Case {
    const char* name;
    uint16_t divisor;  // programmed by the previous user, or by SetLine when baud is given
    int32_t baud;
    uint8_t parity, dataBits, stopBits;
    double bits;  // per character
  };
  const Case cases[] = {
      {"115200 8N1", 0, 115200, 0, 8, 1, 10},
      {"2400 7E2", 0, 2400, 2, 7, 2, 11},
      {"110 8N1", 0, 110, 0, 8, 1, 10},
      {"50 bps, left so by the previous user", 2304, 0, 0, 8, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.divisor != 0) {
      using testsupport::bus::Out;
      RunBus({
          Out(Com1, Reg::LineControl, 0x83),
          Out(Com1, DivisorLow, static_cast<uint8_t>(c.divisor & 0xFF)),
          Out(Com1, DivisorHigh, static_cast<uint8_t>(c.divisor >> 8)),
          Out(Com1, Reg::LineControl, 0x03),
      });
    }
    Open();
    if (c.baud != 0) SetLine(port, c.baud, c.parity, c.dataBits, c.stopBits);
    const double divisor = c.divisor != 0 ? c.divisor : 115200 / c.baud;
    const double characterMicros = c.bits * divisor / 115200 * 1e6;
    ReachXoffLevel();
    line().Send("!");
    Settle();
    FillTransmitter();
    const int64_t before = Now();
    ReadDownTo(9);  // the XON finds the holding register full
    const double waited = static_cast<double>(Now() - before);
    EXPECT_NEAR(waited, 4 * characterMicros, 4.0) << "to the microsecond, rounded up";
    EXPECT_TRUE(port->FlowCharWaiting);
    line().HoldTransmitter(false);
    Settle();
    EXPECT_EQ(Sent(), Xoff + "ab" + Xon);
    ClosePort(port);
    line().ClearSent();
  }
}

TEST_F(Transmitter, HostEventsDoNotCutTheWaitShort) {
  Open();
  SetLine(port, 2400, 0, 8, 1);
  const int64_t characterMicros = 10 * 48 * 1000000 / 115200;
  ReachXoffLevel();
  line().Send("!");
  Settle();

  // Keys keep arriving on the terminal while the line takes nothing: the
  // wait lasts its whole time all the same, and the XON is not written
  // over 'b'.
  {
    FillTransmitter();
    BusyTerminal terminal(20);
    HoldingRegisterWatch watch(uart());
    const int64_t before = Now();
    ReadDownTo(9);
    EXPECT_GE(terminal.taken, 5) << "the host events happened during the wait";
    EXPECT_NEAR(static_cast<double>(Now() - before), 4.0 * characterMicros, 4.0);
    line().HoldTransmitter(false);
    Settle();
    EXPECT_EQ(watch.overwritten, "");
    EXPECT_EQ(Sent(), Xoff + "ab" + Xon);
  }

  // A line that moves again within the bound takes the XON then, at once.
  line().ClearSent();
  line().Send(std::string(20, '.'));
  Settle();
  ASSERT_EQ(Sent(), Xoff);
  FillTransmitter();
  {
    BusyTerminal terminal(20);
    const int64_t before = Now();
    ReleaseLineAt release(line(), before + 3 * characterMicros);
    ReadDownTo(9);
    EXPECT_NEAR(static_cast<double>(Now() - before), 3.0 * characterMicros, 1.0);
    EXPECT_FALSE(port->FlowCharWaiting) << "written when the register emptied";
  }
  Settle();
  EXPECT_EQ(Sent(), Xoff + "ab" + Xon);
}

TEST_F(Transmitter, BreakWaitsForTheRegisterOrIsNotSent) {
  Open();
  SetLine(port, 9600, 0, 8, 1);
  HoldingRegisterWatch watch(uart());
  FillTransmitter();
  SendBreak(port);
  EXPECT_EQ(AsyncStatus, 12923) << "the transmitter did not empty in time";
  EXPECT_EQ(line().BreakCount(), 0);
  EXPECT_EQ(uart().LineControl(), 0x03);
  line().HoldTransmitter(false);
  Settle();
  EXPECT_EQ(Sent(), "ab") << "no filler written over 'b'";
  SendBreak(port);
  EXPECT_EQ(AsyncStatus, 0);
  EXPECT_EQ(line().BreakCount(), 1);
  EXPECT_EQ(Sent(), std::string("ab") + '\0');
  EXPECT_EQ(watch.overwritten, "");
}

TEST_F(Transmitter, ANewerFlowCharacterReplacesOneStillWaiting) {
  // XOFF could not be written; the reads that follow bring the buffer below
  // its resume level before the line moves: the peer hears only the XON,
  // which is all it needs (it was never told to stop).
  Open(100, 100);
  SetLine(port, 9600, 0, 8, 1);
  SetSoftwareFlow(port, true, 20, 10, SwFlowSend);
  FillTransmitter();
  line().Send(std::string(21, '.'));
  Settle();
  EXPECT_TRUE(port->XoffSent);
  EXPECT_TRUE(port->FlowCharWaiting);
  ReadDownTo(9);
  EXPECT_FALSE(port->XoffSent);
  line().HoldTransmitter(false);
  Settle();
  EXPECT_EQ(Sent(), "ab" + Xon);
}

}  // namespace
