// The machine's settings read into a configuration, once.
#include "platform/machine_config.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <unistd.h>

#include "platform/dos/diagnostics.h"

namespace platform {
namespace {

void Note(ConfigReading& reading, const std::string& setting, const std::string& given, const std::string& why,
          const std::string& instead) {
  reading.findings.push_back(ConfigFinding{setting, given, why, instead});
}

// The readers, one a setting: each gets a value that is set (and, for a
// setting that takes words, is one of them) and puts it into the
// configuration, or notes why it cannot.

void ReadComPort(const SettingValue& given, ConfigReading& reading) {
  LineSpec spec = ParseLineSpec(given.value);
  // A value that cannot be read is a null line, with the chip at its
  // standard place: nothing of it is half taken.
  if (!spec.Valid()) Note(reading, given.name, given.value, spec.problem, "null");
  ComPortConfig& port = reading.config.com[static_cast<std::size_t>(given.index - 1)];
  port.spec = std::move(spec);
  port.given = given.value;
}

void ReadDrive(const SettingValue& given, ConfigReading& reading) {
  // An empty directory name maps nothing: the drive stays one DOS does
  // not have.
  if (given.value.empty()) {
    Note(reading, given.name, given.value, "an empty directory name",
         std::string("no drive ") + static_cast<char>('A' + given.index) + ":");
    return;
  }
  reading.config.drives[static_cast<std::size_t>(given.index)] = given.value;
}

void ReadVideo(const SettingValue& given, ConfigReading& reading) {
  reading.config.video = static_cast<VideoAdapter>(given.chosen);
}

void ReadRows(const SettingValue& given, ConfigReading& reading) { reading.config.rows = given.chosen; }

void ReadDisplay(const SettingValue& given, ConfigReading& reading) {
  reading.config.display = static_cast<DisplayMode>(given.chosen);
}

void ReadScreenDump(const SettingValue& given, ConfigReading& reading) {
  if (given.value.empty()) {
    Note(reading, given.name, given.value, "an empty path", "no dump");
  } else if (given.value.size() > MaxScreenDumpPath) {
    Note(reading, given.name, given.value, "a path longer than " + std::to_string(MaxScreenDumpPath) + " bytes",
         "no dump");
  } else {
    reading.config.screenDump = given.value;
  }
}

void ReadQuiet(const SettingValue& given, ConfigReading& reading) { reading.config.quiet = given.chosen != 0; }

void ReadLog(const SettingValue& given, ConfigReading& reading) {
  if (given.value.empty()) {
    Note(reading, given.name, given.value, "an empty path", "no log");
  } else {
    reading.config.log = given.value;
  }
}

// A directory, or off for none; an empty value is refused rather than
// taken for the current directory.
void ReadConsole(const SettingValue& given, ConfigReading& reading) {
  if (given.value == "off") {
    reading.config.consoleDir = "";
  } else if (given.value.empty()) {
    Note(reading, given.name, given.value, "an empty directory name", "off");
    reading.config.consoleDir = "";
  } else {
    reading.config.consoleDir = given.value;
  }
}

constexpr SettingChoice VideoChoices[] = {
    Choice("vga", VideoAdapter::Vga),   Choice("ega", VideoAdapter::Ega), Choice("ega-mono", VideoAdapter::EgaMono),
    Choice("mcga", VideoAdapter::Mcga), Choice("cga", VideoAdapter::Cga), Choice("mono", VideoAdapter::Mono),
};
constexpr SettingChoice RowChoices[] = {{"25", 25}, {"43", 43}, {"50", 50}};
constexpr SettingChoice DisplayChoices[] = {
    Choice("terminal", DisplayMode::Terminal),
    Choice("text", DisplayMode::Text),
    Choice("none", DisplayMode::None),
};
// An empty TACKON_QUIET is how a script unsets it: not quiet, and nothing
// to tell.
constexpr SettingChoice QuietChoices[] = {{"0", 0}, {"1", 1}, {"", 0, false}};

// The settings a sysop writes. To add one: a row here (its name, what
// --help says, the words it takes if it takes words, what a value that
// cannot be used gives, whether nodefile reads it too) and a reader above
// that puts the value into MachineConfig. The reader loop, the --help texts
// and the manual test follow the table; the manual pages and the README
// must then name the setting and its words, or that test fails.
constexpr Setting Settings[] = {
    {"TACKON_COM<n>",
     SettingFamily::ComPorts,
     "the line behind serial port n, 1 to 8:",
     {},
     "null",
     false,
     ReadComPort},
    {"TACKON_DRIVE_<X>",
     SettingFamily::Drives,
     "host directory for DOS drive X: (TACKON_DRIVE_C=/srv/bbs)",
     {},
     "",
     true,
     ReadDrive},
    {"TACKON_VIDEO", SettingFamily::One, "the adapter:", VideoChoices, "vga", false, ReadVideo},
    {"TACKON_ROWS", SettingFamily::One, "text rows of the screen:", RowChoices, "25", false, ReadRows},
    {"TACKON_DISPLAY", SettingFamily::One, "the local screen:", DisplayChoices, "terminal on a terminal, else text",
     false, ReadDisplay},
    {"TACKON_SCREEN_DUMP",
     SettingFamily::One,
     "a host file that gets the text page at every end",
     {},
     "",
     false,
     ReadScreenDump},
    {"TACKON_QUIET", SettingFamily::One,
     "1 silences standard error about settings, lines and files that cannot be used, reached or found:", QuietChoices,
     "0", true, ReadQuiet},
    {"TACKON_LOG",
     SettingFamily::One,
     "a host file every diagnostic is appended to, with a summary of each run",
     {},
     "",
     true,
     ReadLog},
    {"TACKON_CONSOLE",
     SettingFamily::One,
     "the directory of the local console's socket, for tackon-console; off for none; default"
     " $XDG_RUNTIME_DIR/tackon, or /tmp/tackon-<uid>",
     {},
     "",
     false,
     ReadConsole},
};

// "a, b or c" of the words a setting offers.
std::string Listed(std::span<const SettingChoice> choices) {
  std::vector<std::string_view> words;
  for (const SettingChoice& c : choices) {
    if (c.shown) words.push_back(c.word);
  }
  std::string list;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) list += i + 1 == words.size() ? " or " : ", ";
    list += words[i];
  }
  return list;
}

// The words of a setting as --help offers them: "vga (default), ega, ...",
// or for a port its lines and their modifiers.
std::string Offered(const Setting& setting) {
  std::string text;
  const auto add = [&text, &setting](std::string_view word) {
    if (!text.empty()) text += ", ";
    text += word;
    if (word == setting.otherwise) text += " (default)";
  };
  if (setting.family == SettingFamily::ComPorts) {
    for (const LineKindWord& kind : LineKinds) add(kind.form);
    text += "; modifiers";
    for (const LineModifierWord& mod : LineModifiers) {
      text += " ,";
      text += mod.form;
      if (!mod.onlyOn.empty()) text += " (" + std::string(mod.onlyOn) + ")";
    }
    return text;
  }
  for (const SettingChoice& c : setting.choices) {
    if (c.shown) add(c.word);
  }
  return text;
}

// The text after the name, its words folded onto lines of at most 80
// columns that start at the given column.
std::string Folded(std::string_view text, std::size_t column) {
  constexpr std::size_t Width = 80;
  std::string out;
  std::size_t used = column;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
    if (used > column && used + 1 + word.size() > Width) {
      out += "\n" + std::string(column, ' ');
      used = column;
    } else if (used > column) {
      out += ' ';
      ++used;
    }
    out += word;
    used += word.size();
  }
  return out + "\n";
}

}  // namespace

std::span<const Setting> MachineSettings() { return Settings; }

namespace {
// A family's name up to its placeholder: "TACKON_COM" of "TACKON_COM<n>".
std::string_view Stem(const Setting& setting) { return setting.name.substr(0, setting.name.find('<')); }
}  // namespace

std::string ComPortSettingName(int n) {
  const auto ports = std::find_if(std::begin(Settings), std::end(Settings),
                                  [](const Setting& s) { return s.family == SettingFamily::ComPorts; });
  return std::string(Stem(*ports)) + std::to_string(n);
}

std::vector<std::string> SettingNames(const Setting& setting) {
  const std::string_view stem = Stem(setting);
  std::vector<std::string> names;
  switch (setting.family) {
    case SettingFamily::One: names.emplace_back(setting.name); break;
    case SettingFamily::ComPorts:
      for (int n = 1; n <= ComPortCount; ++n) names.push_back(ComPortSettingName(n));
      break;
    case SettingFamily::Drives:
      for (int drive = 0; drive < DriveCount; ++drive)
        names.push_back(std::string(stem) + static_cast<char>('A' + drive));
      break;
  }
  return names;
}

std::string SettingsHelp(SettingsFor program) {
  constexpr std::size_t Column = 22;
  std::string text;
  for (const Setting& setting : Settings) {
    if (program == SettingsFor::Nodefile && !setting.nodefile) continue;
    std::string line = "  " + std::string(setting.name);
    line.resize(Column - 1, ' ');
    const std::string offered = Offered(setting);
    text += line + " " + Folded(std::string(setting.help) + (offered.empty() ? "" : " " + offered), Column);
  }
  return text;
}

std::string DefaultConsoleDirectory(const std::optional<std::string>& runtimeDir) {
  if (runtimeDir && !runtimeDir->empty()) return *runtimeDir + "/tackon";
  return "/tmp/tackon-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

ConfigReading ReadMachineConfig(const SettingLookup& lookup, SettingsFor program) {
  ConfigReading reading;
  for (const Setting& setting : Settings) {
    if (program == SettingsFor::Nodefile && !setting.nodefile) continue;
    const std::vector<std::string> names = SettingNames(setting);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::optional<std::string> value = lookup(names[i]);
      if (!value) continue;  // not set: the default
      SettingValue given{names[i], *value,
                         setting.family == SettingFamily::ComPorts ? static_cast<int>(i) + 1 : static_cast<int>(i)};
      if (!setting.choices.empty()) {
        const auto choice = std::find_if(setting.choices.begin(), setting.choices.end(),
                                         [&value](const SettingChoice& c) { return c.word == *value; });
        if (choice == setting.choices.end()) {
          Note(reading, names[i], *value, "not " + Listed(setting.choices), std::string(setting.otherwise));
          continue;
        }
        given.chosen = choice->value;
      }
      setting.read(given, reading);
    }
  }
  return reading;
}

namespace {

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

void ReportFinding(const ConfigFinding& finding) {
  Diagnose({finding.setting, "=", Shown(finding.given), ": ", finding.why, "; using ", finding.usedInstead});
}

namespace {
std::optional<std::string> HostSetting(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}
}  // namespace

ConsoleDirectorySetting HostConsoleDirectory() {
  const std::optional<std::string> given = HostSetting("TACKON_CONSOLE");
  if (!given) return {DefaultConsoleDirectory(HostSetting("XDG_RUNTIME_DIR")), false};
  return {*given == "off" ? std::string() : *given, true};
}

ConfigReading ReadHostMachineConfig(SettingsFor program) {
  // The one place the program reads its machine's settings from the host;
  // the DOS environment service answers the program's own questions (such
  // as SYSTEM) by itself.
  ConfigReading reading = ReadMachineConfig(
      [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      program);
  if (program == SettingsFor::Doors && !reading.config.consoleDir) {
    reading.config.consoleDir = DefaultConsoleDirectory(HostSetting("XDG_RUNTIME_DIR"));
  }
  return reading;
}

}  // namespace platform
