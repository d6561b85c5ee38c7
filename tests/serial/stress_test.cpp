// A peer sends 1 MiB of random bytes through the in-process line into
// 100-byte buffers while the reader takes them in bursts with pauses.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/serial/serial_fixture.h"

namespace {

using namespace serial;

constexpr std::size_t Total = 1 << 20;

std::vector<uint8_t> RandomBytes(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(Total);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

class Stress : public SerialTest {
 protected:
  // Reads until everything arrived (or the peer is stuck), in bursts of 1..150
  // with a pause (the line and the handler run) after each.
  std::vector<uint8_t> ReadInBursts(std::size_t expected, uint64_t* lost = nullptr) {
    std::mt19937 rng(7);
    std::vector<uint8_t> got;
    got.reserve(expected);
    int idleRounds = 0;
    while (got.size() + (lost != nullptr ? *lost : 0) < expected && idleRounds < 1000) {
      const std::size_t before = got.size();
      if (lost != nullptr) *lost += port->OverflowCount;
      const int burst = 1 + static_cast<int>(rng() % 150);
      for (int i = 0; i < burst && CharReady(port); ++i) {
        uint8_t ch = 0;
        GetChar(port, ch);
        EXPECT_TRUE(AsyncStatus == 0 || (lost != nullptr && AsyncStatus == 12921)) << AsyncStatus;
        got.push_back(ch);
      }
      platform::IdleWait(0);
      idleRounds = got.size() == before ? idleRounds + 1 : 0;
    }
    return got;
  }
};

TEST_F(Stress, XonXoffLosesNothing) {
  Open(100, 100);
  SetSoftwareFlow(port, true, 80, 20, SwFlowSend);
  line().PeerObeysXoff(true);
  const auto bytes = RandomBytes(1);
  line().Send(bytes.data(), bytes.size());
  const auto got = ReadInBursts(Total);
  EXPECT_EQ(got.size(), Total);
  EXPECT_TRUE(got == bytes) << "every byte once and in order";
}

TEST_F(Stress, HardwareFlowLosesNothing) {
  Open(100, 100);
  SetModemControl(port, true, true);
  SetHardwareFlow(port, true, 80, 20, HwFlowRts);
  line().PeerObeysRts(true);
  const auto bytes = RandomBytes(2);
  line().Send(bytes.data(), bytes.size());
  const auto got = ReadInBursts(Total);
  EXPECT_EQ(got.size(), Total);
  EXPECT_TRUE(got == bytes) << "every byte once and in order";
}

TEST_F(Stress, WithoutFlowControlTheLostBytesAreTheCountedOnes) {
  Open(100, 100);
  line().SetBurstLimit(3000);  // the stalled reader misses most of each burst
  const auto bytes = RandomBytes(3);
  line().Send(bytes.data(), bytes.size());
  uint64_t lost = 0;
  const auto got = ReadInBursts(Total, &lost);
  EXPECT_EQ(got.size() + lost, Total);
  EXPECT_GT(lost, 0u);
  // What arrived is the sent stream with exactly the dropped bytes left out.
  std::size_t at = 0;
  for (uint8_t b : got) {
    while (at < bytes.size() && bytes[at] != b) ++at;
    ASSERT_LT(at, bytes.size());
    ++at;
  }
}

}  // namespace
