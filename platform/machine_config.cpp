// The machine's settings read into a configuration, once.
#include "platform/machine_config.h"

#include <cstdlib>

#include "platform/dos/diagnostics.h"

namespace platform {
namespace {

constexpr int DefaultRows = 25;

void Note(ConfigReading& reading, const std::string& setting, const std::string& given, const std::string& why,
          const std::string& instead) {
  reading.findings.push_back(ConfigFinding{setting, given, why, instead});
}

void ReadComPorts(const SettingLookup& lookup, ConfigReading& reading) {
  for (int n = 1; n <= ComPortCount; ++n) {
    const std::string name = "TACKON_COM" + std::to_string(n);
    const std::optional<std::string> value = lookup(name);
    if (!value) continue;  // the default: a null line
    LineSpec spec = ParseLineSpec(*value);
    // A value that cannot be read is a null line, with the chip at its
    // standard place: nothing of it is half taken.
    if (!spec.Valid()) Note(reading, name, *value, spec.problem, "null");
    ComPortConfig& port = reading.config.com[static_cast<std::size_t>(n - 1)];
    port.spec = std::move(spec);
    port.given = *value;
  }
}

void ReadDrives(const SettingLookup& lookup, ConfigReading& reading) {
  for (int drive = 0; drive < DriveCount; ++drive) {
    const char letter = static_cast<char>('A' + drive);
    const std::string name = std::string("TACKON_DRIVE_") + letter;
    const std::optional<std::string> value = lookup(name);
    if (!value) continue;
    // An empty directory name maps nothing: the drive stays one DOS does
    // not have.
    if (value->empty()) {
      Note(reading, name, *value, "an empty directory name", std::string("no drive ") + letter + ":");
      continue;
    }
    reading.config.drives[static_cast<std::size_t>(drive)] = *value;
  }
}

void ReadVideo(const SettingLookup& lookup, ConfigReading& reading) {
  if (const std::optional<std::string> value = lookup("TACKON_VIDEO")) {
    if (!ParseVideoAdapter(value->c_str(), reading.config.video)) {
      Note(reading, "TACKON_VIDEO", *value, "not vga, ega, ega-mono, mcga, cga or mono", "vga");
    }
  }
  if (const std::optional<std::string> value = lookup("TACKON_ROWS")) {
    if (*value == "25" || *value == "43" || *value == "50") {
      reading.config.rows = std::stoi(*value);
    } else {
      Note(reading, "TACKON_ROWS", *value, "not 25, 43 or 50", std::to_string(DefaultRows));
    }
  }
}

void ReadDisplay(const SettingLookup& lookup, ConfigReading& reading) {
  if (const std::optional<std::string> value = lookup("TACKON_DISPLAY")) {
    if (*value == "terminal") {
      reading.config.display = DisplayMode::Terminal;
    } else if (*value == "text") {
      reading.config.display = DisplayMode::Text;
    } else if (*value == "none") {
      reading.config.display = DisplayMode::None;
    } else {
      Note(reading, "TACKON_DISPLAY", *value, "not terminal, text or none", "terminal on a terminal, else text");
    }
  }
  if (const std::optional<std::string> value = lookup("TACKON_SCREEN_DUMP")) {
    if (value->empty()) {
      Note(reading, "TACKON_SCREEN_DUMP", *value, "an empty path", "no dump");
    } else if (value->size() > MaxScreenDumpPath) {
      Note(reading, "TACKON_SCREEN_DUMP", *value, "a path longer than " + std::to_string(MaxScreenDumpPath) + " bytes",
           "no dump");
    } else {
      reading.config.screenDump = *value;
    }
  }
}

void ReadQuiet(const SettingLookup& lookup, ConfigReading& reading) {
  const std::optional<std::string> value = lookup("TACKON_QUIET");
  if (!value || value->empty() || *value == "0") return;
  if (*value == "1") {
    reading.config.quiet = true;
  } else {
    Note(reading, "TACKON_QUIET", *value, "not 0 or 1", "0");
  }
}

// A value shown so that blanks in it, or its being empty, can be seen, and
// a very long one (a runaway path) cut so the line still says what is used.
std::string Shown(const std::string& value) {
  constexpr std::size_t ShownLimit = 200;
  if (value.size() > ShownLimit) return Shown(value.substr(0, ShownLimit)) + "...";
  if (!value.empty() && value.find_first_of(" \t") == std::string::npos) return value;
  std::string quoted = "'";
  for (const char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

ConfigReading ReadMachineConfig(const SettingLookup& lookup) {
  ConfigReading reading;
  ReadComPorts(lookup, reading);
  ReadDrives(lookup, reading);
  ReadVideo(lookup, reading);
  ReadDisplay(lookup, reading);
  ReadQuiet(lookup, reading);
  return reading;
}

void ReportFinding(const ConfigFinding& finding) {
  Diagnose({finding.setting, "=", Shown(finding.given), ": ", finding.why, "; using ", finding.usedInstead});
}

ConfigReading ReadHostMachineConfig() {
  // The one place the program reads its machine's settings from the host;
  // the DOS environment service answers the program's own questions (such
  // as SYSTEM) by itself.
  return ReadMachineConfig([](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace platform
