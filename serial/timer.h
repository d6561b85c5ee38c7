// Tick timers and the everyday port utilities the door uses.
//
// Time is measured in ticks of the BIOS timer counter (about 18.2 a second,
// back to 0 at midnight after platform::TicksPerDay ticks). Timers are plain values
// owned by their users. The utilities reach the driver only through the
// DriverTable, and every wait blocks in the platform's idle wait instead of
// spinning, so the interrupt handler keeps sending while the main line waits.
#pragma once

#include <cstdint>

#include "serial/port.h"

namespace serial {

struct TickTimer {
  int32_t Start = 0;
  int32_t Expiry = 0;
};

// Locates the tick counter; run once after the UART driver has started.
void StartTickTimer();
// The current tick count (one consistent read of the BIOS counter).
int32_t CurrentTick();

void StartTimer(TickTimer& timer, int32_t ticks);
bool TimerExpired(const TickTimer& timer);
bool TimeoutOrAbort(PortRec* port, const TickTimer& timer);
void DrainOutput(PortRec* port, uint16_t ticks);
// BufferStatus's free room in the output buffer; the door asks before
// every byte it sends, so it is here to inline.
inline uint16_t OutBufferFree(PortRec* port) {
  uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
  Driver.BufferStatus(port, inFree, outFree, inUsed, outUsed);
  return outFree;
}
void SetDtr(PortRec* port, bool on);
void SetRts(PortRec* port, bool on);
uint8_t ReadModemStatus(PortRec* port, uint8_t keepMask);
bool CarrierDetect(PortRec* port);
void ClearPortOptions(PortRec* port, uint16_t mask);

// Tests and benchmarks start the whole serial layer over, in start-up order:
// the port layer, the UART driver, the tick timer. The exit chain is the
// caller's to start over (the port layer puts its close on it).
void RestartSerialForTest();

}  // namespace serial
