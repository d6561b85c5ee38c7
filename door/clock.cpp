#include "door/clock.h"

#include "platform/pc/bios.h"
#include "session/session.h"

namespace door {

using session::Session;

// The session's counts are 32-bit numbers, and the door's 32-bit arithmetic
// wraps where it overflows (a TimeLeft at the end of its range plus one more
// step of the sysop's time keys comes out at the other end). Each sum is
// therefore formed in 64 bits and cut to 32, which C++20 defines as the
// same wrap; done in 32 bits, the overflow would be undefined.
int32_t Wrapped(int64_t value) { return static_cast<int32_t>(value); }

namespace {

int64_t TicksBetween(uint32_t startTick, uint32_t nowTick) {
  int64_t ticks = static_cast<int64_t>(static_cast<int32_t>(nowTick - startTick));
  // The BIOS counter starts over at midnight; a session running past it
  // would otherwise see its time run backwards.
  if (ticks < 0) ticks += platform::TicksPerDay;
  return ticks;
}

int32_t SecondsOfTicks(int64_t ticks) { return static_cast<int32_t>(static_cast<double>(ticks) / TicksPerSecond); }

}  // namespace

int32_t ElapsedSecondsBetween(uint32_t startTick, uint32_t nowTick) {
  return SecondsOfTicks(TicksBetween(startTick, nowTick));
}

int64_t TicksUntilElapsed(uint32_t startTick, int32_t seconds, uint32_t nowTick) {
  if (seconds <= 0) return 0;
  // The fewest ticks that count as that many seconds, by the very division
  // the clock counts with.
  auto needed = static_cast<int64_t>(seconds * TicksPerSecond);
  while (needed > 0 && SecondsOfTicks(needed - 1) >= seconds) --needed;
  while (SecondsOfTicks(needed) < seconds) ++needed;
  const int64_t left = needed - TicksBetween(startTick, nowTick);
  return left > 0 ? left : 0;
}

int32_t ElapsedSeconds(uint32_t startTick) { return ElapsedSecondsBetween(startTick, platform::ReadTickCount()); }

int32_t SecondsLeft() { return Wrapped(int64_t{Session.Door.TimeLeft()} - ElapsedSeconds(Session.SessionStartTick)); }

int32_t IdleSecondsLeft() { return Wrapped(int64_t{IdleLimitSeconds} - ElapsedSeconds(Session.LastKeyTick)); }

int32_t StatusSecondsLeft() { return Wrapped(int64_t{1} - ElapsedSeconds(Session.StatusTick)); }

}  // namespace door
