// The sysop's console against a headless bulletin door, as a board runs it:
// the real program with no local screen (TACKON_DISPLAY=none), publishing
// its console in a directory of the benchmark's, dialling a loopback
// listener here that plays the caller; the console is this benchmark
// speaking the console's protocol, as tackon-console does.
//   - At a pause with the console published and nobody attached: how often
//     the door wakes (its context switches). Goal: at most 2 a second, as
//     without a console (the status bar's clock is the only reason).
//   - With one console attached: a Space sent from the console until the
//     console gets the frame that shows the next page. Goal: 50 ms median.
//   - A 1 MB text to a reading caller, with a console attached that never
//     reads and one not there, rounds taken in turn: the door's time from
//     the caller's answer to the last prompt. Goal: at most 10% more with
//     the console that never reads (it costs frames, never time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/door_run.h"
#include "bench/goals.h"
#include "platform/host/console_protocol.h"
#include "tests/support/tcp_caller.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using bench::ContextSwitches;
using bench::SetSpread;
using bench::WriteFile;

constexpr int Presses = 20;
constexpr int QuietStretches = 2;
constexpr int QuietSeconds = 3;
constexpr std::size_t BigText = std::size_t{1} << 20;
constexpr int BigRounds = 6;  // each with and without the console
constexpr std::string_view Prompt = "Space to Resume";

// bulletin on node 1 of dir, headless, its console in dir/consoles.
pid_t StartDoor(const fs::path& dir, int port) {
  return bench::SpawnBulletin(dir, port, {"TACKON_CONSOLE=" + (dir / "consoles").string()});
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto until = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return;
    }
    poll(nullptr, 0, 10);
  }
}

// The console's socket once the door has published it.
int AttachConsole(const fs::path& dir, uint8_t flags, int receiveBuffer = 0) {
  const std::string path = (dir / "consoles" / "1").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      std::string hello;
      platform::AppendConsoleHello(hello, {platform::ConsoleProtocolVersion, flags});
      if (send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size())) return fd;
    }
    close(fd);
    poll(nullptr, 0, 1);
  }
  return -1;
}

bool Published(const fs::path& dir) { return fs::is_socket(fs::symlink_status(dir / "consoles" / "1")); }

std::string FrameText(const platform::ConsoleFrame& frame) {
  std::string text;
  for (std::size_t i = 0; i < frame.cells.size(); i += 2) text.push_back(static_cast<char>(frame.cells[i]));
  return text;
}

// Reads the console until a frame shows text, within the time given.
bool AwaitFrame(int fd, platform::ConsoleReader& reader, const std::string& text, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    platform::ConsoleMessage m;
    while (reader.Next(m) == platform::ConsoleReader::Result::Message) {
      if (m.kind == platform::ConsoleKind::Frame && FrameText(m.frame).find(text) != std::string::npos) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    uint8_t buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    reader.Feed(buffer, static_cast<std::size_t>(n));
  }
}

void BM_ConsoleAtAHeadlessDoor(benchmark::State& state) {
  char pattern[] = "/tmp/tackon-console-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  bench::WriteDoorNode(dir);
  std::string bulletin;
  for (int page = 1; page <= Presses + 2; ++page) bulletin += "@X0Epage " + std::to_string(page) + ".\r\n\x01";
  WriteFile(dir / "BULLETIN.TXT", bulletin);
  testsupport::TcpCaller caller;
  const pid_t pid = StartDoor(dir, std::stoi(caller.Spec().substr(caller.Spec().rfind(':') + 1)));
  if (pid < 0 || !caller.Answer(10000) || !caller.WaitFor("page 1.") || !caller.WaitFor(std::string(Prompt))) {
    state.SkipWithError("the door never reached its first pause");
    Stop(pid);
    fs::remove_all(dir);
    return;
  }
  if (!Published(dir)) {
    state.SkipWithError("the door published no console");
    Stop(pid);
    fs::remove_all(dir);
    return;
  }
  std::vector<double> wakeups, keyMs;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int stretch = 0; stretch < QuietStretches; ++stretch) {
      const double s0 = ContextSwitches(pid);
      const auto t0 = Clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(QuietSeconds));
      wakeups.push_back((ContextSwitches(pid) - s0) / std::chrono::duration<double>(Clock::now() - t0).count());
    }
    const int console = AttachConsole(dir, platform::ConsoleWantsScreen | platform::ConsoleTakesKeys);
    platform::ConsoleReader reader;
    if (console < 0 || !AwaitFrame(console, reader, "page 1.", 5000)) {
      state.SkipWithError("the console got no screen");
      break;
    }
    for (int page = 2; page <= Presses + 1; ++page) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::string key;
      const uint16_t space = 0x3920;
      platform::AppendConsoleKeys(key, &space, 1);
      const auto k0 = Clock::now();
      if (send(console, key.data(), key.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(key.size()) ||
          !AwaitFrame(console, reader, "page " + std::to_string(page) + ".", 5000)) {
        state.SkipWithError("the console's key was not drawn back");
        break;
      }
      keyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - k0).count());
      caller.Drain(20);
    }
    close(console);
  }
  Stop(pid);
  fs::remove_all(dir);
  SetSpread(state, "wakeups_per_s_nobody_attached", wakeups);
  SetSpread(state, "console_key_drawn_back_ms", keyMs);
}
BENCHMARK(BM_ConsoleAtAHeadlessDoor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One run of the big text: the door's time from the caller's answer to
// the last prompt; nothing when it did not get there.
std::optional<double> BigTextRound(const fs::path& dir, bool console) {
  testsupport::LoopbackListener listener;
  const pid_t pid = StartDoor(dir, listener.port);
  if (pid < 0) return std::nullopt;
  // The caller is answered once the console is there (or, without one,
  // once it could have been): both rounds start from the same place.
  int stalled = -1;
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!Published(dir) && Clock::now() < until) poll(nullptr, 0, 1);
  if (console) stalled = AttachConsole(dir, platform::ConsoleWantsScreen | platform::ConsoleTakesKeys, 4096);
  pollfd p{listener.fd, POLLIN, 0};
  const int caller = poll(&p, 1, 10000) > 0 ? accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  std::optional<double> seconds;
  if (caller >= 0 && (!console || stalled >= 0)) {
    const auto t0 = Clock::now();
    std::vector<char> buffer(std::size_t{1} << 20);
    std::string tail;
    std::size_t got = 0;
    for (;;) {
      pollfd in{caller, POLLIN, 0};
      if (poll(&in, 1, 10000) <= 0) break;
      const ssize_t n = recv(caller, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      tail.append(buffer.data(), static_cast<std::size_t>(n));
      if (tail.size() > 512) tail.erase(0, tail.size() - 512);
      if (got > BigText / 2 && tail.find(Prompt) != std::string::npos) {
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        break;
      }
    }
    (void)send(caller, " ", 1, MSG_NOSIGNAL);
  }
  int status = 0;
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < end) poll(nullptr, 0, 5);
  Stop(pid);
  if (caller >= 0) close(caller);
  if (stalled >= 0) close(stalled);
  return seconds;
}

void BM_ConsoleThatNeverReadsDuringABigText(benchmark::State& state) {
  char pattern[] = "/tmp/tackon-console-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  bench::WriteDoorNode(dir);
  std::string text;
  while (text.size() < BigText)
    text += "@X0Ba line of the bulletin, as long as a line gets, in colour @X0Fand more\r\n";
  WriteFile(dir / "BULLETIN.TXT", text);
  std::vector<double> without, with;
  for (auto _ : state) {
    for (int r = 0; r < BigRounds; ++r) {
      const std::optional<double> a = BigTextRound(dir, false);
      const std::optional<double> b = BigTextRound(dir, true);
      if (!a || !b) {
        state.SkipWithError("the door did not send the whole text");
        break;
      }
      without.push_back(*a);
      with.push_back(*b);
    }
  }
  fs::remove_all(dir);
  std::vector<double> ratio;
  if (!without.empty()) ratio.push_back(bench::Median(with) / bench::Median(without));
  SetSpread(state, "big_text_s_without_console", without);
  SetSpread(state, "big_text_s_console_never_reads", with);
  SetSpread(state, "big_text_time_ratio", ratio);
}
BENCHMARK(BM_ConsoleThatNeverReadsDuringABigText)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

using bench::Compare;
[[maybe_unused]] const bool goals =
    bench::AddGoal({"BM_ConsoleAtAHeadlessDoor", "wakeups_per_s_nobody_attached", Compare::AtMost, 2,
                    "headless bulletin at a pause, console published, nobody attached, wake-ups", "per second"}) &&
    bench::AddGoal({"BM_ConsoleAtAHeadlessDoor", "console_key_drawn_back_ms", Compare::AtMost, 50,
                    "a key in the console drawn back in the console", "ms"}) &&
    bench::AddGoal({"BM_ConsoleThatNeverReadsDuringABigText", "big_text_time_ratio", Compare::AtMost, 1.10,
                    "1 MB bulletin with a console that never reads, time against none", "ratio"});

}  // namespace
