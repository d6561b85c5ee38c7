// Tick timers and the port utilities, on a clock the test moves.
#include <gtest/gtest.h>

#include "platform/pc/bios.h"
#include "tests/serial/serial_fixture.h"

namespace {

using namespace serial;

class Timers : public SerialTest {
 protected:
  // Puts the clock at the given BIOS tick of the day.
  void AtTick(int32_t tick) {
    // A tick lasts 65536/1193182 s, about 55 ms. Aiming at its middle keeps the cut to whole
    // microseconds from landing in the tick before: tick 1000 becomes about 54.953 s.
    const double seconds = (tick + 0.5) * 65536.0 / 1193182.0;
    platform::LocalDateTime at;
    at.year = 2024;
    at.hour = static_cast<int>(seconds / 3600);
    at.minute = static_cast<int>(seconds / 60) % 60;
    at.second = static_cast<int>(seconds) % 60;
    at.microsecond = static_cast<int>((seconds - static_cast<double>(static_cast<int64_t>(seconds))) * 1e6);
    machine_.clock().Set(at);
    // Confirms that the conversion hit the wanted tick. A failure here only leaves AtTick, so the
    // calling test goes on.
    ASSERT_EQ(CurrentTick(), tick);
  }
};

// A BIOS day has 1573040 ticks, and a longer request is cut to that.
TEST_F(Timers, LongTimersAreCutToADay) {
  TickTimer t;
  StartTimer(t, 2000000);
  EXPECT_EQ(t.Expiry - t.Start, 1573040);
}

// Expiry is not wrapped: 1572990 + 100 gives 1573090, past the day's last tick, 1573039. After
// midnight a day is added to the counter, so tick 50 counts as 1573090, which only equals Expiry,
// and tick 51 is the first beyond it.
TEST_F(Timers, MidnightWrap) {
  AtTick(1572990);
  TickTimer t;
  StartTimer(t, 100);
  EXPECT_EQ(t.Expiry, 1573090);
  struct Case {
    int32_t tick;
    bool expired;
  } cases[] = {{1573000, false}, {1573039, false}, {0, false}, {30, false}, {50, false}, {51, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tick);
    AtTick(c.tick);
    EXPECT_EQ(TimerExpired(t), c.expired);
  }
}

// Expiry equals Start here, and a timer expires only once the counter has passed Expiry.
TEST_F(Timers, ZeroTicksExpiresWhenTheCounterMoves) {
  AtTick(1000);
  TickTimer t;
  StartTimer(t, 0);
  EXPECT_FALSE(TimerExpired(t));
  AtTick(1001);
  EXPECT_TRUE(TimerExpired(t));
}

TEST_F(Timers, DrainOutputEmptyReturnsAtOnce) {
  Open();
  const int64_t start = machine_.clock().MonotonicMicros();
  DrainOutput(port, 100);
  EXPECT_EQ(AsyncStatus, 0);
  EXPECT_EQ(machine_.clock().MonotonicMicros(), start);
}

TEST_F(Timers, DrainOutputTimesOutAfterAHundredTicksWhenHeld) {
  line().SetCts(true);
  Open();
  SetHardwareFlow(port, true, 50, 20, HwFlowWatchCts);
  // CTS drops and is noticed before anything is queued, so all seven characters stay in the
  // buffer.
  line().SetCts(false);
  Settle();
  for (char c : std::string("waiting")) PutChar(port, static_cast<uint8_t>(c));
  const int64_t start = machine_.clock().MonotonicMicros();
  DrainOutput(port, 100);
  const double seconds = static_cast<double>(machine_.clock().MonotonicMicros() - start) / 1e6;
  EXPECT_EQ(AsyncStatus, 12923);
  // 100 ticks at about 18.2 a second make 5.49 s; the tolerance is just under two ticks.
  EXPECT_NEAR(seconds, 5.5, 0.1);
  EXPECT_EQ(port->OutCount, 7) << "the queued characters stay";
  port->ReduceStatus = true;
  DrainOutput(port, 1);
  EXPECT_EQ(AsyncStatus, 2923);
  line().SetCts(true);
  DrainOutput(port, 100);
  EXPECT_EQ(AsyncStatus, 0);
  EXPECT_EQ(Sent(), "waiting");
}

TEST_F(Timers, DrainOutputStopsWhenAsked) {
  line().HoldTransmitter(true);
  Open();
  for (char c : std::string("abc")) PutChar(port, static_cast<uint8_t>(c));
  port->AbortFunc = [] { return true; };
  DrainOutput(port, 100);
  EXPECT_EQ(AsyncStatus, 12926);
  TickTimer t;
  StartTimer(t, 100);
  // The timer is fresh, so the true result comes from AbortFunc. The plain 2926, with ReduceStatus
  // off, shows that ReportError was not involved.
  EXPECT_TRUE(TimeoutOrAbort(port, t));
  EXPECT_EQ(AsyncStatus, 2926) << "TimeoutOrAbort does not report";
}

TEST_F(Timers, ClearPortOptions) {
  Open();
  struct Case {
    // The mask names the bits to clear, so 0x0077 without 0x0030 is 0x0047. Bit 0x1000 survives
    // even a full mask.
    uint16_t before, mask, after;
  } cases[] = {{0x0077, 0x0030, 0x0047}, {0x0077, 0xFFFF, 0x0000}, {0x1077, 0xFFFF, 0x1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    port->Options = c.before;
    ClearPortOptions(port, c.mask);
    EXPECT_EQ(port->Options, c.after);
  }
}

// In the modem control register DTR is 0x01, RTS 0x02 and OUT2 0x08. Each call must change its own
// bit only; OUT2 has to stay set, as on a PC it gates the UART's interrupt line.
TEST_F(Timers, DtrAndRtsOneAtATime) {
  Open();
  SetModemControl(port, true, true);
  SetDtr(port, false);
  EXPECT_EQ(line().Mcr(), 0x0A);
  SetRts(port, false);
  EXPECT_EQ(line().Mcr(), 0x08);
  SetDtr(port, true);
  EXPECT_EQ(line().Mcr(), 0x09);
}

TEST_F(Timers, CarrierAndModemStatus) {
  Open();
  EXPECT_FALSE(CarrierDetect(port));
  line().SetDcd(true);
  Settle();
  EXPECT_TRUE(CarrierDetect(port)) << "from the value the handler stored";
  EXPECT_TRUE(CarrierDetect(port));
  // The value returned is the one before masking, and the mask tells which bits to keep stored.
  // 0xF0 keeps the line states and drops the change bits, so the next read no longer shows 0x08.
  const uint8_t first = ReadModemStatus(port, 0xF0);
  EXPECT_EQ(first & 0x08, 0x08) << "the change is reported";
  EXPECT_EQ(ReadModemStatus(port, 0xFF) & 0x08, 0) << "and cleared by the mask";
  EXPECT_EQ(OutBufferFree(port), 100);
  line().SetDcd(false);
  Settle();
  EXPECT_FALSE(CarrierDetect(port));
}

}  // namespace
