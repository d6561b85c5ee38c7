// The host terminal's keys on their way into the PC's 16-key buffer: a
// pseudo-terminal stands for the sysop's terminal, the test types into its
// master side, and the program side reads keys as a DOS program does. Keys
// that do not fit wait on the host side, in order, and move in as the
// buffer empties; past the host's own limit the terminal is left unread
// (the rest waits in the pseudo-terminal) and a wait still sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/dos/console.h"
#include "platform/host/host_display.h"
#include "platform/host/key_decoder.h"
#include "platform/pc/clock.h"
#include "platform/pc/video.h"
#include "platform/pc/wait.h"

namespace {

// A clock that stands still, and notes what each wait asked the host for.
class RecordingClock : public platform::ManualClock {
 public:
  int Idle(pollfd* fds, int count, int64_t timeoutMicros) override {
    lastFds.assign(fds, fds + count);
    lastTimeout = timeoutMicros;
    return ManualClock::Idle(fds, count, timeoutMicros);
  }
  std::vector<pollfd> lastFds;
  int64_t lastTimeout = -1;
};

class TerminalKeys : public testing::Test {
 protected:
  void SetUp() override {
    platform::SetClock(&clock);
    platform::ResetVideo(platform::DefaultVideoConfig(platform::VideoAdapter::Vga));
    platform::ResetConsole();
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    ASSERT_EQ(fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK), 0);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    // What is drawn is of no interest here, and nobody would read it.
    screen = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_TRUE(platform::StartTerminal(slave, screen));
  }
  void TearDown() override {
    platform::StopTerminal();
    platform::SetClock(nullptr);
    for (int fd : {master, slave, screen}) {
      if (fd >= 0) close(fd);
    }
  }

  // Types bytes into the terminal as far as it takes them now; returns how
  // many it took.
  std::size_t TypeSome(std::string_view bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }
  void Type(std::string_view bytes) const { ASSERT_EQ(TypeSome(bytes), bytes.size()); }

  // The program reads up to n keys as ReadKey delivers them (an extended
  // key as 0 and its scan code, two reads), looking first whether one is
  // there, as a door does; a key that never comes (lost) ends the reading
  // after a while instead of waiting for ever.
  static std::string ReadKeys(std::size_t n) {
    std::string got;
    auto quietSince = std::chrono::steady_clock::now();
    while (got.size() < n && std::chrono::steady_clock::now() - quietSince < std::chrono::seconds(2)) {
      if (!platform::KeyPressed()) continue;
      got.push_back(platform::ReadKey());
      quietSince = std::chrono::steady_clock::now();
    }
    return got;
  }
  // The program looks at the keyboard, without taking a key, until the
  // terminal's bytes have all been read and decoded.
  static void LetTheTerminalBeRead() {
    for (int i = 0; i < 4; ++i) platform::IdleWait(0);
  }
  static std::size_t Waiting() { return platform::CurrentTerminalStats().keysWaiting; }

  RecordingClock clock;
  int master = -1;
  int slave = -1;
  int screen = -1;
};

// Printable text in an order that repeats nowhere near a buffer's length,
// so a key lost, doubled or moved shows.
std::string Text(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(' ' + random() % 95));
  return text;
}

TEST_F(TerminalKeys, PasteOfAnyLengthArrivesWholeAndInOrder) {
  // Around the buffer's 16 keys, a pasted chat line with its Enter, and
  // more than the pseudo-terminal passes on in one read.
  for (std::size_t length : {1u, 15u, 16u, 17u, 60u, 1000u, 6000u}) {
    SCOPED_TRACE(length);
    const std::string text = Text(length, static_cast<unsigned>(length)) + "\r";
    Type(text);
    LetTheTerminalBeRead();
    EXPECT_EQ(ReadKeys(text.size()), text);
    EXPECT_FALSE(platform::KeyPressed());
  }
}

TEST_F(TerminalKeys, ExtendedKeysWaitingOnTheHostArriveAsZeroThenScanCode) {
  // 15 plain keys, then extended keys from the 16th on: the first still
  // fits the buffer, the rest wait on the host side.
  const std::string plain = Text(15, 7);
  Type(plain + "\x1BOP" + "\x1B[B" + "\x1B[1;5P" + "\x1B[6~" + "x" + "\x1B[21~" + "\r");
  LetTheTerminalBeRead();
  EXPECT_EQ(platform::KeyBufferRoom(), 0);
  std::string expected = plain;
  for (uint8_t scan : {platform::scan::F1, platform::scan::Down, platform::scan::CtrlF1, platform::scan::PgDn}) {
    expected.push_back('\0');
    expected.push_back(static_cast<char>(scan));
  }
  expected += "x";
  expected.push_back('\0');
  expected.push_back(static_cast<char>(platform::scan::F1 + 9));  // F10
  expected += "\r";
  EXPECT_EQ(ReadKeys(expected.size()), expected);
  EXPECT_FALSE(platform::KeyPressed());
}

TEST_F(TerminalKeys, KeysTypedWhileTheBufferEmptiesKeepTheirOrder) {
  const std::string first = Text(40, 1);
  const std::string second = Text(40, 2);
  const std::string third = Text(3, 3);
  Type(first);
  LetTheTerminalBeRead();
  std::string got = ReadKeys(5);
  // The buffer is topped up from the host side as keys leave it.
  EXPECT_EQ(platform::KeyBufferRoom(), 0);
  Type(second);
  LetTheTerminalBeRead();
  got += ReadKeys(50);
  Type(third);
  LetTheTerminalBeRead();
  got += ReadKeys(28);
  EXPECT_EQ(got, first + second + third);
  EXPECT_FALSE(platform::KeyPressed());
  EXPECT_EQ(Waiting(), 0u);
}

TEST_F(TerminalKeys, PastTheHostLimitTheRestWaitsInTheTerminalAndAWaitSleeps) {
  // More than a pseudo-terminal holds between its two sides (some KiB to
  // some dozen KiB, by kernel).
  constexpr std::size_t PseudoTerminalRoom = std::size_t{256} * 1024;
  struct Case {
    const char* trace;
    std::string input;
    std::size_t limit;
  };
  // A run of ESCs keeps the decoder inside a sequence, where reading goes
  // on to the hard limit. Each input is more than the host side and the
  // pseudo-terminal hold together.
  const Case cases[] = {
      {"text", Text(platform::TerminalKeyLimit + PseudoTerminalRoom, 11), platform::TerminalKeyLimit},
      {"ESC after ESC", std::string(platform::TerminalKeyHardLimit + PseudoTerminalRoom, '\x1B'),
       platform::TerminalKeyHardLimit},
  };
  constexpr std::size_t OneRead = 130;  // 64 bytes, up to two keys each, and a held ESC
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    std::size_t typed = 0;
    // Type while the terminal takes it and the program only looks.
    for (int round = 0; round < 1000 && typed < c.input.size(); ++round) {
      typed += TypeSome(std::string_view{c.input}.substr(typed));
      LetTheTerminalBeRead();
    }
    ASSERT_LT(typed, c.input.size()) << "the terminal was read past the limit";
    EXPECT_GE(Waiting(), c.limit);
    EXPECT_LE(Waiting(), c.limit + OneRead);

    // Nothing to do but wait: the terminal is not polled and no wake-up
    // shortens the wait.
    platform::IdleWait(200000);
    EXPECT_EQ(clock.lastTimeout, 200000);
    for (const pollfd& p : clock.lastFds) EXPECT_FALSE(p.fd == slave && (p.events & POLLIN) != 0);

    // As the program takes keys the terminal is read again, and all of it
    // arrives in order.
    // (The last of the ESCs is a lone ESC once the reads' waits have let
    // its time run out.)
    std::string got;
    while (got.size() < c.input.size()) {
      const std::string keys = ReadKeys(std::min<std::size_t>(1000, c.input.size() - got.size()));
      if (keys.empty()) break;
      got += keys;
      typed += TypeSome(std::string_view{c.input}.substr(typed));
    }
    EXPECT_EQ(typed, c.input.size());
    EXPECT_TRUE(got == c.input) << "keys lost or out of order";
    EXPECT_FALSE(platform::KeyPressed());
    EXPECT_EQ(Waiting(), 0u);
  }
}

TEST_F(TerminalKeys, BelowTheLimitAWaitWatchesTheTerminal) {
  Type(Text(100, 5));
  LetTheTerminalBeRead();
  platform::IdleWait(200000);
  bool watched = false;
  for (const pollfd& p : clock.lastFds) watched = watched || (p.fd == slave && (p.events & POLLIN) != 0);
  EXPECT_TRUE(watched);
  EXPECT_EQ(Waiting(), 100u - platform::KeyBufferSize);
}

}  // namespace
