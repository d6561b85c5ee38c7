// The emulated PC's serial hardware, wired: the 8259 pair, and per COM port
// a UART at its place on the I/O bus with its interrupt output (gated by
// OUT2, as the board wires it) on its IRQ input, and the line of
// TACKON_COM<n> behind it.
//
// The machine starts itself on the first port access; tests start it over
// and put their own lines in.
#pragma once

#include <cstdint>

#include "platform/host/serial_line.h"
#include "platform/pc/uart_device.h"

namespace platform {

inline constexpr int ComPortCount = 8;

// The standard place of COM n (1..8).
struct ComPlace {
  uint16_t base;
  uint8_t irq;
};
ComPlace StandardComPlace(int n);

// Builds the machine from TACKON_COM1..8 unless it is already built.
void StartMachine();
namespace detail {
extern bool machineBuilt;
}
// Inline: every port access asks.
inline bool MachineStarted() { return detail::machineBuilt; }
// Takes every UART and line away and forgets the machine; the next access
// builds it again.
void ShutdownMachine();

// Tests: puts a UART of the given chip at COM n's place (or base/irq when
// given) with the line behind it (the caller keeps ownership of the line).
UartDevice* InstallComPort(int n, SerialLine* line, UartChip chip = UartChip::Uart16550A, uint16_t base = 0,
                           uint8_t irq = 0);
// Leaves COM n without a UART (as `none`).
void RemoveComPort(int n);

// Passes what every UART has sent on to its host connection, giving slow
// connections at most timeoutMicros in all; for the very end of the program.
void FlushHostLines(int64_t timeoutMicros);

UartDevice* ComUart(int n);
SerialLine* ComLine(int n);

}  // namespace platform
