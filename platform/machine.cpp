// The emulated PC, built and wired.
#include "platform/machine.h"

#include <array>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/console.h"
#include "platform/dos/diagnostics.h"
#include "platform/host/console_socket.h"
#include "platform/host/line_transport.h"
#include "platform/pc/clock.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/wait.h"

namespace platform {
namespace {

// Indexed by port number less one: COM3 is entry 2, at 0x3E8 on IRQ 4. Install falls back on these
// values for whichever of base and IRQ it is not given.
constexpr std::array<ComPlace, ComPortCount> StandardPlaces = {{
    {0x3F8, 4},
    {0x2F8, 3},
    {0x3E8, 4},
    {0x2E8, 3},
    {0x4220, 3},
    {0x4228, 3},
    {0x5220, 3},
    {0x5228, 3},
}};
// How many consecutive I/O addresses one UART answers: COM1 at 0x3F8 takes 0x3F8 to 0x3FF.
constexpr uint16_t UartPorts = 8;

// The members stand in the order Remove needs: assigning an empty ComPort replaces them from the
// top, so the UART is destroyed before the line it used.
struct ComPort {
  std::unique_ptr<UartDevice> uart;
  // Set only for lines built from a spec. A line handed in by a caller appears in line alone and
  // outlives the port.
  std::unique_ptr<SerialLine> ownedLine;
  SerialLine* line = nullptr;
  uint8_t irq = 0;
  // The two UART output lines that meet at the board's gate.
  bool interrupt = false;
  bool out2 = false;
};

struct MachineState {
  MachineConfig config;
  std::array<ComPort, ComPortCount> ports;
  bool built = false;
};
// The one machine of the process. Its ports sit in a fixed array, so the address of a ComPort
// stays good as the context of the UART callbacks.
MachineState machine;

// n counts from 1 to ComPortCount; callers must keep to that range, as it is not checked here.
ComPort& Port(int n) { return machine.ports[static_cast<std::size_t>(n - 1)]; }

// Unhooks the port from both sides before anything is destroyed, so that neither the line, the bus
// nor a callback keeps a pointer to a dead UART. On an empty port it does nothing, which lets
// Install and ShutdownMachine call it unconditionally.
void Remove(int n) {
  ComPort& port = Port(n);
  if (port.line != nullptr) {
    RemoveHostEdge(port.line);
    port.line->Attach(nullptr);
  }
  if (port.uart) {
    port.uart->SetLineSide(nullptr);
    port.uart->SetInterruptOutput(nullptr, nullptr);
    port.uart->SetOut2Output(nullptr, nullptr);
    UnmapIo(port.uart.get());
    // With the outputs disconnected no callback can lower the IRQ any more, so a level left high
    // is dropped here, while port.irq is still known.
    SetIrqLine(port.irq, false);
  }
  port = ComPort{};
}

// The board ANDs the UART's interrupt output with its OUT2 output onto the
// IRQ line: OUT2 enables the driver that puts the interrupt on the bus, and
// with OUT2 low the line is left to other cards (low here).
void DriveIrq(const ComPort& port) { SetIrqLine(port.irq, port.interrupt && port.out2); }
// context is the ComPort that Install registered. The level is stored before driving, because the
// gate needs the latest state of both outputs whichever one changed.
void UartInterruptWiring(void* context, bool level) {
  ComPort& port = *static_cast<ComPort*>(context);
  port.interrupt = level;
  DriveIrq(port);
}
void UartOut2Wiring(void* context, bool level) {
  ComPort& port = *static_cast<ComPort*>(context);
  port.out2 = level;
  DriveIrq(port);
}

// Takes either an owned line or a borrowed one; the borrowed one wins when both are given. The IRQ
// is stored before the outputs are connected, since the callbacks read it, and the bus mapping
// comes last, when the UART is fully wired.
UartDevice* Install(int n, std::unique_ptr<SerialLine> owned, SerialLine* line, UartChip chip,
                    std::optional<uint16_t> base, std::optional<uint8_t> irq) {
  Remove(n);
  ComPort& port = Port(n);
  const ComPlace place = StandardComPlace(n);
  port.uart = std::make_unique<UartDevice>(chip);
  port.ownedLine = std::move(owned);
  port.line = line != nullptr ? line : port.ownedLine.get();
  port.irq = irq.value_or(place.irq);
  UartDevice* uart = port.uart.get();
  uart->SetInterruptOutput(&UartInterruptWiring, &port);
  uart->SetOut2Output(&UartOut2Wiring, &port);
  uart->SetLineSide(port.line);
  port.line->Attach(uart);
  AddHostEdge(port.line);
  MapIo(base.value_or(place.base), UartPorts, uart);
  return uart;
}

}  // namespace

ComPlace StandardComPlace(int n) { return StandardPlaces[static_cast<std::size_t>(n - 1)]; }

// Also serves as a restart: the shutdown first clears ports, bus and configuration, and finds
// nothing to remove on the first call.
void StartMachine(const MachineConfig& config) {
  ShutdownMachine();
  machine.config = config;
  ResetIoBus();
  // The 8259 pair as the BIOS leaves it, on the bus, delivering.
  ResetInterrupts();
  for (int n = 1; n <= ComPortCount; ++n) {
    const ComPortConfig& com = config.com[static_cast<std::size_t>(n - 1)];
    const LineSpec& spec = com.spec;
    // A line supplied by the caller takes precedence over the spec's kind, but chip, base and IRQ
    // still come from the spec.
    if (com.line != nullptr) {
      Install(n, nullptr, com.line, spec.chip, spec.base, spec.irq);
    } else if (spec.kind != LineKind::None) {
      const std::string port = "COM" + std::to_string(n);
      // The line gets both the port's name and its setting as written, such as COM2 and
      // TACKON_COM2=null.
      Install(n, MakeHostLine(spec, port, ComPortSettingName(n) + "=" + com.given.value_or("")), nullptr, spec.chip,
              spec.base, spec.irq);
    }
  }
  ResetVideo(DefaultVideoConfig(config.video, config.rows));
  ResetConsole();
  ResetHeap(config.heapSize);
  SetMachineIdentity(config.identity);
  SetDriveRoots(config.drives);
  // Set last, so MachineStarted stays false until every part is in place.
  machine.built = true;
}

bool MachineStarted() { return machine.built; }

void ShutdownMachine() {
  for (int n = 1; n <= ComPortCount; ++n) Remove(n);
  ResetIoBus();
  SetInterruptDeliverer(nullptr);
  SetDriveRoots(DriveRoots{});
  machine.config = MachineConfig{};
  machine.built = false;
}

// Refers to live state: a shutdown, and so the next start, resets it. Copy what must outlast that.
const MachineConfig& CurrentMachineConfig() { return machine.config; }

void MuteDiagnosticsOnCallerLines(const MachineConfig& config) {
  struct stat err {};
  if (fstat(STDERR_FILENO, &err) != 0) return;  // no standard error: nothing reaches anyone
  // Device and inode together identify an open file, so two descriptors match even when their
  // numbers differ. A descriptor that cannot be examined counts as different.
  const auto sameAsStderr = [&err](int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_dev == err.st_dev && st.st_ino == err.st_ino;
  };
  for (const ComPortConfig& com : config.com) {
    if (com.line != nullptr) continue;
    const LineSpec& spec = com.spec;
    bool caller = false;
    if (spec.kind == LineKind::Stdio) caller = sameAsStderr(STDIN_FILENO) || sameAsStderr(STDOUT_FILENO);
    if (spec.kind == LineKind::Fd) caller = sameAsStderr(spec.fd);
    // A terminal is named by path, so the device numbers are compared: they agree even when two
    // different nodes lead to one device. They mean something only for device files, hence both
    // character device checks.
    if (spec.kind == LineKind::Tty) {
      struct stat device {};
      caller = stat(spec.path.c_str(), &device) == 0 && S_ISCHR(device.st_mode) && S_ISCHR(err.st_mode) &&
               device.st_rdev == err.st_rdev;
    }
    if (caller) MuteDiagnostics();
  }
}

// Quiet and muting are settled before the first finding is reported, or it could reach the caller.
void StartMachineFromEnvironment(SettingsFor program) {
  const ConfigReading reading = ReadHostMachineConfig(program);
  SetDiagnosticsQuiet(reading.config.quiet);
  MuteDiagnosticsOnCallerLines(reading.config);
  // Before anything is said, so that the log has the findings too.
  if (!reading.config.log.empty()) OpenDiagnosticsLog(reading.config.log);
  for (const ConfigFinding& finding : reading.findings) ReportFinding(finding);
  if (program == SettingsFor::Nodefile) {
    SetDriveRoots(reading.config.drives);
  } else {
    StartMachine(reading.config);
  }
}

// Reads the stored configuration, so StartMachine must have run before. The caller's host objects
// are collected first because the display is started with the complete list.
void StartConsole() {
  HostDisplaySettings settings;
  settings.mode = machine.config.display;
  settings.screenDump = machine.config.screenDump;
  const auto add = [&settings](const std::optional<HostObject>& object) {
    if (object) settings.callerLines.push_back(*object);
  };
  for (const ComPortConfig& com : machine.config.com) {
    if (com.line != nullptr) continue;
    switch (com.spec.kind) {
      case LineKind::Stdio:
        settings.callerOnStdio = true;
        add(HostObjectOf(STDIN_FILENO));
        add(HostObjectOf(STDOUT_FILENO));
        break;
      case LineKind::Fd: add(HostObjectOf(com.spec.fd)); break;
      case LineKind::Tty: add(HostObjectAt(com.spec.path)); break;
      default: break;
    }
  }
  StartHostDisplay(settings);
  // After the display's exit handler, so it runs before it: the consoles
  // get the last screen the door drew, and the end, first.
  StartConsoleSocket(machine.config.consoleDir.value_or(""));
}

UartDevice* InstallComPort(int n, SerialLine* line, UartChip chip, std::optional<uint16_t> base,
                           std::optional<uint8_t> irq) {
  return Install(n, nullptr, line, chip, base, irq);
}

void RemoveComPort(int n) { Remove(n); }

void FlushHostLines(int64_t timeoutMicros) {
  // One deadline shared by all ports: with 500000 given, a first line that takes 400000 leaves
  // 100000 for the rest.
  const int64_t deadline = HostMonotonicMicros() + timeoutMicros;
  for (ComPort& port : machine.ports) {
    if (port.line != nullptr) port.line->FlushToHost(deadline);
  }
  // Only now: with its modes back, a terminal would turn the last line
  // ends of the door on their way out.
  RestoreLineTerminals();
}

// Null when the port has no UART. The pointer lasts until the port is removed or installed anew,
// or the machine is shut down.
UartDevice* ComUart(int n) { return Port(n).uart.get(); }
SerialLine* ComLine(int n) { return Port(n).line; }

}  // namespace platform
