// Pieces the UART driver's configuration side and data path share.
#pragma once

#include <cstdint>

#include "platform/pc/io_bus.h"
#include "serial/uart.h"

namespace serial::detail {

inline uint8_t In(uint16_t base, UartReg reg) {
  return platform::InPort(static_cast<uint16_t>(base + static_cast<uint16_t>(reg)));
}
inline void Out(uint16_t base, UartReg reg, uint8_t value) {
  platform::OutPort(static_cast<uint16_t>(base + static_cast<uint16_t>(reg)), value);
}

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
