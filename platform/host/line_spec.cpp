// The TACKON_COM<n> value read into a line spec.
#include "platform/host/line_spec.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Only A to Z are folded, by arithmetic and not by locale, so any other byte must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The size test comes first so that a word shorter than the prefix fails at once; an empty prefix
// matches everything.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// Succeeds only if the whole text is one number: "12x" leaves ptr short of end, and a value too
// big for long sets ec. A leading minus is accepted, so callers check the lower bound themselves.
// The 0x is cut off here because from_chars does not take it.
bool ParseNumber(std::string_view text, int base, long& out) {
  if (base == 16 && (StartsWithNoCase(text, "0x"))) text.remove_prefix(2);
  if (text.empty()) return false;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out, base);
  return ec == std::errc{} && ptr == end;
}

bool ParsePort(std::string_view text, int& port);

// HOST:PORT, where an IPv6 address stands in brackets ([::1]:2323), as in
// a URL, since its own colons would run into the port's; the last colon
// parts an unbracketed one (::1:2323) as before.
bool SplitHostPort(std::string_view text, std::string_view& host, int& port) {
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    // The order matters: the length is tested before text[close + 1] is read, so "[::1]" without a
    // port fails instead of reading past the end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    host = text.substr(1, close - 1);
    // For "[::1]:2323" close is 4, the host is "::1" and the port text starts at 6. A bracketed
    // name without a colon is refused.
    return host.find(':') != std::string_view::npos && ParsePort(text.substr(close + 2), port);
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  // The host may come out empty, as in ":23"; callers have to refuse that.
  host = text.substr(0, colon);
  return ParsePort(text.substr(colon + 1), port);
}

bool ParsePort(std::string_view text, int& port) {
  long value = 0;
  // The range is checked on the long, before the cast, and port keeps its old value on failure.
  if (!ParseNumber(text, 10, value) || value < 1 || value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

// The row whose name the word is (or, for a name that takes an argument,
// begins with), whatever the case; exact: the whole word is the name.
template <typename Row, std::size_t N>
const Row* Find(const Row (&rows)[N], std::string_view word, bool exact = false) {
  // The first matching row wins, so a name that begins another argument-taking name would have to
  // stand after it.
  for (const Row& row : rows) {
    const bool takesArgument = !exact && (row.name.ends_with(':') || row.name.ends_with('='));
    if (takesArgument ? StartsWithNoCase(word, row.name) : EqualsNoCase(word, row.name)) return &row;
  }
  return nullptr;
}

// "8250b, 16450, 16550 or 16550a".
std::string ChipList() {
  std::string list;
  for (std::size_t i = 0; i < std::size(UartChips); ++i) {
    if (i > 0) list += i + 1 == std::size(UartChips) ? " or " : ", ";
    list += UartChips[i].name;
  }
  return list;
}

}  // namespace

// Cuts the text at commas, takes the first part as the line's kind and applies the others to the
// same spec from left to right, so a repeated modifier overwrites the earlier one. The first error
// ends the parse.
LineSpec ParseLineSpec(std::string_view text) {
  LineSpec spec;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Pushes at least one part even for empty text, which makes parts[0] valid below. A trailing
  // comma yields an empty part, looked up like any other modifier.
  for (;;) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Starts from a fresh LineSpec, so nothing parsed before the error reaches the caller.
  const auto bad = [](std::string problem) {
    LineSpec invalid;
    invalid.problem = std::move(problem);
    return invalid;
  };
  const std::string_view line = parts[0];
  // An empty first part takes the first row of LineKinds, so that row's place is part of the
  // syntax: ",telnet" modifies that default line.
  const LineKindWord* kind = line.empty() ? &LineKinds[0] : Find(LineKinds, line);
  if (kind == nullptr) return bad("unknown line \"" + std::string(line.substr(0, line.find(':'))) + "\"");
  // What follows the name: the argument of a kind that takes one.
  const std::string_view rest = line.substr(std::min(line.size(), kind->name.size()));
  spec.kind = kind->kind;
  switch (kind->kind) {
    case LineKind::Null:
    case LineKind::None:
    case LineKind::Stdio: break;
    case LineKind::Connect: {
      std::string_view host;
      if (!SplitHostPort(rest, host, spec.port) || host.empty()) {
        return bad("connect: needs HOST:PORT, the port 1 to 65535");
      }
      spec.host = std::string(host);
      break;
    }
    case LineKind::Listen: {
      std::string_view host = "127.0.0.1";
      // A bare port, as in "listen:2323", keeps the loopback host set above.
      const bool named = rest.find(':') != std::string_view::npos;
      // A colon names the host, so it must have something before it.
      if (named ? !SplitHostPort(rest, host, spec.port) || host.empty() : !ParsePort(rest, spec.port)) {
        return bad("listen: needs [HOST:]PORT, the port 1 to 65535");
      }
      spec.host = std::string(host);
      break;
    }
    case LineKind::Fd: {
      long fd = 0;
      if (!ParseNumber(rest, 10, fd) || fd < 0 || fd > 65535) return bad("fd: needs a descriptor number");
      spec.fd = static_cast<int>(fd);
      break;
    }
    case LineKind::Tty:
      if (rest.empty()) return bad("tty: needs the device's path");
      spec.path = std::string(rest);
      break;
  }
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const LineModifierWord* mod = Find(LineModifiers, parts[i]);
    if (mod == nullptr) return bad("unknown modifier \"" + std::string(parts[i]) + "\"");
    // The comparison is case-sensitive, so onlyOn must be spelled exactly like the kind's name in
    // its table.
    if (!mod->onlyOn.empty() && mod->onlyOn != kind->name) {
      return bad(std::string(mod->name) + " is for a " + std::string(mod->onlyOn) + " line only");
    }
    const std::string_view arg = parts[i].substr(mod->name.size());
    long value = 0;
    switch (mod->modifier) {
      case LineModifier::Telnet: spec.telnet = true; break;
      case LineModifier::Utf8: spec.utf8 = true; break;
      case LineModifier::Wait:
        if (!ParseNumber(arg, 10, value) || value < 0 || value > MaxListenWaitSeconds) {
          return bad("wait= takes seconds 0 to " + std::to_string(MaxListenWaitSeconds));
        }
        spec.waitSeconds = static_cast<int>(value);
        break;
      case LineModifier::Uart: {
        const UartChipWord* chip = Find(UartChips, arg, true);
        if (chip == nullptr) return bad("uart= takes " + ChipList());
        spec.chip = chip->chip;
        break;
      }
      case LineModifier::Base:
        // The upper limit leaves room for a UART's eight ports: 0xFFF8 + 7 is 0xFFFF. The digits
        // are hexadecimal with or without 0x, so "3f8" is 0x3F8.
        if (!ParseNumber(arg, 16, value) || value <= 0 || value > 0xFFF8) {
          return bad("base= takes an address 0x1 to 0xFFF8");
        }
        spec.base = static_cast<uint16_t>(value);
        break;
      case LineModifier::Irq:
        // Checked before narrowing to uint8_t, where 256 would turn into 0.
        if (!ParseNumber(arg, 10, value) || value < 0 || value > 15 || value == 2) {
          return bad("irq= takes 0 to 15 but 2, the cascade");
        }
        spec.irq = static_cast<uint8_t>(value);
        break;
    }
  }
  return spec;
}

}  // namespace platform
