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
// at the port's speed; false when it never did.
bool WaitLineStatus(PortRec* port, uint8_t mask);

// Sends the next queued byte, or leaves it queued with the transmit
// interrupt on when the holding register stays full.
void TransmitNext(PortRec* port);
// Sends a flow character at once, or has the next transmit interrupt send
// it when the holding register stays full.
void SendByteNow(PortRec* port, uint8_t ch);

// The interrupt entries' in-use flags (index 1..4).
extern bool EntryInUse[MaxInterruptEntries + 1];

}  // namespace serial::detail
