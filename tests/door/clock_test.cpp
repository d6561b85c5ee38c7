// The session clock: tick arithmetic, the three counts and midnight.
#include <gtest/gtest.h>

#include "door/clock.h"
#include "door/session.h"
#include "platform/bios.h"
#include "platform/clock.h"

namespace {

class SessionClockTest : public testing::Test {
 protected:
  void SetUp() override {
    door::ResetSession();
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

TEST_F(SessionClockTest, SecondsLeftCountsFromTheSessionStart) {
  door::Session.Door.SetTimeLeft(600);
  door::Session.SessionStartTick = Now() - 1000;
  EXPECT_EQ(door::SecondsLeft(), 546);
  door::Session.Door.SetTimeLeft(0);
  door::Session.SessionStartTick = Now();
  EXPECT_EQ(door::SecondsLeft(), 0);
  clock_.Advance(10000000);
  EXPECT_EQ(door::SecondsLeft(), -10);  // read afresh, never cached
}

TEST_F(SessionClockTest, IdleAndStatusPulse) {
  door::Session.LastKeyTick = Now();
  door::Session.StatusTick = Now();
  EXPECT_EQ(door::IdleSecondsLeft(), 300);
  EXPECT_EQ(door::StatusSecondsLeft(), 1);
  door::Session.StatusTick = Now() - 18;
  EXPECT_EQ(door::StatusSecondsLeft(), 1);
  door::Session.StatusTick = Now() - 19;
  EXPECT_EQ(door::StatusSecondsLeft(), 0);
  door::Session.LastKeyTick = Now() - 182 * 30;
  EXPECT_EQ(door::IdleSecondsLeft(), 0);
}

TEST_F(SessionClockTest, SessionThatCrossesMidnightKeepsCounting) {
  clock_.Set(platform::LocalDateTime{1994, 6, 1, 3, 23, 59, 50, 0});
  door::Session.Door.SetTimeLeft(600);
  door::Session.SessionStartTick = Now();
  clock_.Advance(20000000);  // 20 seconds later, ten past midnight
  EXPECT_LT(Now(), door::Session.SessionStartTick);
  EXPECT_NEAR(door::SecondsLeft(), 580, 1);
}

}  // namespace
