// What the emulated PC is built from: the line behind each serial port, the
// host directory of each drive, the video adapter and its rows, where the
// local screen goes, the screen dump, the heap and the machine's identity.
//
// The program has no options of its own; the machine is set up through the
// environment, the way an emulator's machine is, with the settings of the
// table MachineSettings() gives (machine_config.cpp: TACKON_COM<n>,
// TACKON_DRIVE_<X>, TACKON_VIDEO, ...). The reader, the --help texts and the
// test that holds the manuals to the programs all read that table.
// ReadMachineConfig turns the settings into a configuration, once, at the
// start of a program; nothing else reads them. It is pure: the settings come
// from a lookup, so tests and benchmarks give theirs instead of setting the
// environment. A value it cannot use is replaced by what the program uses
// instead, and noted as a finding for the sysop's report.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_files.h"
#include "platform/dos/heap.h"
#include "platform/host/host_display.h"
#include "platform/host/line_spec.h"
#include "platform/host/serial_line.h"
#include "platform/pc/bios.h"
#include "platform/pc/video.h"

namespace platform {

inline constexpr int ComPortCount = 8;

struct ComPortConfig {
  // The line behind the port (kind None: no UART answers at the port), the
  // chip and, where the setting moves it, its place.
  LineSpec spec;
  // The setting's text as given; nothing when TACKON_COM<n> is not set
  // (the port then has the default null line).
  std::optional<std::string> given;
  // Tests: a line of the caller's (kept by it) put behind the UART instead
  // of the one the spec names; the port then has a UART even for None.
  SerialLine* line = nullptr;
};

struct MachineConfig {
  std::array<ComPortConfig, ComPortCount> com{};
  DriveRoots drives{};
  VideoAdapter video = VideoAdapter::Vga;
  int rows = 25;
  // Unset: terminal when standard output is a terminal, else text.
  std::optional<DisplayMode> display;
  // Empty: no dump.
  std::string screenDump;
  uint32_t heapSize = DefaultHeapSize;
  MachineIdentity identity{};
  // No diagnostics on standard error (diagnostics.h).
  bool quiet = false;
  // The door log (diagnostics.h); empty for none.
  std::string log;
  // Where the run publishes its local console (console_socket.h); empty
  // for nowhere. Unset: TACKON_CONSOLE was not given, and the host's
  // reading puts the default in (DefaultConsoleDirectory); a configuration
  // of a test's own that leaves it unset publishes nothing.
  std::optional<std::string> consoleDir;
};

// A setting whose value could not be used: which setting, the text it had,
// why it cannot be used, and what the program uses instead.
struct ConfigFinding {
  std::string setting;
  std::string given;
  std::string why;
  std::string usedInstead;
  friend bool operator==(const ConfigFinding&, const ConfigFinding&) = default;
};

struct ConfigReading {
  MachineConfig config;
  std::vector<ConfigFinding> findings;  // in the order of the list above
};

// The value of a setting, or nothing when it is not set.
using SettingLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Which program's settings are read: a door's are all of them; nodefile
// reads only those that say so (the drives its DOS paths are on, quiet).
enum class SettingsFor : uint8_t { Doors, Nodefile };

// One word a setting takes and what it stands for (an enum's value).
struct SettingChoice {
  std::string_view word;
  int value;
  bool shown = true;  // false: taken, but not offered in --help or findings
};
template <typename E>
constexpr SettingChoice Choice(std::string_view word, E value, bool shown = true) {
  return {word, static_cast<int>(value), shown};
}

enum class SettingFamily : uint8_t {
  One,       // the name itself
  ComPorts,  // <n> is 1 to ComPortCount; the value is a line (line_spec.h)
  Drives,    // <X> is a drive letter, upper case
};

// A setting as it is given: the name (TACKON_COM3), the value, the port
// number or drive index of a family's setting, and the choice it is when
// the setting takes words (the reader is called only for one of them).
struct SettingValue {
  std::string name;
  std::string value;
  int index = 0;
  int chosen = 0;
};

struct Setting {
  std::string_view name;  // "TACKON_ROWS"; a family's: "TACKON_COM<n>"
  SettingFamily family;
  // What --help says it is; the choices (or a port's lines and modifiers)
  // follow it there.
  std::string_view help;
  // The words it takes; empty: any text, judged by the reader.
  std::span<const SettingChoice> choices;
  // What a value not among the choices gives; the choice of that word is
  // marked the default in --help.
  std::string_view otherwise;
  bool nodefile;  // nodefile reads it too
  void (*read)(const SettingValue& given, ConfigReading& reading);
};

// Every setting, in the order they are read and their findings told.
std::span<const Setting> MachineSettings();
// The names a setting has: the name itself, or one per port or drive.
std::vector<std::string> SettingNames(const Setting& setting);
// The setting that names the line behind COM<n> ("TACKON_COM1"), n 1 to
// ComPortCount: for every message and sample line that names it.
std::string ComPortSettingName(int n);
// The settings as --help lists them, one entry each, within 80 columns.
std::string SettingsHelp(SettingsFor program);

ConfigReading ReadMachineConfig(const SettingLookup& lookup, SettingsFor program = SettingsFor::Doors);
// The settings of the program's own environment.
ConfigReading ReadHostMachineConfig(SettingsFor program = SettingsFor::Doors);

// The console directory when TACKON_CONSOLE is not set: DIR/tackon in the
// user's runtime directory (XDG_RUNTIME_DIR) when there is one, else
// /tmp/tackon-<uid>.
std::string DefaultConsoleDirectory(const std::optional<std::string>& runtimeDir);
// TACKON_CONSOLE as tackon-console reads it from its environment, with
// the same default as the doors (dir empty for off); given: it was set.
struct ConsoleDirectorySetting {
  std::string dir;
  bool given = false;
};
ConsoleDirectorySetting HostConsoleDirectory();

// A finding as the sysop reads it on standard error, one line:
// "TACKON_ROWS=24: not 25, 43 or 50; using 25".
void ReportFinding(const ConfigFinding& finding);

}  // namespace platform
