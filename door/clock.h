// The session clock: the caller's time left, the idle limit and the
// one-second pulse of the status bar, all counted in BIOS timer ticks
// against the tick counts of the session state. Nothing is cached: every
// call reads the tick counter afresh.
#pragma once

#include <cstdint>

namespace door {

// Seconds after which a caller without a key is dropped.
inline constexpr int32_t IdleLimitSeconds = 300;
// The timer's rate as DOS programs count it.
inline constexpr double TicksPerSecond = 18.2;

// Whole seconds from startTick to now: the signed tick difference divided
// by 18.2, truncated toward zero. A difference that comes out negative
// means the counter passed midnight, and a day's ticks are added.
int32_t ElapsedSeconds(uint32_t startTick);
// The same from a given current tick, for callers that already read it.
int32_t ElapsedSecondsBetween(uint32_t startTick, uint32_t nowTick);

// How many ticks after nowTick ElapsedSecondsBetween(startTick, ...) first
// reaches seconds: 0 when it already has (or seconds is 0 or less). A
// waiting loop sleeps that long, and the count it then reads has reached
// the second.
int64_t TicksUntilElapsed(uint32_t startTick, int32_t seconds, uint32_t nowTick);

// A 64-bit sum or difference of session counts cut to 32 bits, wrapping
// the way the door's 32-bit arithmetic does.
int32_t Wrapped(int64_t value);

int32_t SecondsLeft();
int32_t IdleSecondsLeft();
int32_t StatusSecondsLeft();

}  // namespace door
