// The bulletin door under a board that bridges its caller over a port: the
// door's standard input, output and error are a pseudo-terminal nobody
// reads, so its local screen is drawn on a terminal that soon takes
// nothing. The real program shows a 1 MB bulletin to a caller on TCP who
// reads everything and answers the last pause at once; a round runs from
// the start of the program to its end. Rounds alternate between that
// terminal (full before the door starts, as one nobody has read for a long
// time is, and its output stopped) and no local screen at all (TACKON_DISPLAY=none, standard
// output /dev/null).
// Goal: the run with the stalled terminal takes at most 10% longer than
// the run without a screen (the median of the rounds' ratios).
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/door_run.h"
#include "bench/goals.h"
#include "tests/support/tcp_caller.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t TextBytes = std::size_t{1} << 20;
constexpr int Rounds = 15;
constexpr std::string_view LastLine = "the end of the bulletin";
constexpr std::string_view Prompt = "Space to Resume";

// A pseudo-terminal whose master is held here and never read, filled
// until it takes nothing more.
struct FullPty {
  FullPty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
      return;
    }
    slave = name;
    const int filler = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (filler < 0) return;
    const std::string junk(4096, '.');
    std::size_t filled = 0;
    for (std::size_t before = SIZE_MAX; before != filled;) {
      before = filled;
      for (const std::size_t size : {4096, 256, 16, 1}) {
        for (ssize_t n; (n = write(filler, junk.data(), size)) > 0;) filled += static_cast<std::size_t>(n);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // And stopped, so that it takes nothing for certain, whatever the
    // kernel moves on between its buffers meanwhile.
    (void)tcflow(filler, TCOOFF);
    close(filler);
  }
  ~FullPty() {
    if (master >= 0) close(master);
  }
  FullPty(const FullPty&) = delete;
  FullPty& operator=(const FullPty&) = delete;
  int master = -1;
  std::string slave;
};

// One run of the door: its time from start to end, or an error.
struct Round {
  double seconds = 0;
  std::string error;
};

Round RunDoor(const fs::path& dir, const FullPty* pty) {
  Round round;
  testsupport::LoopbackListener listener;
  if (listener.fd < 0) return {0, "no loopback listener"};
  // With a pty, as the board starts it: a session of its own, the pty its
  // controlling terminal and all three of its standard descriptors.
  const auto start = Clock::now();
  const pid_t pid = bench::SpawnBulletin(dir, listener.port, {}, pty == nullptr ? nullptr : pty->slave.c_str());
  if (pid < 0) return {0, "cannot start the bulletin door"};
  pollfd p{listener.fd, POLLIN, 0};
  const int caller = poll(&p, 1, 10000) > 0 ? accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  std::vector<char> buffer(std::size_t{1} << 20);
  std::string tail;
  bool sawLast = false;
  const auto giveUp = start + std::chrono::seconds(60);
  while (caller >= 0 && round.error.empty()) {
    pollfd in{caller, POLLIN, 0};
    if (Clock::now() > giveUp || poll(&in, 1, 10000) <= 0) {
      round.error = "the door stopped sending before its last pause";
      break;
    }
    const ssize_t n = recv(caller, buffer.data(), buffer.size(), 0);
    if (n <= 0) {
      round.error = "the door hung up before its last pause";
      break;
    }
    tail += std::string_view(buffer.data(), static_cast<std::size_t>(n));
    if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
    const std::size_t last = tail.find(LastLine);
    if (last != std::string::npos) sawLast = true;
    if (sawLast && tail.find(Prompt, last == std::string::npos ? 0 : last) != std::string::npos) {
      (void)send(caller, " ", 1, MSG_NOSIGNAL);
      break;
    }
  }
  if (caller < 0) round.error = "the door never called";
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > giveUp) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      if (round.error.empty()) round.error = "the door did not end after its last pause";
      break;
    }
    poll(nullptr, 0, 1);
  }
  round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (caller >= 0) close(caller);
  if (round.error.empty() && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) round.error = "the door failed";
  return round;
}

void BM_BulletinWithALocalTerminalThatTakesNothing(benchmark::State& state) {
  char pattern[] = "/tmp/tackon-stalled-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  bench::WriteDoorNode(dir);
  std::string text;
  for (int i = 0; text.size() < TextBytes; ++i) {
    text += "@X0Eline " + std::to_string(i) + " @X07of a bulletin long enough to keep the screen busy\r\n";
  }
  text += std::string(LastLine) + "\r\n";
  bench::WriteFile(dir / "BULLETIN.TXT", text);

  std::vector<double> ratio, stalledSeconds, noneSeconds;
  for (auto _ : state) {
    for (int r = 0; r < Rounds; ++r) {
      const FullPty pty;
      if (pty.master < 0 || pty.slave.empty()) {
        state.SkipWithError("no pseudo-terminal");
        break;
      }
      const Round none = RunDoor(dir, nullptr);
      const Round stalled = RunDoor(dir, &pty);
      if (!none.error.empty() || !stalled.error.empty()) {
        state.SkipWithError((none.error.empty() ? stalled.error : none.error).c_str());
        break;
      }
      noneSeconds.push_back(none.seconds);
      stalledSeconds.push_back(stalled.seconds);
      ratio.push_back(stalled.seconds / none.seconds);
    }
  }
  fs::remove_all(dir);
  bench::SetSpread(state, "time_ratio", ratio);
  bench::SetSpread(state, "stalled_s", stalledSeconds);
  bench::SetSpread(state, "none_s", noneSeconds);
}
BENCHMARK(BM_BulletinWithALocalTerminalThatTakesNothing)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

using bench::Compare;
[[maybe_unused]] const bool goals =
    bench::AddGoal({"BM_BulletinWithALocalTerminalThatTakesNothing", "time_ratio", Compare::AtMost, 1.10,
                    "bulletin, 1 MB, stalled local terminal / no screen", "x"});

}  // namespace
