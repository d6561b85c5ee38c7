// The machine root: the emulated PC built in one place, from one
// configuration, in order: the I/O bus, the 8259 pair, per COM port a UART
// at its place on the bus with its interrupt output and its OUT2 output
// through an AND (as the board wires them) on its IRQ input and its line
// behind it, the video, the console, the heap, the machine's identity and
// the drives. Nothing below the root builds the machine; until it is built
// the bus floats, no interrupt is delivered and no drive is mapped.
//
// A program builds its machine once at start-up, from the settings of its
// environment (machine_config.h); tests and benchmarks build theirs from a
// configuration of their own, as often as they need a fresh one.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/host/serial_line.h"
#include "platform/machine_config.h"
#include "platform/pc/uart_device.h"

namespace platform {

// The standard place of COM n (1..8).
struct ComPlace {
  uint16_t base;
  uint8_t irq;
};
ComPlace StandardComPlace(int n);

// Builds the machine the configuration describes, taking down the one
// built before.
void StartMachine(const MachineConfig& config);
bool MachineStarted();
// Takes every device and line away: the bus floats again.
void ShutdownMachine();
// The configuration the machine was built from (the default before).
const MachineConfig& CurrentMachineConfig();

// Standard error that leads where a caller's line leads (a board that puts
// its caller on all three of the door's descriptors, as inetd does, or
// hands over a socket that is the door's standard error too) would carry
// the sysop's diagnostics to the caller: they are muted then. For the lines
// the configuration names on the host's own descriptors and devices.
void MuteDiagnosticsOnCallerLines(const MachineConfig& config);

// The machine from the environment's settings, read once: what could not
// be used is said before anything is built on it (unless the sysop asked
// for quiet or standard error leads to the caller), then a door's whole
// machine is built, or for nodefile only its drives are mapped: it needs
// no UART, screen or heap, and must not take a caller's line.
void StartMachineFromEnvironment(SettingsFor program = SettingsFor::Doors);

// The console's start-up on the built machine: starts the local display
// the configuration asks for (host_display.h).
void StartConsole();

// Tests: puts a UART of the given chip at COM n's place (or base/irq when
// given) with the line behind it (the caller keeps ownership of the line).
UartDevice* InstallComPort(int n, SerialLine* line, UartChip chip = UartChip::Uart16550A,
                           std::optional<uint16_t> base = std::nullopt, std::optional<uint8_t> irq = std::nullopt);
// Leaves COM n without a UART (as `none`).
void RemoveComPort(int n);

// Passes what every UART has sent on to its host connection, giving slow
// connections at most timeoutMicros in all, then gives every terminal that
// was a caller's line its modes back; for the very end of the program, on
// every path (async-signal-safe where the lines' flushes are).
void FlushHostLines(int64_t timeoutMicros);

UartDevice* ComUart(int n);
SerialLine* ComLine(int n);

}  // namespace platform
