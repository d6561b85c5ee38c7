// Options of any words for `nodefile make`: parsing never fails other than
// by refusing in one line, what it accepts is within the node records'
// ranges, and a caller it accepts gives the very node files that a
// DOOR.SYS saying the same gives `nodefile import`.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "session/records.h"
#include "tools/dropfile.h"
#include "tools/nodemake.h"

namespace {

using fuzzsupport::Require;

// Text that a DOOR.SYS line carries as it is: no line end, no Ctrl-Z, no
// blank at either end (the reader trims those).
bool LineSafe(std::string_view text) {
  if (text.find_first_of("\r\n\x1A") != std::string_view::npos) return false;
  return text.empty() || (text.front() != ' ' && text.front() != '\t' && text.back() != ' ' && text.back() != '\t');
}

// The options' values by name, read from the words again on their own: a
// word "--name=TEXT", or "--name" and the next word.
std::map<std::string, std::string> Values(const std::vector<std::string_view>& words) {
  std::map<std::string, std::string> values;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    const std::size_t equals = word.find('=');
    if (equals != std::string_view::npos) {
      values[std::string(word.substr(0, equals))] = std::string(word.substr(equals + 1));
    } else if (i + 1 < words.size()) {
      values[std::string(word)] = std::string(words[++i]);
    }
  }
  return values;
}

// A DOOR.SYS saying what the words say, each line from its option's word,
// with the lines of what no option gives empty.
std::string DoorSysFor(const std::map<std::string, std::string>& values) {
  const auto value = [&](const char* name, const char* otherwise) {
    const auto it = values.find(name);
    return it == values.end() ? std::string(otherwise) : it->second;
  };
  // Numbers as a board writes them: 007 is 7 (and COM007: no port).
  const auto number = [&](const char* name, const char* otherwise) {
    const std::string text = value(name, otherwise);
    return text.empty() ? text : std::to_string(std::stoll(text));
  };
  std::vector<std::string> lines(31);
  lines[0] = "COM" + number("--port", "0") + ":";
  lines[1] = number("--baud", "");
  lines[3] = number("--node", "1");
  lines[9] = value("--name", "");
  lines[10] = value("--location", "");
  lines[17] = number("--time-left", "0");
  lines[19] = value("--ansi", "no") == "yes" ? "GR" : "NG";
  lines[23] = number("--conference", "");
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The words are the input split at NUL bytes.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at <= input.size();) {
    const std::size_t end = std::min(input.find('\0', at), input.size());
    words.push_back(input.substr(at, end - at));
    at = end + 1;
  }
  tools::DropFile drop;
  std::string error;
  if (!tools::DropFileFromOptions(words, drop, error)) {
    Require(!error.empty(), "a refusal says why");
    return 0;
  }
  Require(drop.node >= 1 && drop.node <= 255, "node within 1 to 255");
  Require(drop.comPort >= 0 && drop.comPort <= 8, "port within COM0 to COM8");
  Require(drop.baud >= 0, "speed not negative");
  Require(drop.link == tools::CallerLink::Local || drop.comPort > 0 || drop.handle >= 0,
          "a caller on a line has a port or a descriptor");
  const std::string settings = tools::DoorSettings(drop, 'N', "/srv/node");
  Require(settings.starts_with("SYSTEM=N:\nTACKON_DRIVE_N=/srv/node\n"), "settings begin with SYSTEM and the drive");
  Require((settings.find("TACKON_COM1=fd:") != std::string::npos) == (drop.format == tools::DropFormat::Door32),
          "a descriptor, and only a descriptor, is printed as the line");

  // The same caller as a DOOR.SYS says it, where a DOOR.SYS can: no
  // descriptor, and texts a line carries as they are.
  const std::map<std::string, std::string> values = Values(words);
  for (const char* text : {"--name", "--location"}) {
    if (values.contains(text) && !LineSafe(values.at(text))) return 0;
  }
  if (values.contains("--socket") || values.contains("--serial")) return 0;
  tools::DropFile read;
  tools::DropFileError problem;
  Require(tools::ReadDropFile("DOOR.SYS", DoorSysFor(values), read, problem), "the DOOR.SYS saying the same reads");
  session::NodeConfig madeConfig, readConfig;
  session::DoorRecord madeRecord, readRecord;
  tools::BuildNodeConfig(drop, 'N', madeConfig);
  tools::BuildNodeConfig(read, 'N', readConfig);
  tools::BuildDoorRecord(drop, madeRecord);
  tools::BuildDoorRecord(read, readRecord);
  Require(madeConfig.bytes == readConfig.bytes, "CONFIG the same as from the DOOR.SYS");
  Require(madeRecord.bytes == readRecord.bytes, "SXDOOR the same as from the DOOR.SYS");
  Require(tools::DoorSettings(read, 'N', "/srv/node") == settings, "settings the same as from the DOOR.SYS");
  return 0;
}
