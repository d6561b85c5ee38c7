/*
 * Supplies the date, the time of day, a steady microsecond count and waiting through one
 * replaceable clock pointer, which is never null. The host clock asks the operating system and
 * blocks in poll, while the manual clock works out its date from a start moment plus the
 * microseconds it was advanced. That sum passes through a day number, so it carries correctly over
 * midnight, month ends and leap days.
 */
#include "platform/pc/clock.h"

#include <cerrno>
#include <ctime>

// A 32-bit time_t runs out in January 2038; the build asks every target for
// a 64-bit one (_TIME_BITS=64 where the C library has both).
static_assert(sizeof(time_t) >= 8, "the calendar clock needs a 64-bit time_t");

namespace platform {
namespace {

class HostClock : public Clock {
 public:
  LocalDateTime Now() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return LocalDateTimeAt(now.tv_sec, static_cast<int>(now.tv_nsec / 1000));
  }

  int64_t MonotonicMicros() override { return HostMonotonicMicros(); }

  int Idle(pollfd* fds, int count, int64_t timeoutMicros) override {
    // poll counts in milliseconds; round up so a short wait still waits.
    const int64_t ms = timeoutMicros <= 0 ? 0 : (timeoutMicros + 999) / 1000;
    // Capped at 1000 seconds to fit poll's int, so 0 may come back before a longer timeout has
    // passed.
    const int timeout = ms > 1000000 ? 1000000 : static_cast<int>(ms);
    int ready;
    do {
      ready = poll(fds, static_cast<nfds_t>(count), timeout);
    } while (ready < 0 && errno == EINTR);
    return ready;
  }
};

HostClock hostClock;
Clock* current = &hostClock;

// Days from the civil date, after Howard Hinnant's well-known algorithm.
int64_t DaysFromCivil(int y, int m, int d) {
  // Years run from March, which puts the leap day last. 1970-01-01 becomes year 1969, era 4, yoe
  // 369, doy 306, doe 135080, and so day 0.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

LocalDateTime CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  LocalDateTime at;
  at.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March, so 10 and 11 are January and February of the next calendar year.
  at.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  at.year = static_cast<int>(yoe + era * 400 + (at.month <= 2 ? 1 : 0));
  // 1970-01-01 was a Thursday.
  at.dayOfWeek = static_cast<int>(((z - 719468) % 7 + 11) % 7);
  return at;
}

}  // namespace

LocalDateTime LocalDateTimeAt(int64_t unixSeconds, int microsecond) {
  const time_t seconds = unixSeconds;
  std::tm tm{};
  // A failed conversion gives the default date, 1980-01-01 at midnight.
  if (localtime_r(&seconds, &tm) == nullptr) return {};
  LocalDateTime at;
  at.year = tm.tm_year + 1900;
  at.month = tm.tm_mon + 1;
  at.day = tm.tm_mday;
  at.dayOfWeek = tm.tm_wday;
  at.hour = tm.tm_hour;
  at.minute = tm.tm_min;
  at.second = tm.tm_sec;
  at.microsecond = microsecond;
  return at;
}

Clock& CurrentClock() { return *current; }

int64_t HostMonotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// Only the pointer is kept, so an installed clock must outlive its use here.
void SetClock(Clock* clock) { current = clock != nullptr ? clock : &hostClock; }

ManualClock::ManualClock(const LocalDateTime& start) : start_(start) {}

LocalDateTime ManualClock::Now() {
  const int64_t startMicros =
      ((static_cast<int64_t>(start_.hour) * 60 + start_.minute) * 60 + start_.second) * 1000000 + start_.microsecond;
  const int64_t total = startMicros + elapsed_;
  const int64_t dayMicros = int64_t{86400} * 1000000;
  int64_t days = total / dayMicros;
  int64_t rest = total % dayMicros;
  // Division truncates toward zero: a total of -1 gives day 0 and rest -1, corrected to day -1 and
  // 23:59:59.999999.
  if (rest < 0) {
    rest += dayMicros;
    --days;
  }
  LocalDateTime at = CivilFromDays(DaysFromCivil(start_.year, start_.month, start_.day) + days);
  at.hour = static_cast<int>(rest / 3600000000);
  at.minute = static_cast<int>(rest / 60000000 % 60);
  at.second = static_cast<int>(rest / 1000000 % 60);
  at.microsecond = static_cast<int>(rest % 1000000);
  return at;
}

int64_t ManualClock::MonotonicMicros() { return monotonic_; }

int ManualClock::Idle(pollfd* fds, int count, int64_t timeoutMicros) {
  int ready = count > 0 ? poll(fds, static_cast<nfds_t>(count), 0) : 0;
  // Time moves only when nothing is ready; a failed poll counts as nothing ready.
  if (ready <= 0 && timeoutMicros > 0) Advance(timeoutMicros);
  return ready < 0 ? 0 : ready;
}

void ManualClock::Advance(int64_t micros) {
  elapsed_ += micros;
  monotonic_ += micros;
}

void ManualClock::Set(const LocalDateTime& at) {
  start_ = at;
  // The earlier advances belong to the old start and would otherwise be added to the new one.
  elapsed_ = 0;
}

double ManualClock::SecondsOfDay() const {
  // Now is not const, so a copy is asked.
  ManualClock copy = *this;
  const LocalDateTime at = copy.Now();
  return at.hour * 3600.0 + at.minute * 60.0 + at.second + at.microsecond / 1e6;
}

}  // namespace platform
