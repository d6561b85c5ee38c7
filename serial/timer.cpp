// Tick timers and port utilities.
#include "serial/timer.h"

#include "platform/pc/bios.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/wait.h"
#include "serial/uart.h"

namespace serial {

using platform::uart::McrDtr;
using platform::uart::McrRts;
using platform::uart::MsrDcd;

namespace {
// How long one round of DrainOutput's wait may sleep: well under a tick, so
// the timeout is seen on time, and long enough that a held transmitter costs
// next to nothing. A host line that can take more wakes the wait earlier.
constexpr int64_t DrainWaitMicros = 5000;
// The BIOS day in the timers' own type.
constexpr auto TicksPerDay = static_cast<int32_t>(platform::TicksPerDay);
}  // namespace

void StartTickTimer() {
  // The BIOS counter is reached through the platform's tick read; taking one
  // reading here is all the locating there is on this machine.
  (void)CurrentTick();
}

int32_t CurrentTick() { return static_cast<int32_t>(platform::ReadTickCount()); }

void StartTimer(TickTimer& timer, int32_t ticks) {
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  timer.Start = CurrentTick();
  timer.Expiry = timer.Start + ticks;
}

bool TimerExpired(const TickTimer& timer) {
  const int32_t now = CurrentTick();
  if (now > timer.Expiry) return true;
  return now < timer.Start && now + TicksPerDay > timer.Expiry;
}

bool TimeoutOrAbort(PortRec* port, const TickTimer& timer) {
  if (TimerExpired(timer)) {
    AsyncStatus = StatusTimeout;
    return true;
  }
  if (port->AbortFunc != nullptr && port->AbortFunc()) {
    AsyncStatus = StatusUserAbort;
    return true;
  }
  return false;
}

void DrainOutput(PortRec* port, uint16_t ticks) {
  AsyncStatus = StatusOk;
  TickTimer timer;
  StartTimer(timer, ticks);
  while (AsyncStatus == StatusOk && port->OutCount != 0 && !TimeoutOrAbort(port, timer)) {
    platform::IdleWait(DrainWaitMicros);
  }
  const uint16_t condition = static_cast<uint16_t>(AsyncStatus % ReportedOffset);
  if (condition == StatusTimeout || condition == StatusUserAbort) {
    Driver.ReportError(port, Reported(condition));
  }
}

void SetDtr(PortRec* port, bool on) { Driver.SetModemControl(port, on, (port->ModemControl & McrRts) != 0); }

void SetRts(PortRec* port, bool on) { Driver.SetModemControl(port, (port->ModemControl & McrDtr) != 0, on); }

uint8_t ReadModemStatus(PortRec* port, uint8_t keepMask) {
  platform::InterruptsOff off;
  port->ModemStatus = Driver.GetModemStatus(port);
  const uint8_t result = port->ModemStatus;
  port->ModemStatus &= keepMask;
  return result;
}

bool CarrierDetect(PortRec* port) { return (ReadModemStatus(port, 0xFF) & MsrDcd) != 0; }

void ClearPortOptions(PortRec* port, uint16_t mask) {
  port->Options = static_cast<uint16_t>(port->Options & ~(mask & ~OptionSlaveIrq));
}

void RestartSerialForTest() {
  ResetPortLayerForTest();
  StartPortLayer();
  ResetUartDriverForTest();
  InstallUartDriver();
  StartTickTimer();
}

}  // namespace serial
