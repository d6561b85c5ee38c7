// The session clock: tick arithmetic, the three counts and midnight.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "door/clock.h"
#include "door/keys.h"
#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "session/session.h"

namespace {

class SessionClockTest : public testing::Test {
 protected:
  void SetUp() override {
    session::ResetSession();
    platform::SetClock(&clock_);
  }
  void TearDown() override { platform::SetClock(nullptr); }
  static uint32_t Now() { return platform::ReadTickCount(); }
  // Noon: far from midnight, so "now minus n ticks" stays on the same day.
  platform::ManualClock clock_{platform::LocalDateTime{1994, 6, 1, 3, 12, 0, 0, 0}};
};

TEST(ElapsedSeconds, TickArithmetic) {
  struct Row {
    uint32_t start, now;
    int32_t seconds;
  };
  const Row rows[] = {
      {5000, 5000, 0},
      {5000, 5018, 0},  // 18 ticks: not yet a second
      {5000, 5019, 1},  // 19 ticks: divided by 18.2, the first second
      {5000, 6000, 54},
      {0, 66000, 3626},   // hours count in full
      {1573000, 100, 7},  // across midnight: 140 ticks
      {platform::TicksPerDay - 1, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.start << " -> " << row.now);
    EXPECT_EQ(door::ElapsedSecondsBetween(row.start, row.now), row.seconds);
  }
}

TEST(ElapsedSeconds, TicksUntilASecondIsReachedAreTheFewestThatCountAsIt) {
  struct Row {
    uint32_t start, now;
    int32_t seconds;
    int64_t ticks;
  };
  const Row rows[] = {
      {5000, 5000, 1, 19},  // 18 ticks are not yet a second
      {5000, 5010, 1, 9},
      {5000, 5019, 1, 0},  // reached
      {5000, 5100, 1, 0},  // long past
      {5000, 5000, 0, 0},  // nothing to wait for
      {5000, 5000, -3, 0},
      {5000, 5000, 300, 5460},
      {5000, 5000, 3, 55},                    // 54.6 ticks
      {platform::TicksPerDay - 10, 5, 1, 4},  // across midnight: 15 ticks gone
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.start << " -> " << row.now << ", " << row.seconds << " s");
    EXPECT_EQ(door::TicksUntilElapsed(row.start, row.seconds, row.now), row.ticks);
  }
  // Against the count itself: waiting that long reaches the second, one
  // tick less does not.
  for (int32_t seconds = 1; seconds < 400; ++seconds) {
    SCOPED_TRACE(seconds);
    const int64_t ticks = door::TicksUntilElapsed(100, seconds, 100);
    EXPECT_GE(door::ElapsedSecondsBetween(100, static_cast<uint32_t>(100 + ticks)), seconds);
    EXPECT_LT(door::ElapsedSecondsBetween(100, static_cast<uint32_t>(100 + ticks - 1)), seconds);
  }
}

TEST_F(SessionClockTest, AWaitForTicksToPassEndsOnTheTickItWaitsFor) {
  // From any point within a tick, sleeping MicrosUntilTicksPass(n) brings
  // the count to n ticks on, not one sooner and not one later.
  for (int64_t phase = 0; phase < 55000; phase += 5432) {
    for (int64_t n : {1, 2, 19, 1000}) {
      SCOPED_TRACE(testing::Message() << "phase " << phase << " us, " << n << " ticks");
      clock_.Set(platform::LocalDateTime{1994, 6, 1, 3, 12, 0, 0, 0});
      clock_.Advance(phase);
      const uint32_t start = Now();
      const int64_t micros = platform::MicrosUntilTicksPass(n);
      clock_.Advance(micros - 2);
      EXPECT_EQ(Now(), start + n - 1);
      clock_.Advance(2);
      EXPECT_EQ(Now(), start + n);
    }
  }
  EXPECT_EQ(platform::MicrosUntilTicksPass(0), 0);
}

TEST_F(SessionClockTest, SecondsLeftCountsFromTheSessionStart) {
  session::Session.Door.SetTimeLeft(600);
  session::Session.SessionStartTick = Now() - 1000;
  EXPECT_EQ(door::SecondsLeft(), 546);
  session::Session.Door.SetTimeLeft(0);
  session::Session.SessionStartTick = Now();
  EXPECT_EQ(door::SecondsLeft(), 0);
  clock_.Advance(10000000);
  EXPECT_EQ(door::SecondsLeft(), -10);  // read afresh, never cached
}

TEST_F(SessionClockTest, IdleAndStatusPulse) {
  session::Session.LastKeyTick = Now();
  session::Session.StatusTick = Now();
  EXPECT_EQ(door::IdleSecondsLeft(), 300);
  EXPECT_EQ(door::StatusSecondsLeft(), 1);
  session::Session.StatusTick = Now() - 18;
  EXPECT_EQ(door::StatusSecondsLeft(), 1);
  session::Session.StatusTick = Now() - 19;
  EXPECT_EQ(door::StatusSecondsLeft(), 0);
  session::Session.LastKeyTick = Now() - 182 * 30;
  EXPECT_EQ(door::IdleSecondsLeft(), 0);
}

TEST_F(SessionClockTest, SessionThatCrossesMidnightKeepsCounting) {
  clock_.Set(platform::LocalDateTime{1994, 6, 1, 3, 23, 59, 50, 0});
  session::Session.Door.SetTimeLeft(600);
  session::Session.SessionStartTick = Now();
  clock_.Advance(20000000);  // 20 seconds later, ten past midnight
  EXPECT_LT(Now(), session::Session.SessionStartTick);
  EXPECT_NEAR(door::SecondsLeft(), 580, 1);
}

// TimeLeft is the record's signed 32-bit field: a BBS may hand over any
// value, and the sysop's time keys move it by 300 whatever it holds. At the
// ends of the range the counts wrap as 32-bit arithmetic does (the sanitizer
// build fails any of these rows whose sum overflows in 32 bits).
TEST_F(SessionClockTest, CountsAtTheEndsOfTheRangeWrapAs32BitArithmetic) {
  constexpr int32_t Max = std::numeric_limits<int32_t>::max();
  constexpr int32_t Min = std::numeric_limits<int32_t>::min();
  struct Row {
    const char* trace;
    int32_t timeLeft;
    uint32_t startTicksAgo;  // subtracted from the tick counter, modulo 2^32
    int32_t secondsLeft;
    int16_t added;  // then one AddTime
    int32_t timeLeftAfter;
    int32_t secondsLeftAfter;
  };
  const Row rows[] = {
      {"ordinary", 600, 1000, 546, 300, 900, 846},
      {"largest, nothing elapsed", Max, 0, Max, -300, 2147483347, 2147483347},
      {"largest plus five minutes", Max, 0, Max, 300, -2147483349, -2147483349},
      {"up to the largest exactly", Max - 300, 0, Max - 300, 300, Max, Max},
      {"smallest, a minute gone", Min, 1100, 2147483588, 300, -2147483348, -2147483408},
      {"smallest minus five minutes", Min, 0, Min, -300, 2147483348, 2147483348},
      {"down to the smallest exactly", Min + 60, 1100, Min, 300, -2147483288, -2147483348},
      // A start tick half the counter's range ahead (a record of another
      // day's session): the elapsed time comes out far negative.
      {"start far ahead of now", Max, 0x80000000U, -2029576473, 0, Max, -2029576473},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.trace);
    session::Session.Door.SetStatusBarOn(false);
    session::Session.Door.SetTimeLeft(row.timeLeft);
    session::Session.SessionStartTick = Now() - row.startTicksAgo;
    EXPECT_EQ(door::SecondsLeft(), row.secondsLeft);
    door::AddTime(row.added);
    EXPECT_EQ(session::Session.Door.TimeLeft(), row.timeLeftAfter);
    EXPECT_EQ(door::SecondsLeft(), row.secondsLeftAfter);
  }
}

TEST_F(SessionClockTest, IdleAndStatusCountsFromAStartTickFarAway) {
  // Tick counts that were never set from the counter (a corrupt state, a
  // test) still give a count, not an overflow.
  session::Session.LastKeyTick = Now() - 0x7FFFFFFFU;
  session::Session.StatusTick = Now() + 0x7FFFFFFFU;
  EXPECT_EQ(door::IdleSecondsLeft(), 300 - 117993606);
  EXPECT_EQ(door::StatusSecondsLeft(), 1 + 117907176);
}

}  // namespace
