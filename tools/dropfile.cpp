#include "tools/dropfile.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "platform/dos/strings.h"

namespace tools {
namespace {

constexpr char CtrlZ = 0x1A;
constexpr int Door32Lines = 11;
constexpr int DorInfoLines = 13;
constexpr int DoorSysOldLines = 31;
constexpr int DoorSysNewLines = 52;
constexpr int MaxNode = 255;
constexpr int MaxComPort = 8;

// One line of the file: where its text starts, how long the text is and
// how many bytes end it (2 for CR LF, 1 for LF or a last CR, 0 for a last
// line without an end).
struct LineSpan {
  std::size_t start = 0;
  std::size_t length = 0;
  std::size_t endLength = 0;
};

// The lines up to the end of the file or a Ctrl-Z, whichever comes first.
std::vector<LineSpan> SplitLines(std::string_view bytes) {
  const std::size_t end = std::min(bytes.find(CtrlZ), bytes.size());
  std::vector<LineSpan> lines;
  std::size_t at = 0;
  while (at < end) {
    const std::size_t lf = bytes.find('\n', at);
    LineSpan line{at, 0, 0};
    if (lf == std::string_view::npos || lf >= end) {
      line.length = end - at;
      if (line.length > 0 && bytes[end - 1] == '\r') {
        line.length -= 1;
        line.endLength = 1;
      }
      lines.push_back(line);
      break;
    }
    line.length = lf - at;
    line.endLength = 1;
    if (line.length > 0 && bytes[lf - 1] == '\r') {
      line.length -= 1;
      line.endLength = 2;
    }
    lines.push_back(line);
    at = lf + 1;
  }
  return lines;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string BaseName(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "COMn" (DORINFO) or "COMn:" (DOOR.SYS; a colon is taken in either), any
// case; the n, or -1 when the text is not a port.
int PortNumber(std::string_view text) {
  std::string upper = platform::UpperCase(Trim(text));
  if (!upper.empty() && upper.back() == ':') upper.pop_back();
  if (upper.size() < 4 || upper.size() > 6 || !upper.starts_with("COM") || !AllDigits(upper.substr(3))) return -1;
  return std::stoi(upper.substr(3));
}

}  // namespace

std::string ShownText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) {
      char hex[5];
      (void)std::snprintf(hex, sizeof hex, "\\x%02X", byte);  // always 4 characters
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string QuotedLine(std::string_view text) {
  const bool cut = text.size() > QuotedLineLimit;
  std::string out = "\"";
  for (const char ch : text.substr(0, QuotedLineLimit)) {
    out += ch == '"' ? std::string("\\x22") : ShownText(std::string_view(&ch, 1));
  }
  return out + (cut ? "\"..." : "\"");
}

namespace {

// Reads the lines of one drop file, keeping the first problem met.
class Fields {
 public:
  Fields(std::string_view bytes, DropFileError& error) : bytes_(bytes), lines_(SplitLines(bytes)), error_(error) {}

  // Lines up to the last one that holds anything, so that blank lines a
  // board leaves at the end do not make a longer form of the file.
  int Count() const {
    int n = static_cast<int>(lines_.size());
    while (n > 0 && Trim(Raw(n)).empty()) --n;
    return n;
  }
  // The file must reach line count.
  bool Need(int count, std::string_view what) {
    if (static_cast<int>(lines_.size()) >= count) return true;
    return Fail(static_cast<int>(lines_.size()) + 1, "missing: the file ends after " + std::to_string(lines_.size()) +
                                                         " lines, and " + std::string(what) + " has " +
                                                         std::to_string(count));
  }
  // Nothing but blank lines may follow the format's last line: a board
  // that let a line end into a field has shifted every line after it, and
  // the lines at the end would be somebody's words read as numbers.
  bool NothingPast(int count, std::string_view what) {
    if (Count() <= count) return true;
    int line = count + 1;
    while (Trim(Raw(line)).empty()) ++line;
    return Fail(line, "past the last line of " + std::string(what) + " (line " + std::to_string(count) +
                          "): " + QuotedLine(Trim(Raw(line))));
  }
  std::string_view Raw(int line) const {
    const LineSpan& span = lines_[static_cast<std::size_t>(line - 1)];
    return bytes_.substr(span.start, span.length);
  }
  std::string Text(int line) const { return std::string(Trim(Raw(line))); }
  bool Empty(int line) const { return Trim(Raw(line)).empty(); }

  // A decimal number from min to max; an empty line gives nothing and is
  // an error only when the number is required.
  std::optional<int64_t> Number(int line, std::string_view what, int64_t min, int64_t max, bool required) {
    const std::string_view text = Trim(Raw(line));
    if (text.empty()) {
      if (required) Fail(line, std::string(what) + " is empty");
      return std::nullopt;
    }
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range ||
        (ec == std::errc() && end == text.data() + text.size() && (value < min || value > max))) {
      // A number as it stands, but a run of digits no field could hold is
      // not copied whole.
      const std::string shown =
          text.size() > QuotedLineLimit ? ShownText(text.substr(0, QuotedLineLimit)) + "..." : ShownText(text);
      Fail(line, std::string(what) + " " + shown + " is outside " + std::to_string(min) + " to " + std::to_string(max));
      return std::nullopt;
    }
    if (ec != std::errc() || end != text.data() + text.size()) {
      Fail(line, std::string(what) + " is not a number: " + QuotedLine(text));
      return std::nullopt;
    }
    return value;
  }

  bool Fail(int line, std::string problem) {
    if (!failed_) error_ = {line, std::move(problem)};
    failed_ = true;
    return false;
  }
  bool Failed() const { return failed_; }

 private:
  std::string_view bytes_;
  std::vector<LineSpan> lines_;
  DropFileError& error_;
  bool failed_ = false;
};

constexpr int64_t MaxInt32 = std::numeric_limits<int32_t>::max();
constexpr int64_t MaxMinutes = MaxInt32 / 60;

uint8_t LevelByte(int64_t level) { return static_cast<uint8_t>(std::min<int64_t>(level, 255)); }

void ReadDoor32(Fields& f, DropFile& d) {
  if (!f.Need(Door32Lines, "a DOOR32.SYS") || !f.NothingPast(Door32Lines, "a DOOR32.SYS")) return;
  d.lineCount = Door32Lines;
  const auto comm = f.Number(1, "comm type", 0, 2, true);
  if (!comm) return;
  d.link = *comm == 0 ? CallerLink::Local : (*comm == 1 ? CallerLink::Serial : CallerLink::Socket);
  // A board that cannot hand a descriptor over (it bridges the caller
  // over a port, or runs the door on a terminal) still writes a serial or
  // telnet comm type, with a negative handle: there is nothing to inherit,
  // and the door script names the line instead.
  if (d.link != CallerLink::Local) {
    const auto handle =
        f.Number(2, "comm handle", std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), true);
    if (handle) d.handle = static_cast<int>(*handle);
  }
  d.baud = static_cast<int32_t>(f.Number(3, "baud rate", 0, MaxInt32, false).value_or(0));
  d.userName = f.Empty(6) ? f.Text(7) : f.Text(6);
  if (const auto level = f.Number(8, "security level", 0, MaxInt32, false)) d.securityLevel = LevelByte(*level);
  if (const auto minutes = f.Number(9, "time left", -MaxMinutes, MaxMinutes, true)) {
    d.timeLeft = static_cast<int32_t>(*minutes * 60);
  }
  d.ansi = f.Number(10, "emulation", 0, MaxInt32, false).value_or(0) != 0;
  if (const auto node = f.Number(11, "node number", 1, MaxNode, true)) d.node = static_cast<int>(*node);
}

void ReadDoorSys(Fields& f, DropFile& d) {
  const bool newForm = f.Count() > DoorSysOldLines;
  if (!f.Need(newForm ? DoorSysNewLines : DoorSysOldLines,
              newForm ? "a DOOR.SYS of the new form" : "a DOOR.SYS of the old form") ||
      !f.NothingPast(DoorSysNewLines, "a DOOR.SYS")) {
    return;
  }
  d.lineCount = newForm ? DoorSysNewLines : DoorSysOldLines;
  const int port = PortNumber(f.Raw(1));
  if (port < 0) {
    f.Fail(1, "not a port (COM0: to COM8:): " + QuotedLine(f.Text(1)));
    return;
  }
  if (port > MaxComPort) {
    f.Fail(1, "port " + QuotedLine(f.Text(1)) + " is outside COM0: to COM8:");
    return;
  }
  d.comPort = port;
  d.link = port == 0 ? CallerLink::Local : CallerLink::Serial;
  d.baud = static_cast<int32_t>(f.Number(2, "connection speed", 0, MaxInt32, false).value_or(0));
  if (const auto node = f.Number(4, "node number", 1, MaxNode, true)) d.node = static_cast<int>(*node);
  d.userName = f.Text(10);
  if (d.userName.empty() && newForm) d.userName = f.Text(36);  // the alias
  d.location = f.Text(11);
  if (const auto level = f.Number(15, "security level", 0, MaxInt32, false)) d.securityLevel = LevelByte(*level);
  const auto seconds = f.Number(18, "seconds remaining", -MaxInt32, MaxInt32, false);
  const auto minutes = f.Number(19, "minutes remaining", -MaxMinutes, MaxMinutes, false);
  if (seconds) {
    d.timeLeft = static_cast<int32_t>(*seconds);
  } else if (minutes) {
    d.timeLeft = static_cast<int32_t>(*minutes * 60);
  } else if (!f.Failed()) {
    f.Fail(18, "no time left: seconds (line 18) and minutes (line 19) are both empty");
  }
  const std::string graphics = platform::UpperCase(f.Text(20));
  if (graphics == "GR" || graphics == "RIP") {
    d.ansi = true;  // a RIP terminal takes ANSI as well
  } else if (!graphics.empty() && graphics != "NG" && graphics != "7E") {
    f.Fail(20, "graphics is not GR, NG, 7E or RIP: " + QuotedLine(f.Text(20)));
  }
  if (const auto conference =
          f.Number(24, "conference", std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max(), false)) {
    d.conference = static_cast<int16_t>(*conference);
  }
  if (const auto n = f.Number(28, "total uploads", 0, MaxInt32, false)) d.uploads = static_cast<int32_t>(*n);
  if (const auto n = f.Number(29, "total downloads", 0, MaxInt32, false)) d.downloads = static_cast<int32_t>(*n);
}

void ReadDorInfo(Fields& f, DropFile& d) {
  if (!f.Need(DorInfoLines, "a DORINFO<n>.DEF")) return;
  d.lineCount = DorInfoLines;
  const int port = PortNumber(f.Raw(4));
  if (port < 0) {
    f.Fail(4, "not a port (COM0 to COM8): " + QuotedLine(f.Text(4)));
    return;
  }
  if (port > MaxComPort) {
    f.Fail(4, "port " + QuotedLine(f.Text(4)) + " is outside COM0 to COM8");
    return;
  }
  d.comPort = port;
  d.link = port == 0 ? CallerLink::Local : CallerLink::Serial;
  // "38400 BAUD,N,8,1": the speed is the number in front.
  const std::string speed = f.Text(5);
  const std::size_t digits = speed.find_first_not_of("0123456789");
  const std::string number = speed.substr(0, digits);
  if (!speed.empty()) {
    if (number.empty() || number.size() > 10 || std::stoll(number) > MaxInt32) {
      f.Fail(5, "speed is not a number of bits per second: " + QuotedLine(speed));
    } else {
      d.baud = static_cast<int32_t>(std::stoll(number));
    }
  }
  const std::string first = f.Text(7), last = f.Text(8);
  d.userName = last.empty() ? first : (first.empty() ? last : first + " " + last);
  d.location = f.Text(9);
  d.ansi = f.Number(10, "graphics", 0, MaxInt32, false).value_or(0) != 0;
  if (const auto level = f.Number(11, "security level", 0, MaxInt32, false)) d.securityLevel = LevelByte(*level);
  if (const auto minutes = f.Number(12, "minutes remaining", -MaxMinutes, MaxMinutes, true)) {
    d.timeLeft = static_cast<int32_t>(*minutes * 60);
  }
}

// The lines that hold the time left, and whether each counts seconds.
struct TimeLine {
  int line;
  bool seconds;
};
std::vector<TimeLine> TimeLines(DropFormat format) {
  switch (format) {
    case DropFormat::Door32: return {{9, false}};
    case DropFormat::DoorSys: return {{18, true}, {19, false}};
    case DropFormat::DorInfo: return {{12, false}};
  }
  return {};
}

}  // namespace

bool ReadDropFile(std::string_view name, std::string_view bytes, DropFile& drop, DropFileError& error) {
  drop = DropFile{};
  error = DropFileError{};
  Fields f(bytes, error);
  const std::string upper = platform::UpperCase(BaseName(name));
  if (upper == "DOOR32.SYS") {
    drop.format = DropFormat::Door32;
  } else if (upper == "DOOR.SYS") {
    drop.format = DropFormat::DoorSys;
  } else if (upper.starts_with("DORINFO") && upper.ends_with(".DEF") && upper.size() >= 11) {
    drop.format = DropFormat::DorInfo;
    const std::string digits = upper.substr(7, upper.size() - 11);
    // DORINFO<n>.DEF is node n; a DORINFO.DEF names no node and is taken
    // as the sample node's, node 1.
    if (!digits.empty()) {
      if (!AllDigits(digits) || digits.size() > 3 || std::stoi(digits) < 1 || std::stoi(digits) > MaxNode) {
        error = {0, "no node number 1 to 255 in the name " + BaseName(name)};
        return false;
      }
      drop.node = std::stoi(digits);
    }
  } else {
    // Any other name: the content tells. DOOR.SYS opens with its port and
    // a colon, DORINFO has its port on line 4, DOOR32.SYS opens with a
    // comm type and is eleven lines long.
    const int count = f.Count();
    if (count >= 1 && PortNumber(f.Raw(1)) >= 0 && Trim(f.Raw(1)).ends_with(':')) {
      drop.format = DropFormat::DoorSys;
    } else if (count >= 4 && PortNumber(f.Raw(4)) >= 0) {
      drop.format = DropFormat::DorInfo;
    } else if (count == Door32Lines && AllDigits(Trim(f.Raw(1))) && Trim(f.Raw(1)).size() == 1) {
      drop.format = DropFormat::Door32;
    } else {
      error = {0, "neither the name nor the content shows a DOOR32.SYS, DOOR.SYS or DORINFO<n>.DEF"};
      return false;
    }
  }
  switch (drop.format) {
    case DropFormat::Door32: ReadDoor32(f, drop); break;
    case DropFormat::DoorSys: ReadDoorSys(f, drop); break;
    case DropFormat::DorInfo: ReadDorInfo(f, drop); break;
  }
  return !f.Failed();
}

std::string WithTimeLeft(std::string_view bytes, const DropFile& drop, int32_t seconds) {
  const int32_t left = std::max(seconds, 0);
  std::vector<LineSpan> lines = SplitLines(bytes);
  std::string out(bytes);
  // From the last line to the first, so earlier offsets stay good.
  std::vector<TimeLine> targets = TimeLines(drop.format);
  std::sort(targets.begin(), targets.end(), [](const TimeLine& a, const TimeLine& b) { return a.line > b.line; });
  for (const TimeLine& t : targets) {
    if (t.line > static_cast<int>(lines.size())) continue;
    const LineSpan& span = lines[static_cast<std::size_t>(t.line - 1)];
    out.replace(span.start, span.length, std::to_string(t.seconds ? left : left / 60));
  }
  return out;
}

}  // namespace tools
