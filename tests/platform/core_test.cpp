// The machine's core services: the exit chain, the emulated heap, the clock
// and the I/O port bus.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/dos/exit_chain.h"
#include "platform/dos/heap.h"
#include "platform/pc/clock.h"
#include "platform/pc/io_bus.h"

namespace {

std::vector<int> ran;

TEST(ExitChain, HandlersRunNewestFirstAndOnlyOnce) {
  platform::ResetExitChain();
  ran.clear();
  platform::RegisterExitHandler([] { ran.push_back(1); });
  platform::RegisterExitHandler([] { ran.push_back(2); });
  platform::RegisterExitHandler([] { ran.push_back(3); });
  platform::RunExitHandlersForTest();
  platform::RunExitHandlersForTest();
  EXPECT_EQ(ran, (std::vector<int>{3, 2, 1}));
}

TEST(ExitChainDeathTest, ExitProgramRunsTheChainAndEndsWithTheCode) {
  EXPECT_EXIT(
      {
        platform::ResetExitChain();
        platform::RegisterExitHandler([] { (void)std::fputs("first", stderr); });
        platform::RegisterExitHandler([] { (void)std::fputs("second,", stderr); });
        platform::ExitProgram(7);
      },
      testing::ExitedWithCode(7), "second,first");
}

TEST(ExitChainDeathTest, FatalSignalRunsTheChain) {
  EXPECT_EXIT(
      {
        platform::ResetExitChain();
        platform::InstallFatalSignalHandlers();
        platform::RegisterExitHandler([] { (void)std::fputs("restored", stderr); });
        (void)raise(SIGTERM);
      },
      testing::ExitedWithCode(128 + SIGTERM), "restored");
}

void Restored() { (void)std::fputs("restored", stderr); }

// Every signal whose default would end the process goes through the chain:
// an outside request ends with 128 + the signal as SIGTERM does, a crash
// ends as the crash after the chain has run.
TEST(ExitChainDeathTest, EveryEndingSignalRunsTheChain) {
  struct Case {
    const char* trace;
    int signo;
    bool crash;
  } cases[] = {
      {"SIGQUIT", SIGQUIT, false},
      {"SIGUSR1", SIGUSR1, false},
      {"SIGALRM", SIGALRM, false},
      {"a real-time signal", SIGRTMIN, false},
      {"SIGABRT", SIGABRT, true},
#ifndef __SANITIZE_ADDRESS__
      // The sanitizer's own handler takes this one in that build.
      {"SIGSEGV", SIGSEGV, true},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    const auto run = [&c] {
      platform::ResetExitChain();
      platform::InstallFatalSignalHandlers();
      platform::RegisterExitHandler(Restored);
      (void)raise(c.signo);
    };
    if (c.crash) {
      EXPECT_EXIT(run(), testing::KilledBySignal(c.signo), "restored");
    } else {
      EXPECT_EXIT(run(), testing::ExitedWithCode(128 + c.signo), "restored");
    }
  }
}

TEST(ExitChainDeathTest, BrokenPipeAndSignalsLeftIgnoredOrHandledDoNotEndTheRun) {
  // SIGPIPE: the write fails instead, and the program goes on.
  EXPECT_EXIT(
      {
        platform::ResetExitChain();
        platform::InstallFatalSignalHandlers();
        int fds[2];
        if (pipe(fds) != 0) std::_Exit(90);
        close(fds[0]);
        const bool failed = write(fds[1], "x", 1) < 0 && errno == EPIPE;
        (void)raise(SIGPIPE);
        std::_Exit(failed ? 0 : 91);
      },
      testing::ExitedWithCode(0), "");
  // Ignored by whoever started the program: stays ignored.
  EXPECT_EXIT(
      {
        platform::ResetExitChain();
        (void)signal(SIGUSR2, SIG_IGN);
        platform::InstallFatalSignalHandlers();
        (void)raise(SIGUSR2);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  // Already handled (as a sanitizer handles its crash signals): that
  // handler stays in place.
  EXPECT_EXIT(
      {
        platform::ResetExitChain();
        (void)signal(SIGUSR1, [](int) {
          (void)write(2, "own", 3);
          _exit(3);
        });
        platform::InstallFatalSignalHandlers();
        platform::RegisterExitHandler(Restored);
        (void)raise(SIGUSR1);
      },
      testing::ExitedWithCode(3), "own");
}

// Every row of the host's signal table is set as it says, each in a
// process of its own: a routed signal runs the chain and ends with 128 + its
// number, a crash runs the chain and still ends as the crash, an ignored one
// leaves the run going. A signal that has a handler already (a sanitizer's)
// keeps it unless its row takes it whatever it was.
TEST(ExitChainDeathTest, EverySignalOfTheTableIsSetAsItsRowSays) {
  using platform::SignalSetting;
  for (const platform::HostSignal& row : platform::HostSignals) {
    SCOPED_TRACE(row.name);
    struct sigaction now {};
    ASSERT_EQ(sigaction(row.signo, nullptr, &now), 0);
    const bool insists = row.setting == SignalSetting::AlwaysRouted || row.setting == SignalSetting::Ignored;
    if (!insists && now.sa_handler != SIG_DFL) continue;
    const auto run = [&row] {
      platform::ResetExitChain();
      // Set otherwise before: a row that insists wins over what was there.
      (void)signal(row.signo, row.setting == SignalSetting::AlwaysRouted ? SIG_IGN : SIG_DFL);
      platform::InstallFatalSignalHandlers();
      platform::RegisterExitHandler(Restored);
      (void)raise(row.signo);
      (void)std::fputs("went on", stderr);
      std::_Exit(0);
    };
    switch (row.setting) {
      case SignalSetting::Ignored: EXPECT_EXIT(run(), testing::ExitedWithCode(0), "went on"); break;
      case SignalSetting::Crash: EXPECT_EXIT(run(), testing::KilledBySignal(row.signo), "restored"); break;
      case SignalSetting::AlwaysRouted:
      case SignalSetting::Routed: EXPECT_EXIT(run(), testing::ExitedWithCode(128 + row.signo), "restored"); break;
    }
  }
}

// A file-size limit reached with the signals set: the write fails with
// EFBIG, which the writer reports, instead of SIGXFSZ ending the run.
TEST(ExitChainDeathTest, AFileSizeLimitFailsTheWriteInsteadOfEndingTheRun) {
  EXPECT_EXIT(
      {
        platform::ResetExitChain();
        (void)signal(SIGXFSZ, SIG_DFL);
        platform::InstallFatalSignalHandlers();
        FILE* file = std::tmpfile();
        if (file == nullptr) std::_Exit(90);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 16;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(91);
        const bool failed = write(fileno(file), "more than sixteen bytes", 23) == 16 &&
                            write(fileno(file), "x", 1) < 0 && errno == EFBIG;
        std::_Exit(failed ? 0 : 92);
      },
      testing::ExitedWithCode(0), "");
}

// The signals are held back only while the handlers go in: the mask the
// program was started with is the mask it runs with.
TEST(ExitChainDeathTest, InstallingKeepsTheInheritedMaskAndTakesWhatCameMeanwhile) {
  EXPECT_EXIT(
      {
        platform::ResetExitChain();
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR2);
        if (sigprocmask(SIG_SETMASK, &blocked, nullptr) != 0) std::_Exit(90);
        platform::InstallFatalSignalHandlers();
        sigset_t now;
        if (sigprocmask(SIG_SETMASK, nullptr, &now) != 0) std::_Exit(91);
        if (sigismember(&now, SIGUSR2) != 1 || sigismember(&now, SIGTERM) != 0 || sigismember(&now, SIGHUP) != 0) {
          std::_Exit(92);
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  // A SIGTERM already waiting (blocked) when the handlers go in is not lost:
  // the chain takes it once the program lets it through.
  EXPECT_EXIT(
      {
        platform::ResetExitChain();
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        if (sigprocmask(SIG_SETMASK, &blocked, nullptr) != 0) std::_Exit(90);
        (void)raise(SIGTERM);
        platform::InstallFatalSignalHandlers();
        platform::RegisterExitHandler(Restored);
        sigset_t none;
        sigemptyset(&none);
        (void)sigprocmask(SIG_SETMASK, &none, nullptr);
        std::_Exit(93);
      },
      testing::ExitedWithCode(128 + SIGTERM), "restored");
}

TEST(Heap, CountsRoundedBlocksAndRefusesWhatDoesNotFit) {
  platform::ResetHeap(104);
  void* a = platform::HeapAlloc(10);  // takes 16
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(platform::HeapFreeBytes(), 88u);
  EXPECT_EQ(platform::HeapAlloc(81 + 8), nullptr);  // would take 96
  void* b = platform::HeapAlloc(87);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(platform::HeapFreeBytes(), 0u);
  platform::HeapFree(a, 10);
  platform::HeapFree(b, 87);
  EXPECT_EQ(platform::HeapFreeBytes(), 104u);
  platform::ResetHeap();
}

// The host's calendar clock past the end of a 32-bit time_t (19 January
// 2038, 03:14:08 UTC) and of an unsigned one (2106). The local zone is the
// host's, so the day may be the one before or after the UTC day; the year,
// the month, the second and the weekday that goes with the day may not.
TEST(HostClock, DatesPast2038AreFormedThroughA64BitTime) {
  const struct {
    int64_t unixSeconds;
    int year, month, day, dayOfWeek, second;
  } cases[] = {
      {int64_t{1} << 31, 2038, 1, 19, 2, 8},
      {2214129630, 2040, 2, 29, 3, 30},
      {(int64_t{1} << 32) + 45, 2106, 2, 7, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unixSeconds);
    const platform::LocalDateTime at = platform::LocalDateTimeAt(c.unixSeconds, 250);
    EXPECT_EQ(at.year, c.year);
    EXPECT_EQ(at.month, c.month);
    const int shift = at.day - c.day;
    EXPECT_TRUE(shift >= -1 && shift <= 1) << at.day;
    EXPECT_EQ(at.dayOfWeek, (c.dayOfWeek + shift + 7) % 7);
    EXPECT_EQ(at.second, c.second);
    EXPECT_EQ(at.microsecond, 250);
  }
}

TEST(ManualClock, AdvancesAcrossMidnightIntoTheNextDay) {
  platform::LocalDateTime start;
  start.year = 1995;
  start.month = 12;
  start.day = 31;
  start.dayOfWeek = 0;
  start.hour = 23;
  start.minute = 59;
  start.second = 59;
  platform::ManualClock clock(start);
  clock.Advance(1500000);
  const platform::LocalDateTime at = clock.Now();
  EXPECT_EQ(at.year, 1996);
  EXPECT_EQ(at.month, 1);
  EXPECT_EQ(at.day, 1);
  EXPECT_EQ(at.dayOfWeek, 1);  // 1 January 1996 was a Monday
  EXPECT_EQ(at.hour, 0);
  EXPECT_EQ(at.second, 0);
  EXPECT_EQ(at.microsecond, 500000);
  EXPECT_EQ(clock.MonotonicMicros(), 1500000);
}

class Latch : public platform::IoDevice {
 public:
  uint8_t Read(uint16_t offset) override { return static_cast<uint8_t>(value + offset); }
  void Write(uint16_t, uint8_t v) override { value = v; }
  uint8_t value = 0;
};

TEST(IoBus, MappedPortsReachTheDeviceAndUnmappedOnesFloat) {
  Latch latch;
  platform::MapIo(0x300, 2, &latch);
  platform::OutPort(0x300, 0x40);
  EXPECT_EQ(platform::InPort(0x301), 0x41);
  platform::UnmapIo(&latch);
  EXPECT_EQ(platform::InPort(0x300), 0xFF);
}

TEST(IoBus, MappingADeviceAgainWhereItIsReplacesTheEarlierEntry) {
  // Every video reset maps the CGA status register again; more than 65535
  // such resets once wrapped the lookup's index and left the port unmapped.
  Latch latch;
  Latch other;
  for (int i = 0; i < 70000; ++i) platform::MapIo(0x300, 2, &latch);
  platform::OutPort(0x300, 0x10);
  EXPECT_EQ(platform::InPort(0x301), 0x11);
  // Newest wins, and the one entry of each device is all there is to remove.
  platform::MapIo(0x300, 2, &other);
  platform::MapIo(0x300, 2, &latch);
  platform::OutPort(0x300, 0x20);
  EXPECT_EQ(platform::InPort(0x300), 0x20);
  platform::UnmapIo(&latch);
  platform::OutPort(0x300, 0x30);
  EXPECT_EQ(platform::InPort(0x300), 0x30) << "the other device shows through";
  platform::UnmapIo(&other);
  EXPECT_EQ(platform::InPort(0x300), 0xFF);
}

TEST(IoBus, TakingOutAnOverlappedOrEarlierMappingLeavesEveryOtherPortOnItsDevice) {
  // The lookup is updated in place: a port that two mappings cover goes
  // back to the one left, and the mappings after a removed one keep their
  // ports although their places in the list moved.
  Latch wide, narrow, later;
  wide.value = 0x10;
  narrow.value = 0x20;
  later.value = 0x30;
  platform::MapIo(0x300, 8, &wide);
  platform::MapIo(0x304, 2, &narrow);
  platform::MapIo(0x310, 1, &later);
  const auto expect = [](std::initializer_list<std::pair<uint16_t, int>> ports) {
    for (const auto& [port, value] : ports) {
      SCOPED_TRACE(port);
      EXPECT_EQ(platform::InPort(port), value);
    }
  };
  expect({{0x300, 0x10}, {0x304, 0x20}, {0x305, 0x21}, {0x306, 0x16}, {0x310, 0x30}});
  platform::UnmapIo(&narrow);
  expect({{0x304, 0x14}, {0x305, 0x15}, {0x310, 0x30}});
  platform::MapIo(0x304, 2, &narrow);
  platform::UnmapIo(&wide);
  expect({{0x300, 0xFF}, {0x303, 0xFF}, {0x304, 0x20}, {0x306, 0xFF}, {0x310, 0x30}});
  platform::UnmapIo(&narrow);
  platform::UnmapIo(&later);
  expect({{0x304, 0xFF}, {0x310, 0xFF}});
}

}  // namespace
