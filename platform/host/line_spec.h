// The value of a TACKON_COM<n> setting: which kind of host line is behind
// the port, where it leads, and the modifiers (telnet, a UTF-8 caller, how
// long a listening line waits for its caller, the chip, its place).
// Parsing is pure; the machine's configuration reader calls it once per
// port, and a value that cannot be read is taken as a null line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pc/uart_device.h"

namespace platform {

enum class LineKind : uint8_t { Null, None, Connect, Listen, Fd, Stdio, Tty };
enum class LineModifier : uint8_t { Telnet, Utf8, Wait, Uart, Base, Irq };

// The words of a TACKON_COM<n> value, as data: the parser matches these
// names (whatever their case), and the --help texts and the test that holds
// the manuals to the program read them too, so a line kind, a modifier or a
// chip added to a table is parsed, shown and required in the manuals at
// once. A name ending in ':' or '=' is followed by its argument, shown in
// `form` as the sysop writes it.
struct LineKindWord {
  LineKind kind;
  std::string_view name;  // "connect:"
  std::string_view form;  // "connect:HOST:PORT"
};
inline constexpr LineKindWord LineKinds[] = {
    {LineKind::Null, "null", "null"},
    {LineKind::None, "none", "none"},
    {LineKind::Stdio, "stdio", "stdio"},
    {LineKind::Fd, "fd:", "fd:N"},
    {LineKind::Listen, "listen:", "listen:[HOST:]PORT"},
    {LineKind::Connect, "connect:", "connect:HOST:PORT"},
    {LineKind::Tty, "tty:", "tty:PATH"},
};

struct LineModifierWord {
  LineModifier modifier;
  std::string_view name;    // "wait="
  std::string_view form;    // "wait=SECONDS"; uart='s lists UartChips
  std::string_view onlyOn;  // the one line kind it is for ("listen:"), or empty
};
inline constexpr LineModifierWord LineModifiers[] = {
    {LineModifier::Telnet, "telnet", "telnet", ""},
    {LineModifier::Utf8, "utf8", "utf8", ""},
    {LineModifier::Wait, "wait=", "wait=SECONDS", "listen:"},
    {LineModifier::Uart, "uart=", "uart=8250b|16450|16550|16550a", ""},
    {LineModifier::Base, "base=", "base=0xHHHH", ""},
    {LineModifier::Irq, "irq=", "irq=N", ""},
};

struct UartChipWord {
  UartChip chip;
  std::string_view name;
};
inline constexpr UartChipWord UartChips[] = {
    {UartChip::Uart8250B, "8250b"},
    {UartChip::Uart16450, "16450"},
    {UartChip::Uart16550, "16550"},
    {UartChip::Uart16550A, "16550a"},
};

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
  // Not given: the port's standard place and IRQ (irq=0 is IRQ 0).
  std::optional<uint16_t> base;
  std::optional<uint8_t> irq;
  // Empty when the value was read; otherwise why it could not be (it is
  // then taken as null), for the sysop ("unknown modifier \"telent\"").
  std::string problem;

  bool Valid() const { return problem.empty(); }
};

// One of LineKinds (an empty line is null), then modifiers of
// LineModifiers after commas, in any order: irq= is 0 to 15 but 2 (the
// cascade), base= 0x1 to 0xFFF8, wait= 0 to MaxListenWaitSeconds. A
// modifier on a line it is not for (a wait on a line that never waits) is
// refused like an unknown one, rather than taken and silently ignored.
LineSpec ParseLineSpec(std::string_view text);

}  // namespace platform
