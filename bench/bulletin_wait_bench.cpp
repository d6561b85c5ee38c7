// The bulletin door waiting at a pause, as a sysop runs it: the real
// program in a tmux pane (its local screen and keyboard), dialling a
// loopback listener that plays the caller. Measured: the host CPU the
// waiting door uses (its time on a CPU over a quiet stretch, from
// /proc/<pid>/schedstat), and how long a key takes from either side until the caller sees
// the next page: Space from the caller over TCP, Space from the sysop
// through tmux send-keys (which adds the tmux client's own start-up).
// Goals: under 5% of one core while waiting; each key acted on within 50 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "session/records.h"
#include "tests/support/tcp_caller.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int Pages = 12;
constexpr int QuietSeconds = 5;

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path BinDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// CPU time of a process so far, in seconds: the scheduler's nanosecond
// count of time on a CPU (user and system), finer than the tick-counted
// times of /proc/<pid>/stat.
double ProcessCpuSeconds(pid_t pid) {
  std::istringstream fields(ReadFile("/proc/" + std::to_string(pid) + "/schedstat"));
  unsigned long long ns = 0;
  fields >> ns;
  return static_cast<double>(ns) / 1e9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_BulletinWaitingAtAPause(benchmark::State& state) {
  if (std::system("tmux -V >/dev/null 2>&1") != 0) {
    state.SkipWithError("tmux is not installed");
    return;
  }
  char pattern[] = "/tmp/tackon-bulletin-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  fs::create_directories(dir / "BBS" / "DOORS");
  session::NodeConfig config;
  config.SetDoorDir("C:\\BBS\\DOORS");
  config.SetComPort(1);
  session::DoorRecord record;
  record.SetUserName("JOHN SMITH");
  record.SetLocation("Amsterdam");
  record.SetGraphics("ANS");
  record.SetStatusBarOn(true);
  record.SetBaud(38400);
  record.SetTimeLeft(3600);
  WriteFile(dir / "BBS" / "CONFIG.1", std::string(config.bytes.begin(), config.bytes.end()));
  WriteFile(dir / "BBS" / "DOORS" / "SXDOOR.1", std::string(record.bytes.begin(), record.bytes.end()));
  std::string bulletin;
  for (int page = 1; page <= 2 * Pages + 2; ++page) bulletin += "@X0Epage " + std::to_string(page) + ".\r\n\x01";
  WriteFile(dir / "BULLETIN.TXT", bulletin);

  testsupport::TcpCaller caller;
  const std::string d = dir.string();
  WriteFile(dir / "run.sh", "echo $$ > " + d + "/pid\ncd " + d + " && TACKON_DISPLAY=terminal TACKON_COM1=" +
                                caller.Spec() + " TACKON_DRIVE_C=" + d + " SYSTEM='C:\\BBS' exec " +
                                (BinDir() / "bulletin").string() + " 1 C:\\\\BULLETIN.TXT\n");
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

  double cpuPercent = 0;
  std::vector<double> callerMs, sysopMs;
  for (auto _ : state) {
    // A quiet stretch at the pause, the status bar ticking once a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpu0 = ProcessCpuSeconds(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(QuietSeconds));
    const double cpu1 = ProcessCpuSeconds(pid);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    cpuPercent = 100.0 * (cpu1 - cpu0) / wall;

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

  state.counters["cpu_pct_waiting"] = cpuPercent;
  state.counters["caller_key_ms_median"] = Median(callerMs);
  state.counters["caller_key_ms_max"] = callerMs.empty() ? 0 : *std::max_element(callerMs.begin(), callerMs.end());
  state.counters["sysop_key_ms_median"] = Median(sysopMs);
  state.counters["sysop_key_ms_max"] = sysopMs.empty() ? 0 : *std::max_element(sysopMs.begin(), sysopMs.end());
  const bool met = cpuPercent < 5.0 && !callerMs.empty() && !sysopMs.empty() &&
                   *std::max_element(callerMs.begin(), callerMs.end()) < 50.0 &&
                   *std::max_element(sysopMs.begin(), sysopMs.end()) < 50.0;
  state.SetLabel(met ? "goals met (cpu < 5%, keys < 50 ms)" : "GOAL MISSED (cpu < 5%, keys < 50 ms)");
}
BENCHMARK(BM_BulletinWaitingAtAPause)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
