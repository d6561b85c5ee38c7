// The value of a TACKON_COM<n> setting: which kind of host line is behind
// the port, where it leads, and the modifiers (telnet, a UTF-8 caller, how
// long a listening line waits for its caller, the chip, its place).
// Parsing is pure; the machine's configuration reader calls it once per
// port, and a value that cannot be read is taken as a null line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc/uart_device.h"

namespace platform {

enum class LineKind : uint8_t { Null, None, Connect, Listen, Fd, Stdio, Tty };

// How long the first open of a listen: line waits for its caller when the
// setting does not say: long enough for a board or a bridge that starts the
// door first and connects after it, short enough that a door nobody calls
// ends on its own.
inline constexpr int DefaultListenWaitSeconds = 60;
// The longest wait a setting may ask for: a day.
inline constexpr int MaxListenWaitSeconds = 86400;

struct LineSpec {
  LineKind kind = LineKind::Null;
  std::string host;  // connect:, listen:
  int port = 0;      // connect:, listen:
  int fd = -1;       // fd:
  std::string path;  // tty:
  bool telnet = false;
  bool utf8 = false;                           // the caller's terminal speaks UTF-8, not CP437
  int waitSeconds = DefaultListenWaitSeconds;  // listen:
  UartChip chip = UartChip::Uart16550A;
  uint16_t base = 0;  // 0: the port's standard place
  uint8_t irq = 0;    // 0: the port's standard IRQ
  // Empty when the value was read; otherwise why it could not be (it is
  // then taken as null), for the sysop ("unknown modifier \"telent\"").
  std::string problem;

  bool Valid() const { return problem.empty(); }
};

// Line names and modifiers are matched whatever their case:
//   null | none | stdio | connect:HOST:PORT | listen:[HOST:]PORT | fd:N |
//   tty:PATH, then ",telnet", ",utf8", ",uart=8250b|16450|16550|16550a",
//   ",base=0xHHHH", ",irq=N" (not 2: the cascade) in any order, and on a
//   listen: line ",wait=SECONDS" (0 to MaxListenWaitSeconds). A wait on a
//   line that never waits is refused like any modifier the line cannot
//   have, rather than taken and silently ignored.
LineSpec ParseLineSpec(std::string_view text);

}  // namespace platform
