// What the emulated PC is built from: the line behind each serial port, the
// host directory of each drive, the video adapter and its rows, where the
// local screen goes, the screen dump, the heap and the machine's identity.
//
// The program has no options of its own; the machine is set up through the
// environment, the way an emulator's machine is:
//   TACKON_COM1..TACKON_COM8   the line behind each port (line_spec.h)
//   TACKON_DRIVE_A..Z          the host directory of each drive
//   TACKON_VIDEO               vga, ega, ega-mono, mcga, cga, mono
//   TACKON_ROWS                25, 43, 50
//   TACKON_DISPLAY             terminal, text, none
//   TACKON_SCREEN_DUMP         a host file for the page at every end
//   TACKON_QUIET               1: no diagnostics on standard error
// ReadMachineConfig turns those settings into a configuration, once, at the
// start of a program; nothing else reads them. It is pure: the settings come
// from a lookup, so tests and benchmarks give theirs instead of setting the
// environment. A value it cannot use is replaced by what the program uses
// instead, and noted as a finding for the sysop's report.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

ConfigReading ReadMachineConfig(const SettingLookup& lookup);
// The settings of the program's own environment.
ConfigReading ReadHostMachineConfig();

// A finding as the sysop reads it on standard error, one line:
// "TACKON_ROWS=24: not 25, 43 or 50; using 25".
void ReportFinding(const ConfigFinding& finding);

}  // namespace platform
