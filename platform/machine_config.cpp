// The machine's settings read into a configuration, once.
#include "platform/machine_config.h"

#include <cstdlib>

namespace platform {
namespace {

constexpr int DefaultRows = 25;

void Note(ConfigReading& reading, const std::string& setting, const std::string& given, const std::string& instead) {
  reading.findings.push_back(ConfigFinding{setting, given, instead});
}

void ReadComPorts(const SettingLookup& lookup, ConfigReading& reading) {
  for (int n = 1; n <= ComPortCount; ++n) {
    const std::string name = "TACKON_COM" + std::to_string(n);
    const std::optional<std::string> value = lookup(name);
    if (!value) continue;  // the default: a null line
    LineSpec spec = ParseLineSpec(*value);
    // A value that cannot be read is a null line, with the chip at its
    // standard place: nothing of it is half taken.
    if (!spec.valid) Note(reading, name, *value, "null");
    reading.config.com[static_cast<std::size_t>(n - 1)].spec = std::move(spec);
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
      Note(reading, name, *value, std::string("no drive ") + letter + ":");
      continue;
    }
    reading.config.drives[static_cast<std::size_t>(drive)] = *value;
  }
}

void ReadVideo(const SettingLookup& lookup, ConfigReading& reading) {
  if (const std::optional<std::string> value = lookup("TACKON_VIDEO")) {
    if (!ParseVideoAdapter(value->c_str(), reading.config.video)) Note(reading, "TACKON_VIDEO", *value, "vga");
  }
  if (const std::optional<std::string> value = lookup("TACKON_ROWS")) {
    if (*value == "25" || *value == "43" || *value == "50") {
      reading.config.rows = std::stoi(*value);
    } else {
      Note(reading, "TACKON_ROWS", *value, std::to_string(DefaultRows));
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
      Note(reading, "TACKON_DISPLAY", *value, "terminal on a terminal, else text");
    }
  }
  if (const std::optional<std::string> value = lookup("TACKON_SCREEN_DUMP")) {
    if (value->empty()) {
      Note(reading, "TACKON_SCREEN_DUMP", *value, "no dump");
    } else if (value->size() > MaxScreenDumpPath) {
      Note(reading, "TACKON_SCREEN_DUMP", *value,
           "no dump (a path of at most " + std::to_string(MaxScreenDumpPath) + " bytes)");
    } else {
      reading.config.screenDump = *value;
    }
  }
}

}  // namespace

ConfigReading ReadMachineConfig(const SettingLookup& lookup) {
  ConfigReading reading;
  ReadComPorts(lookup, reading);
  ReadDrives(lookup, reading);
  ReadVideo(lookup, reading);
  ReadDisplay(lookup, reading);
  return reading;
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
