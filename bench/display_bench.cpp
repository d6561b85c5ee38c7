// Door output and idle figures:
// - DoorWrite of 64 KiB of coloured door text to a caller on a `null` line,
//   with the terminal renderer drawing the local screen into a
//   pseudo-terminal: characters per second, and the bytes written to the
//   host terminal per changed cell.
// - AnsiWrite of 64 KiB of raw ANSI text (colours, moves, clears, save and
//   restore) in a local session: the local ANSI interpreter drawing into the
//   text page, characters per second.
// - A session waiting in a GetKey-style loop (key test and tick read): the
//   share of one host core it takes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/cpu_time.h"
#include "bench/goals.h"
#include "display/door_output.h"
#include "display/screen_probe.h"
#include "platform/dos/console.h"
#include "platform/dos/exit_chain.h"
#include "platform/host/host_display.h"
#include "platform/machine.h"
#include "platform/pc/bios.h"
#include "platform/pc/video.h"
#include "serial/port.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "session/session.h"
#include "tests/support/local_screen.h"

namespace {

// A pseudo-terminal whose far side is read and thrown away, as a terminal
// emulator would read it.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    reader_ = std::thread([this] {
      char buffer[65536];
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && read(master_, buffer, sizeof buffer) <= 0) break;
      }
    });
  }
  ~Pty() {
    stop_ = true;
    reader_.join();
    close(slave_);
    close(master_);
  }
  int slave() const { return slave_; }

 private:
  int master_ = -1, slave_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

std::vector<std::string> ColouredText(std::size_t bytes) {
  static const char* words[] = {"upload",    "caller",   "node", "@X1Ebright",       "@X0Agreen",
                                "@X4Fwhite", "@X07grey", "door", "\xDB\xB2\xB1\xB0", "@X3Bcyan",
                                "@X08dark",  "@X0Cred",  "board"};
  std::vector<std::string> lines;
  std::size_t total = 0, w = 0;
  while (total < bytes) {
    std::string line;
    while (line.size() < 70) {
      line += words[w++ % (sizeof words / sizeof *words)];
      line += ' ';
    }
    total += line.size() + 2;
    lines.push_back(line);
  }
  return lines;
}

// A remote caller in ANSI on COM1, over the local screen as it is.
void StartSession(serial::PortRec*& port) {
  // A fresh exit chain, which the port layer's close goes on.
  platform::ResetExitChain();
  serial::RestartSerialForTest();
  serial::OpenPort(port, 0, 2048, 4096);
  session::Session.SessionPort = port;
  session::Session.TerminalMode = "ANS";
}

void BM_DoorWrite64KiBNullLineTerminalRenderer(benchmark::State& state) {
  testsupport::StartLocalScreen({.statusBar = true});
  Pty pty;
  if (!platform::StartTerminal(pty.slave(), pty.slave())) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  serial::PortRec* port = nullptr;
  StartSession(port);
  const std::vector<std::string> lines = ColouredText(std::size_t{64} * 1024);
  std::size_t textBytes = 0;
  for (const std::string& l : lines) textBytes += l.size() + 2;
  const platform::TerminalStats before = platform::CurrentTerminalStats();
  // Argument 0: the screen is drawn once the text is out (the program's
  // next wait); 1: drawn after every line, the worst case for a renderer
  // that follows a scrolling window.
  const bool everyLine = state.range(0) != 0;
  for (auto _ : state) {
    for (const std::string& l : lines) {
      display::DoorWriteLn(l);
      if (everyLine) platform::RenderTerminalNow();
    }
    platform::RenderTerminalNow();
  }
  const platform::TerminalStats after = platform::CurrentTerminalStats();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * textBytes));
  state.counters["chars/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * textBytes), benchmark::Counter::kIsRate);
  const double cells = static_cast<double>(after.cellsDrawn - before.cellsDrawn);
  state.counters["host bytes/cell"] =
      cells > 0 ? static_cast<double>(after.bytesWritten - before.bytesWritten) / cells : 0;
  state.counters["cells/iter"] = cells / static_cast<double>(state.iterations());
  serial::ClosePort(port);
  platform::StopTerminal();
}
BENCHMARK(BM_DoorWrite64KiBNullLineTerminalRenderer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Raw text as a caller's ANSI screen would carry it: every command the local
// interpreter acts on, between runs of plain text.
std::vector<std::string> AnsiText(std::size_t bytes) {
  static const char* pieces[] = {"\x1B[0;1;33mupload",     "caller",     "\x1B[44mnode", "\x1B[5;10H",
                                 "\x1B[s\x1B[2A\x1B[3Cup", "\x1B[u",     "\x1B[K",       "\x1B[7mreverse",
                                 "\xDB\xB2\xB1\xB0",       "\x1B[0;36m", "\x1B[12;1f",   "board"};
  std::vector<std::string> lines;
  std::size_t total = 0, p = 0;
  while (total < bytes) {
    std::string line;
    while (line.size() < 70) {
      line += pieces[p++ % (sizeof pieces / sizeof *pieces)];
      line += ' ';
    }
    if (lines.size() % 40 == 39) line += "\x1B[2J";
    total += line.size() + 2;
    lines.push_back(line);
  }
  return lines;
}

void BM_AnsiWrite64KiBLocalInterpreter(benchmark::State& state) {
  testsupport::StartLocalScreen({.statusBar = true});
  session::Session.Door.SetLocalMode(true);
  const std::vector<std::string> lines = AnsiText(std::size_t{64} * 1024);
  std::size_t textBytes = 0;
  for (const std::string& l : lines) textBytes += l.size() + 2;
  for (auto _ : state) {
    for (const std::string& l : lines) display::AnsiWriteLn(l);
  }
  benchmark::DoNotOptimize(platform::TextAttr());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * textBytes));
  state.counters["chars/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * textBytes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnsiWrite64KiBLocalInterpreter)->Unit(benchmark::kMillisecond);

void BM_GetKeyStylePollingCpu(benchmark::State& state) {
  platform::StartMachine(platform::MachineConfig{});
  Pty pty;
  platform::StartTerminal(pty.slave(), pty.slave());
  double cpuShare = 0;
  for (auto _ : state) {
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    uint64_t polls = 0;
    while (std::chrono::steady_clock::now() - wall0 < std::chrono::seconds(1)) {
      if (platform::KeyPressed()) platform::ReadKey();
      benchmark::DoNotOptimize(platform::ReadTickCount());
      ++polls;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    cpuShare = (ProcessCpuSeconds() - cpu0) / wall;
    state.counters["polls/s"] = static_cast<double>(polls) / wall;
  }
  state.counters["cpu % of a core"] = cpuShare * 100.0;
  platform::StopTerminal();
}
BENCHMARK(BM_GetKeyStylePollingCpu)->Iterations(2)->Unit(benchmark::kMillisecond);

[[maybe_unused]] const bool goals =
    bench::AddGoal({"BM_GetKeyStylePollingCpu", "cpu % of a core", bench::Compare::AtMost, 5,
                    "GetKey-style polling, CPU", "% of a core"});

}  // namespace
