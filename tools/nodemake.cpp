#include "tools/nodemake.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/dos/diagnostics.h"
#include "platform/dos/stdout.h"

namespace tools {
namespace {

constexpr int64_t MaxInt32 = std::numeric_limits<int32_t>::max();
constexpr int MaxNode = 255;
constexpr int MaxComPort = 8;

// One option: its name, what its value is, and where the value goes.
struct Option {
  std::string_view name;
  std::string_view value;  // as the usage shows it
  std::string_view help;
};

constexpr Option Options[] = {
    {"--node", "N", "the node, 1 to 255 (1 when not given)"},
    {"--name", "TEXT", "the uploader's name"},
    {"--location", "TEXT", "where the uploader calls from"},
    {"--conference", "N", "the conference the uploader is in (0 when not given)"},
    {"--baud", "N", "the connection speed (0: none given)"},
    {"--ansi", "yes|no", "whether the caller takes ANSI colour (no when not given)"},
    {"--time-left", "SECONDS", "the uploader's time left (0 when not given)"},
    {"--port", "N", "the caller's port COMn, as a DOOR.SYS names it; 0 is local"},
    {"--socket", "FD", "the caller's telnet socket, open as descriptor FD"},
    {"--serial", "FD", "the caller's serial line, open as descriptor FD"},
};

std::optional<int64_t> Number(std::string_view text, int64_t min, int64_t max) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
  return value;
}

// Sets one option's value into the caller, or says what is wrong with it.
bool Apply(std::string_view name, std::string_view value, DropFile& drop, std::string& error) {
  const auto number = [&](int64_t min, int64_t max) {
    const auto n = Number(value, min, max);
    if (!n)
      error = std::string(name) + " " + std::string(value) + ": not a number from " + std::to_string(min) + " to " +
              std::to_string(max);
    return n;
  };
  if (name == "--name") {
    drop.userName = value;
  } else if (name == "--location") {
    drop.location = std::string(value);
  } else if (name == "--node") {
    const auto n = number(1, MaxNode);
    if (!n) return false;
    drop.node = static_cast<int>(*n);
  } else if (name == "--conference") {
    const auto n = number(std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
    if (!n) return false;
    drop.conference = static_cast<int16_t>(*n);
  } else if (name == "--baud") {
    const auto n = number(0, MaxInt32);
    if (!n) return false;
    drop.baud = static_cast<int32_t>(*n);
  } else if (name == "--time-left") {
    const auto n = number(-MaxInt32, MaxInt32);
    if (!n) return false;
    drop.timeLeft = static_cast<int32_t>(*n);
  } else if (name == "--ansi") {
    if (value != "yes" && value != "no") {
      error = "--ansi " + std::string(value) + ": neither yes nor no";
      return false;
    }
    drop.ansi = value == "yes";
  } else if (name == "--port") {
    const auto n = number(0, MaxComPort);
    if (!n) return false;
    // As DOOR.SYS names it: a port whose host side the door script sets.
    drop.format = DropFormat::DoorSys;
    drop.comPort = static_cast<int>(*n);
    drop.link = *n == 0 ? CallerLink::Local : CallerLink::Serial;
  } else {  // --socket, --serial
    const auto n = number(0, std::numeric_limits<int>::max());
    if (!n) return false;
    // A line handed over as a descriptor is what DOOR32.SYS describes,
    // and the settings then name it.
    drop.format = DropFormat::Door32;
    drop.handle = static_cast<int>(*n);
    drop.link = name == "--socket" ? CallerLink::Socket : CallerLink::Serial;
  }
  return true;
}

int Usage() {
  platform::WriteStderr("usage: nodefile make DIR [OPTION VALUE]...\n" + MakeOptionsText());
  return 2;
}

}  // namespace

bool DropFileFromOptions(const std::vector<std::string_view>& options, DropFile& drop, std::string& error) {
  drop = DropFile{};
  // No drop file: the settings a DOOR.SYS with a local port gives, unless
  // a descriptor is named.
  drop.format = DropFormat::DoorSys;
  std::vector<std::string_view> given;
  bool lineGiven = false;
  for (std::size_t i = 0; i < options.size(); ++i) {
    std::string_view name = options[i];
    std::string_view value;
    bool hasValue = false;
    if (const std::size_t equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      hasValue = true;
    }
    const Option* option = nullptr;
    for (const Option& o : Options) {
      if (o.name == name) option = &o;
    }
    if (option == nullptr) {
      error = std::string(name) + ": no such option";
      return false;
    }
    // A value given twice would leave the reader guessing which counts.
    for (std::string_view seen : given) {
      if (seen == name) {
        error = std::string(name) + ": given twice";
        return false;
      }
    }
    given.push_back(name);
    const bool line = name == "--port" || name == "--socket" || name == "--serial";
    if (line && lineGiven) {
      error = std::string(name) + ": the caller's line is named already (one of --port, --socket, --serial)";
      return false;
    }
    lineGiven = lineGiven || line;
    if (!hasValue) {
      if (i + 1 == options.size()) {
        error = std::string(name) + ": its value is missing";
        return false;
      }
      value = options[++i];
    }
    if (!Apply(name, value, drop, error)) return false;
  }
  return true;
}

std::string MakeOptionsText() {
  std::string out;
  for (const Option& o : Options) {
    std::string left = "  " + std::string(o.name) + " " + std::string(o.value);
    left.resize(std::max<std::size_t>(left.size() + 1, 22), ' ');
    out += left + std::string(o.help) + "\n";
  }
  return out;
}

int MakeNodeMain(int argc, const char* const* argv) {
  // DIR first: an option in its place is a forgotten directory.
  if (argc < 2 || std::string_view(argv[1]).starts_with("--")) return Usage();
  const std::vector<std::string_view> options(argv + 2, argv + argc);
  DropFile drop;
  std::string error;
  if (!DropFileFromOptions(options, drop, error)) {
    platform::WriteStderr("nodefile: make: " + ShownText(error) + "; nodefile --help lists the options\n");
    platform::LogDiagnostic({"make: ", error});
    return 2;
  }
  return WriteNodeFiles(drop, argv[1]);
}

}  // namespace tools
