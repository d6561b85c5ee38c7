// Time for the emulated PC. Nothing above platform/ reads a host clock: the
// BIOS tick counter, DOS date and time, and every timeout derive from the
// one Clock installed here, so a test can put a clock in its place that it
// advances by hand ("18 ticks later") instead of sleeping.
#pragma once

#include <cstdint>
#include <poll.h>

namespace platform {

struct LocalDateTime {
  int year = 1980;    // full year
  int month = 1;      // 1..12
  int day = 1;        // 1..31
  int dayOfWeek = 2;  // 0 = Sunday
  int hour = 0;       // 0..23
  int minute = 0;
  int second = 0;
  int microsecond = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The local date and time of day.
  virtual LocalDateTime Now() = 0;
  // A steady count of microseconds for measuring waits.
  virtual int64_t MonotonicMicros() = 0;
  // Lets time pass until one of the descriptors is ready or the timeout
  // (microseconds, 0 for a mere look) has passed; returns what poll returns.
  // The host clock blocks in poll; a test clock advances itself instead.
  virtual int Idle(pollfd* fds, int count, int64_t timeoutMicros) = 0;
};

// The local date and time at a moment of the host's calendar clock,
// counted in seconds from 1970 (UTC) as a 64-bit number: formed through a
// 64-bit time_t on every host, so that from 2038 on the date does not fall
// back to 1901 or 1970. The host's clock reads its time through this.
LocalDateTime LocalDateTimeAt(int64_t unixSeconds, int microsecond);

// The clock in use: the host's unless a test installed another.
Clock& CurrentClock();
// The host's own steady count of microseconds, whatever clock is in use:
// the one reading of the host's monotonic clock, which the host clock
// counts with, and the measure of the few deadlines that must pass in real
// time even while a test clock stands still (a peer that does not take a
// call, a slow connection at the end of the program).
int64_t HostMonotonicMicros();
// Installs a clock (nullptr puts the host's back). The caller keeps ownership.
void SetClock(Clock* clock);

// A clock that stands still until told to move: for tests.
class ManualClock : public Clock {
 public:
  explicit ManualClock(const LocalDateTime& start = {});
  LocalDateTime Now() override;
  int64_t MonotonicMicros() override;
  // Advances the clock by the timeout and reports nothing ready (descriptors
  // are still looked at, without waiting, so host edges keep working).
  int Idle(pollfd* fds, int count, int64_t timeoutMicros) override;
  void Advance(int64_t micros);
  void Set(const LocalDateTime& at);
  // Seconds since midnight of the current local time, with fractions.
  double SecondsOfDay() const;

 private:
  LocalDateTime start_;
  int64_t elapsed_ = 0;    // microseconds since start_
  int64_t monotonic_ = 0;  // never goes back, even across Set
};

}  // namespace platform
