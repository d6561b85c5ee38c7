#include "door/clock.h"

#include "door/session.h"
#include "platform/bios.h"

namespace door {

int32_t ElapsedSecondsBetween(uint32_t startTick, uint32_t nowTick) {
  int64_t ticks = static_cast<int64_t>(static_cast<int32_t>(nowTick - startTick));
  // The BIOS counter starts over at midnight; a session running past it
  // would otherwise see its time run backwards.
  if (ticks < 0) ticks += platform::TicksPerDay;
  return static_cast<int32_t>(static_cast<double>(ticks) / TicksPerSecond);
}

int32_t ElapsedSeconds(uint32_t startTick) { return ElapsedSecondsBetween(startTick, platform::ReadTickCount()); }

int32_t SecondsLeft() { return Session.Door.TimeLeft() - ElapsedSeconds(Session.SessionStartTick); }

int32_t IdleSecondsLeft() { return IdleLimitSeconds - ElapsedSeconds(Session.LastKeyTick); }

int32_t StatusSecondsLeft() { return 1 - ElapsedSeconds(Session.StatusTick); }

}  // namespace door
