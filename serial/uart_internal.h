// Pieces the UART driver's configuration side and data path share.
#pragma once

#include <cstdint>

#include "platform/pc/io_bus.h"
#include "platform/pc/uart_registers.h"
#include "serial/uart.h"

namespace serial::detail {

using Reg = platform::uart::Reg;

inline uint8_t In(uint16_t base, Reg reg) { return platform::InPort(platform::uart::PortOf(base, reg)); }
inline void Out(uint16_t base, Reg reg, uint8_t value) { platform::OutPort(platform::uart::PortOf(base, reg), value); }

// The interrupts the driver enables while the transmit chain is idle
// (received data, line status, modem status) and while it sends (the same
// and the transmit interrupt).
inline constexpr uint8_t IerIdle =
    platform::uart::IerReceived | platform::uart::IerLineStatus | platform::uart::IerModemStatus;
inline constexpr uint8_t IerSending = IerIdle | platform::uart::IerTransmit;

// Waits until the LSR shows all of mask, for at most four character times
// at the port's speed; false when it never did. Every LSR read also clears
// its error bits: they are kept for GetChar as the interrupt handler keeps
// them. The first read, which nearly always finds the transmitter ready, is
// here for the transmit chain to inline; the rest of the wait is WaitMoreForLineStatus.
bool WaitMoreForLineStatus(PortRec* port, uint8_t mask);
inline bool WaitLineStatus(PortRec* port, uint8_t mask) {
  const uint8_t lsr = In(port->Base, Reg::LineStatus);
  port->LineStatus |= lsr;
  if ((lsr & mask) == mask) return true;
  return WaitMoreForLineStatus(port, mask);
}

// Sends the next queued byte, or leaves it queued with the transmit
// interrupt on when the holding register stays full.
void TransmitNext(PortRec* port);
// Sends a flow character at once, or has the next transmit interrupt send
// it when the holding register stays full.
void SendByteNow(PortRec* port, uint8_t ch);

// The interrupt entries' in-use flags (index 1..4).
extern bool EntryInUse[MaxInterruptEntries + 1];

}  // namespace serial::detail
