// The value of a TACKON_COM<n> setting: which kind of host line is behind
// the port, where it leads, and the modifiers (telnet, the chip, its place).
// Parsing is pure; the machine's configuration reader calls it once per
// port, and a value that cannot be read is taken as a null line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc/uart_device.h"

namespace platform {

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
  // Then why, for the sysop ("unknown modifier \"telent\"").
  std::string problem;
};

// Line names and modifiers are matched whatever their case:
//   null | none | stdio | connect:HOST:PORT | listen:[HOST:]PORT | fd:N |
//   tty:PATH, then ",telnet", ",uart=8250b|16450|16550|16550a",
//   ",base=0xHHHH", ",irq=N" (not 2: the cascade) in any order.
LineSpec ParseLineSpec(std::string_view text);

}  // namespace platform
