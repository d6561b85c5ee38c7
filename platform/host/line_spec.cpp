// The TACKON_COM<n> value read into a line spec.
#include "platform/host/line_spec.h"

#include <charconv>
#include <cstddef>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Turns one setting string into a LineSpec. The text is cut at its commas: the first part picks
// the line kind and fills in host, port, descriptor or path, and the later parts are applied as
// modifiers on top of it. The first part that cannot be read ends the parse, and the result then
// carries only the reason. Nothing is kept between calls.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z, so the result does not depend on the locale and other bytes must match
    // exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// Succeeds only when the whole text is one number that fits a long: "80a" stops short of the end
// and "0x" alone is left empty, so both fail. A minus sign is read, so callers check the lower
// bound themselves.
bool ParseNumber(std::string_view text, int base, long& out) {
  if (base == 16 && (StartsWithNoCase(text, "0x"))) text.remove_prefix(2);
  if (text.empty()) return false;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out, base);
  return ec == std::errc{} && ptr == end;
}

// Leaves port untouched on failure.
bool ParsePort(std::string_view text, int& port) {
  long value = 0;
  if (!ParseNumber(text, 10, value) || value < 1 || value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

}  // namespace

LineSpec ParseLineSpec(std::string_view text) {
  LineSpec spec;
  // The parts are views into text; whatever the spec keeps is copied into strings.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // For "stdio,telnet" the comma at 5 gives "stdio", then start 6 gives "telnet". Empty text
    // still gives one empty part, so parts[0] exists.
    parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Starts from a fresh spec, so fields already filled in are dropped and the kind is Null.
  const auto bad = [](std::string problem) {
    LineSpec invalid;
    invalid.problem = std::move(problem);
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
    // The last colon splits off the port, so a host may contain colons itself: "::1:23" gives host
    // "::1" and port 23.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || !ParsePort(rest.substr(colon + 1), spec.port)) {
      return bad("connect: needs HOST:PORT, the port 1 to 65535");
    }
    spec.kind = LineKind::Connect;
    spec.host = std::string(rest.substr(0, colon));
  } else if (StartsWithNoCase(line, "listen:")) {
    const std::string_view rest = line.substr(7);
    const std::size_t colon = rest.rfind(':');
    const bool named = colon != std::string_view::npos;
    // A colon names the host, so it must have something before it.
    if (colon == 0 || !ParsePort(named ? rest.substr(colon + 1) : rest, spec.port)) {
      return bad("listen: needs [HOST:]PORT, the port 1 to 65535");
    }
    spec.kind = LineKind::Listen;
    // Without a host the line listens on loopback only.
    spec.host = named ? std::string(rest.substr(0, colon)) : std::string("127.0.0.1");
  } else if (StartsWithNoCase(line, "fd:")) {
    long fd = 0;
    if (!ParseNumber(line.substr(3), 10, fd) || fd < 0 || fd > 65535) return bad("fd: needs a descriptor number");
    spec.kind = LineKind::Fd;
    spec.fd = static_cast<int>(fd);
  } else if (StartsWithNoCase(line, "tty:")) {
    if (line.size() == 4) return bad("tty: needs the device's path");
    spec.kind = LineKind::Tty;
    spec.path = std::string(line.substr(4));
  } else {
    // Quotes just the name before the colon, or the whole part if it has none.
    return bad("unknown line \"" + std::string(line.substr(0, line.find(':'))) + "\"");
  }
  // A repeated modifier overrides the earlier one. An empty part, as after a trailing comma, is
  // refused as unknown.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view mod = parts[i];
    long value = 0;
    if (EqualsNoCase(mod, "telnet")) {
      spec.telnet = true;
    } else if (EqualsNoCase(mod, "utf8")) {
      spec.utf8 = true;
    } else if (StartsWithNoCase(mod, "wait=")) {
      if (spec.kind != LineKind::Listen) return bad("wait= is for a listen: line only");
      if (!ParseNumber(mod.substr(5), 10, value) || value < 0 || value > MaxListenWaitSeconds) {
        return bad("wait= takes seconds 0 to " + std::to_string(MaxListenWaitSeconds));
      }
      spec.waitSeconds = static_cast<int>(value);
    } else if (StartsWithNoCase(mod, "uart=")) {
      const std::string_view chip = mod.substr(5);
      if (EqualsNoCase(chip, "8250b")) spec.chip = UartChip::Uart8250B;
      else if (EqualsNoCase(chip, "16450")) spec.chip = UartChip::Uart16450;
      else if (EqualsNoCase(chip, "16550")) spec.chip = UartChip::Uart16550;
      else if (EqualsNoCase(chip, "16550a")) spec.chip = UartChip::Uart16550A;
      else return bad("uart= takes 8250b, 16450, 16550 or 16550a");
    } else if (StartsWithNoCase(mod, "base=")) {
      // Zero is refused because it stands for the standard place in the spec; at the top, 0xFFF8 +
      // 7 is 0xFFFF, still within 16 bits.
      if (!ParseNumber(mod.substr(5), 16, value) || value <= 0 || value > 0xFFF8) {
        return bad("base= takes an address 0x1 to 0xFFF8");
      }
      spec.base = static_cast<uint16_t>(value);
    } else if (StartsWithNoCase(mod, "irq=")) {
      // Zero is accepted and equals the default, the port's standard IRQ.
      if (!ParseNumber(mod.substr(4), 10, value) || value < 0 || value > 15 || value == 2) {
        return bad("irq= takes 0 to 15 but 2, the cascade");
      }
      spec.irq = static_cast<uint8_t>(value);
    } else {
      return bad("unknown modifier \"" + std::string(mod) + "\"");
    }
  }
  return spec;
}

}  // namespace platform
