// Wiring of the emulated PC's serial hardware.
#include "platform/machine.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/pc/clock.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/wait.h"

namespace platform {
namespace {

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
constexpr uint16_t UartPorts = 8;

struct ComPort {
  std::unique_ptr<UartDevice> uart;
  std::unique_ptr<SerialLine> ownedLine;
  SerialLine* line = nullptr;
  uint8_t irq = 0;
};

struct MachineState {
  std::array<ComPort, ComPortCount> ports;
};
MachineState machine;

void Remove(int n) {
  ComPort& port = machine.ports[static_cast<std::size_t>(n - 1)];
  if (port.line != nullptr) {
    RemoveHostEdge(port.line);
    port.line->Attach(nullptr);
  }
  if (port.uart) {
    port.uart->SetLineSide(nullptr);
    port.uart->SetInterruptOutput(nullptr);
    UnmapIo(port.uart.get());
    SetIrqLine(port.irq, false);
  }
  port = ComPort{};
}

UartDevice* Install(int n, std::unique_ptr<SerialLine> owned, SerialLine* line, UartChip chip, uint16_t base,
                    uint8_t irq) {
  Remove(n);
  ComPort& port = machine.ports[static_cast<std::size_t>(n - 1)];
  const ComPlace place = StandardComPlace(n);
  port.uart = std::make_unique<UartDevice>(chip);
  port.ownedLine = std::move(owned);
  port.line = line != nullptr ? line : port.ownedLine.get();
  port.irq = irq != 0 ? irq : place.irq;
  UartDevice* uart = port.uart.get();
  const uint8_t wired = port.irq;
  // The board puts the UART's interrupt output on the bus only while OUT2 is
  // set; with OUT2 low the IRQ line is left to other cards (low here).
  uart->SetInterruptOutput(
      [uart, wired](bool level) { SetIrqLine(wired, level && (uart->ModemControl() & uart::McrOut2) != 0); });
  uart->SetLineSide(port.line);
  port.line->Attach(uart);
  AddHostEdge(port.line);
  MapIo(base != 0 ? base : place.base, UartPorts, uart);
  return uart;
}

}  // namespace

ComPlace StandardComPlace(int n) { return StandardPlaces[static_cast<std::size_t>(n - 1)]; }

namespace detail {
bool machineBuilt = false;
}  // namespace detail

void StartMachine() {
  if (detail::machineBuilt) return;
  detail::machineBuilt = true;
  ResetInterrupts();
  for (int n = 1; n <= ComPortCount; ++n) {
    const std::string name = "TACKON_COM" + std::to_string(n);
    const char* value = std::getenv(name.c_str());
    const LineSpec spec = ParseLineSpec(value != nullptr ? value : "null");
    if (spec.kind == LineKind::None) continue;
    Install(n, MakeHostLine(spec), nullptr, spec.chip, spec.base, spec.irq);
  }
}

void ShutdownMachine() {
  for (int n = 1; n <= ComPortCount; ++n) Remove(n);
  detail::machineBuilt = false;
}

UartDevice* InstallComPort(int n, SerialLine* line, UartChip chip, uint16_t base, uint8_t irq) {
  StartMachine();
  return Install(n, nullptr, line, chip, base, irq);
}

void RemoveComPort(int n) {
  StartMachine();
  Remove(n);
}

void FlushHostLines(int64_t timeoutMicros) {
  const int64_t deadline = HostMonotonicMicros() + timeoutMicros;
  for (ComPort& port : machine.ports) {
    if (port.line != nullptr) port.line->FlushToHost(deadline);
  }
}

UartDevice* ComUart(int n) { return machine.ports[static_cast<std::size_t>(n - 1)].uart.get(); }
SerialLine* ComLine(int n) { return machine.ports[static_cast<std::size_t>(n - 1)].line; }

}  // namespace platform
