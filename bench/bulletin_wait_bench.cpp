// The bulletin door waiting at a pause, as a sysop runs it: the real
// program in a tmux pane (its local screen and keyboard), dialling a
// loopback listener that plays the caller. Measured over quiet stretches at
// the pause: the host CPU the waiting door uses (its time on a CPU, from
// /proc/<pid>/schedstat) and how often it wakes (its context switches, from
// /proc/<pid>/status: each sleep it wakes from is one). Then how long a key
// takes from either side until the caller sees the next page: Space from
// the caller over TCP, Space from the sysop through tmux send-keys (which
// adds the tmux client's own start-up).
// Goals: under 5% of one core and at most 2 wake-ups a second while waiting
// (the status bar's clock is the only reason to wake); every key acted on
// within 50 ms.
#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/door_run.h"
#include "bench/goals.h"
#include "tests/support/tcp_caller.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using bench::BinDir;
using bench::ContextSwitches;
using bench::ProcessCpuSeconds;
using bench::ReadFile;
using bench::SetSpread;
using bench::WriteFile;

constexpr int Pages = 12;
constexpr int QuietStretches = 3;
constexpr int QuietSeconds = 3;

void BM_BulletinWaitingAtAPause(benchmark::State& state) {
  if (std::system("tmux -V >/dev/null 2>&1") != 0) {
    state.SkipWithError("tmux is not installed");
    return;
  }
  char pattern[] = "/tmp/tackon-bulletin-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  bench::WriteDoorNode(dir);
  std::string bulletin;
  for (int page = 1; page <= 2 * Pages + 2; ++page) bulletin += "@X0Epage " + std::to_string(page) + ".\r\n\x01";
  WriteFile(dir / "BULLETIN.TXT", bulletin);

  testsupport::TcpCaller caller;
  const std::string d = dir.string();
  // The console is published, as every run's is, in a directory of the
  // benchmark's own: another run of node 1 on the machine (which asks the
  // default directory's socket whether it is live) would wake this door.
  WriteFile(dir / "run.sh", "echo $$ > " + d + "/pid\ncd " + d + " && TACKON_CONSOLE=" + d +
                                "/consoles TACKON_DISPLAY=terminal TACKON_COM1=" + caller.Spec() +
                                " TACKON_DRIVE_C=" + d + " SYSTEM='C:\\BBS' exec " + (BinDir() / "bulletin").string() +
                                " 1 C:\\\\BULLETIN.TXT\n");
  const std::string tmux = "tmux -L tackon-bench-" + std::to_string(getpid());
  std::system((tmux + " new-session -d -x 80 -y 25 'sh " + d + "/run.sh'").c_str());
  if (!caller.Answer(10000) || !caller.WaitFor("page 1.") || !caller.WaitFor("Space to Resume")) {
    state.SkipWithError("the door never reached its first pause");
    std::system((tmux + " kill-server 2>/dev/null").c_str());
    fs::remove_all(dir);
    return;
  }
  const std::string pidText = ReadFile(dir / "pid");
  pid_t pid = 0;
  const auto parsed = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
  if (parsed.ec != std::errc{} || pid <= 0) {
    state.SkipWithError("the door's shell left no process id");
    std::system((tmux + " kill-server 2>/dev/null").c_str());
    fs::remove_all(dir);
    return;
  }

  std::vector<double> cpuPercent, wakeups;
  std::vector<double> callerMs, sysopMs;
  for (auto _ : state) {
    // Quiet stretches at the pause, the status bar ticking once a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int stretch = 0; stretch < QuietStretches; ++stretch) {
      const double cpu0 = ProcessCpuSeconds(pid);
      const double switches0 = ContextSwitches(pid);
      const auto t0 = Clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(QuietSeconds));
      const double cpu1 = ProcessCpuSeconds(pid);
      const double switches1 = ContextSwitches(pid);
      const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
      cpuPercent.push_back(100.0 * (cpu1 - cpu0) / wall);
      wakeups.push_back((switches1 - switches0) / wall);
    }

    int page = 1;
    for (int i = 0; i < 2 * Pages; ++i) {
      const bool fromCaller = i % 2 == 0;
      ++page;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      const auto k0 = Clock::now();
      if (fromCaller) {
        if (!caller.Send(" ")) state.SkipWithError("the door hung up");
      } else {
        std::system((tmux + " send-keys Space").c_str());
      }
      const std::size_t mark = caller.Got().size();
      if (!caller.WaitFor("page " + std::to_string(page) + ".", mark, 5000)) {
        state.SkipWithError("a key was not acted on");
        break;
      }
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - k0).count();
      (fromCaller ? callerMs : sysopMs).push_back(ms);
      caller.WaitFor("Space to Resume", mark, 5000);
    }
  }
  std::system((tmux + " send-keys M-x").c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::system((tmux + " kill-server 2>/dev/null").c_str());
  fs::remove_all(dir);

  SetSpread(state, "cpu_pct_waiting", cpuPercent);
  SetSpread(state, "wakeups_per_s_waiting", wakeups);
  SetSpread(state, "caller_key_ms", callerMs);
  SetSpread(state, "sysop_key_ms", sysopMs);
}
BENCHMARK(BM_BulletinWaitingAtAPause)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

using bench::Compare;
using bench::Judge;
[[maybe_unused]] const bool goals =
    bench::AddGoal({"BM_BulletinWaitingAtAPause", "cpu_pct_waiting", Compare::AtMost, 5, "bulletin at a pause, CPU",
                    "% of a core"}) &&
    bench::AddGoal({"BM_BulletinWaitingAtAPause", "wakeups_per_s_waiting", Compare::AtMost, 2,
                    "bulletin at a pause, wake-ups", "per second"}) &&
    bench::AddGoal({"BM_BulletinWaitingAtAPause", "caller_key_ms", Compare::AtMost, 50,
                    "bulletin at a pause, the caller's key acted on", "ms", Judge::Max}) &&
    bench::AddGoal({"BM_BulletinWaitingAtAPause", "sysop_key_ms", Compare::AtMost, 50,
                    "bulletin at a pause, the sysop's key acted on", "ms", Judge::Max});

}  // namespace
