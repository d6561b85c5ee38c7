// The lines behind the serial ports: TACKON_COM<n> values and the telnet
// state machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/line_spec.h"
#include "platform/host/telnet.h"

namespace {

using platform::LineKind;
using platform::LineSpec;
using platform::UartChip;

TEST(LineSpec, ValuesAndModifiers) {
  struct Case {
    const char* text;
    bool valid;
    LineKind kind;
    std::string host;
    int port;
    bool telnet;
    UartChip chip;
    uint16_t base;
    uint8_t irq;
  } cases[] = {
      {"", true, LineKind::Null, "", 0, false, UartChip::Uart16550A, 0, 0},
      {"null", true, LineKind::Null, "", 0, false, UartChip::Uart16550A, 0, 0},
      {"none", true, LineKind::None, "", 0, false, UartChip::Uart16550A, 0, 0},
      {"connect:127.0.0.1:2323", true, LineKind::Connect, "127.0.0.1", 2323, false, UartChip::Uart16550A, 0, 0},
      {"connect:bbs.example:23,telnet", true, LineKind::Connect, "bbs.example", 23, true, UartChip::Uart16550A, 0, 0},
      {"listen:4000", true, LineKind::Listen, "127.0.0.1", 4000, false, UartChip::Uart16550A, 0, 0},
      {"listen:0.0.0.0:4000,uart=8250b", true, LineKind::Listen, "0.0.0.0", 4000, false, UartChip::Uart8250B, 0, 0},
      {"stdio,uart=16450,base=0x2E8,irq=5", true, LineKind::Stdio, "", 0, false, UartChip::Uart16450, 0x2E8, 5},
      {"null,uart=16550", true, LineKind::Null, "", 0, false, UartChip::Uart16550, 0, 0},
      {"connect:host", false, LineKind::Null, "", 0, false, UartChip::Uart16550A, 0, 0},
      {"connect:host:99999", false, LineKind::Null, "", 0, false, UartChip::Uart16550A, 0, 0},
      {"null,uart=z80", false, LineKind::Null, "", 0, false, UartChip::Uart16550A, 0, 0},
      {"null,irq=2", false, LineKind::Null, "", 0, false, UartChip::Uart16550A, 0, 0},
      {"modem", false, LineKind::Null, "", 0, false, UartChip::Uart16550A, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LineSpec spec = platform::ParseLineSpec(c.text);
    EXPECT_EQ(spec.valid, c.valid);
    EXPECT_EQ(spec.kind, c.kind);
    EXPECT_EQ(spec.host, c.host);
    EXPECT_EQ(spec.port, c.port);
    EXPECT_EQ(spec.telnet, c.telnet);
    EXPECT_EQ(spec.chip, c.chip);
    EXPECT_EQ(spec.base, c.base);
    EXPECT_EQ(spec.irq, c.irq);
  }
  EXPECT_EQ(platform::ParseLineSpec("fd:5").fd, 5);
  EXPECT_EQ(platform::ParseLineSpec("tty:/dev/ttyS0").path, "/dev/ttyS0");
}

// What the sysop is told about a value the parser cannot read: the part
// that is wrong, and what that part takes.
TEST(LineSpec, WhyAValueCannotBeRead) {
  const struct {
    const char* text;
    const char* problem;
  } cases[] = {
      {"conect:127.0.0.1:2323", "unknown line \"conect\""},
      {"modem", "unknown line \"modem\""},
      {"connect:host", "connect: needs HOST:PORT, the port 1 to 65535"},
      {"connect::23", "connect: needs HOST:PORT, the port 1 to 65535"},
      {"connect:host:0", "connect: needs HOST:PORT, the port 1 to 65535"},
      {"listen::4000", "listen: needs [HOST:]PORT, the port 1 to 65535"},
      {"listen:65536", "listen: needs [HOST:]PORT, the port 1 to 65535"},
      {"fd:three", "fd: needs a descriptor number"},
      {"fd:-1", "fd: needs a descriptor number"},
      {"tty:", "tty: needs the device's path"},
      {"connect:127.0.0.1:2323,telent", "unknown modifier \"telent\""},
      {"null,", "unknown modifier \"\""},
      {"null,uart=z80", "uart= takes 8250b, 16450, 16550 or 16550a"},
      {"null,base=0x10000", "base= takes an address 0x1 to 0xFFF8"},
      {"null,base=3F8h", "base= takes an address 0x1 to 0xFFF8"},
      {"null,irq=2", "irq= takes 0 to 15 but 2, the cascade"},
      {"null,irq=16", "irq= takes 0 to 15 but 2, the cascade"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const LineSpec spec = platform::ParseLineSpec(c.text);
    EXPECT_FALSE(spec.valid);
    EXPECT_EQ(spec.problem, c.problem);
  }
  EXPECT_EQ(platform::ParseLineSpec("connect:127.0.0.1:2323,telnet,uart=16450").problem, "") << "a good value";
}

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(Telnet, DecodesDataAndAnswersNegotiation) {
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    std::vector<uint8_t> data;
    std::vector<uint8_t> reply;
  } cases[] = {
      {"plain", Bytes({'h', 'i'}), Bytes({'h', 'i'}), {}},
      {"doubled 0xFF is data", Bytes({255, 255, 'x'}), Bytes({255, 'x'}), {}},
      {"CR NUL is CR", Bytes({'\r', 0, 'a'}), Bytes({'\r', 'a'}), {}},
      {"CR LF stays", Bytes({'\r', '\n'}), Bytes({'\r', '\n'}), {}},
      {"DO echo agreed", Bytes({255, 253, 1}), {}, Bytes({255, 251, 1})},
      {"DO unknown refused", Bytes({255, 253, 24, 'k'}), Bytes({'k'}), Bytes({255, 252, 24})},
      {"WILL suppress-go-ahead agreed", Bytes({255, 251, 3}), {}, Bytes({255, 253, 3})},
      {"WILL echo refused", Bytes({255, 251, 1}), {}, Bytes({255, 254, 1})},
      {"WONT of what is not on gets no answer", Bytes({255, 252, 1}), {}, {}},
      {"subnegotiation dropped", Bytes({'a', 255, 250, 24, 0, 'V', 'T', 255, 240, 'b'}), Bytes({'a', 'b'}), {}},
      {"IAC IAC inside a subnegotiation", Bytes({255, 250, 1, 255, 255, 2, 255, 240, 'c'}), Bytes({'c'}), {}},
      {"NOP and GA dropped", Bytes({255, 241, 'd', 255, 249}), Bytes({'d'}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every split of the input into two reads gives the same result.
    for (std::size_t split = 0; split <= c.in.size(); ++split) {
      SCOPED_TRACE(split);
      platform::TelnetDecoder decoder;
      std::vector<uint8_t> data, reply;
      decoder.Feed(c.in.data(), split, data, reply);
      decoder.Feed(c.in.data() + split, c.in.size() - split, data, reply);
      EXPECT_EQ(data, c.data);
      EXPECT_EQ(reply, c.reply);
    }
  }
}

TEST(Telnet, RepeatedRequestForAnAgreedOptionIsNotAnswered) {
  platform::TelnetDecoder decoder;
  std::vector<uint8_t> data, reply;
  const auto doEcho = Bytes({255, 253, 1, 255, 253, 1});
  decoder.Feed(doEcho.data(), doEcho.size(), data, reply);
  EXPECT_EQ(reply, Bytes({255, 251, 1}));
  const auto dontEcho = Bytes({255, 254, 1});
  reply.clear();
  decoder.Feed(dontEcho.data(), dontEcho.size(), data, reply);
  EXPECT_EQ(reply, Bytes({255, 252, 1}));
}

TEST(Telnet, EncodeDoublesIac) {
  std::vector<uint8_t> out;
  for (uint8_t b : {uint8_t{'a'}, uint8_t{255}, uint8_t{'b'}}) platform::TelnetEncode(b, out);
  EXPECT_EQ(out, Bytes({'a', 255, 255, 'b'}));
}

}  // namespace
