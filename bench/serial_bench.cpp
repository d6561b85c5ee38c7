// Serial throughput: characters per second through the receive path (line,
// UART model, interrupt, ring buffer, GetChar) and the transmit path
// (PutChar, transmit chain, UART, a null line), with allocations per
// character; and the host CPU a DrainOutput costs while flow control holds
// the transmitter for 100 ticks.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <sys/resource.h>

#include "bench/goals.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/heap.h"
#include "platform/host/test_line.h"
#include "platform/machine.h"
#include "platform/pc/clock.h"
#include "platform/pc/wait.h"
#include "serial/port.h"
#include "serial/timer.h"
#include "serial/uart.h"

// Host allocations, counted so the figure covers more than the DOS heap.
// GCC sees the replaced global operators inlined into one another and takes
// the malloc/free pair for a new/free mismatch; the pairing is right.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<uint64_t> hostAllocations{0};
}
void* operator new(std::size_t size) {
  ++hostAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace serial;

// A fresh machine with the line on COM1 (null when none is given).
PortRec* StartWith(platform::SerialLine* line) {
  platform::SetClock(nullptr);
  platform::MachineConfig config;
  config.com[0].line = line;
  platform::StartMachine(config);
  // A fresh exit chain, which the port layer's close goes on.
  platform::ResetExitChain();
  RestartSerialForTest();
  PortRec* port = nullptr;
  OpenPort(port, 0, 4096, 4096);
  if (AsyncStatus != 0) std::abort();
  SetLine(port, 115200, 0, 8, 1);
  return port;
}

void Finish(PortRec*& port) {
  ClosePort(port);
  platform::ShutdownMachine();
}

void Report(benchmark::State& state, uint64_t heap0, uint64_t host0) {
  const uint64_t host = hostAllocations - host0;  // before the counters allocate
  const double chars = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.counters["chars_per_sec"] = benchmark::Counter(chars, benchmark::Counter::kIsRate);
  state.counters["dos_allocs_per_char"] = static_cast<double>(platform::HeapAllocCount() - heap0) / chars;
  state.counters["host_allocs_per_char"] = static_cast<double>(host) / chars;
}

constexpr std::size_t Block = 1024;

void BM_Receive(benchmark::State& state) {
  platform::TestLine line;
  PortRec* port = StartWith(&line);
  std::array<uint8_t, Block> block{};
  for (std::size_t i = 0; i < Block; ++i) block[i] = static_cast<uint8_t>(i * 7);
  line.Send(block.data(), Block);  // warm-up: the line's queue reaches its size
  platform::DeliveryPoint();
  while (CharReady(port)) {
    uint8_t ch = 0;
    GetChar(port, ch);
  }
  const uint64_t heap0 = platform::HeapAllocCount();
  const uint64_t host0 = hostAllocations;
  std::size_t left = 0;
  for (auto _ : state) {
    if (left == 0) {
      line.Send(block.data(), Block);
      platform::DeliveryPoint();  // the handler takes the block in
      left = Block;
    }
    uint8_t ch = 0;
    GetChar(port, ch);
    benchmark::DoNotOptimize(ch);
    --left;
  }
  Report(state, heap0, host0);
  Finish(port);
}
BENCHMARK(BM_Receive)->Repetitions(5);

void BM_Transmit(benchmark::State& state) {
  PortRec* port = StartWith(nullptr);
  const uint64_t heap0 = platform::HeapAllocCount();
  const uint64_t host0 = hostAllocations;
  uint8_t ch = 0;
  for (auto _ : state) {
    PutChar(port, ch++);
    if (AsyncStatus != 0) state.SkipWithError("output buffer full");
  }
  Report(state, heap0, host0);
  Finish(port);
}
BENCHMARK(BM_Transmit)->Repetitions(5);

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_DrainOutputHeld(benchmark::State& state) {
  platform::TestLine line;
  line.SetCts(true);
  PortRec* port = StartWith(&line);
  SetHardwareFlow(port, true, 100, 50, HwFlowWatchCts);
  line.SetCts(false);
  platform::IdleWait(0);
  for (int i = 0; i < 10; ++i) PutChar(port, 'x');
  for (auto _ : state) {
    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    DrainOutput(port, 100);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = CpuSeconds() - cpu0;
    state.counters["wall_seconds"] = wall;
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    if (AsyncStatus != 12923) state.SkipWithError("DrainOutput did not time out");
  }
  Finish(port);
}
BENCHMARK(BM_DrainOutputHeld)->Iterations(1)->Unit(benchmark::kSecond);

using bench::Compare;
[[maybe_unused]] const bool goals =
    bench::AddGoal({"BM_Receive", "chars_per_sec", Compare::AtLeast, 5e6, "serial receive", "chars/s"}) &&
    bench::AddGoal({"BM_Transmit", "chars_per_sec", Compare::AtLeast, 5e6, "serial transmit", "chars/s"}) &&
    bench::AddGoal({"BM_Receive", "dos_allocs_per_char", Compare::AtMost, 0, "DOS heap allocations per char, receive",
                    "allocations"}) &&
    bench::AddGoal({"BM_Transmit", "dos_allocs_per_char", Compare::AtMost, 0, "DOS heap allocations per char, transmit",
                    "allocations"}) &&
    bench::AddGoal({"BM_Receive", "host_allocs_per_char", Compare::AtMost, 0, "host allocations per char, receive",
                    "allocations"}) &&
    bench::AddGoal({"BM_Transmit", "host_allocs_per_char", Compare::AtMost, 0, "host allocations per char, transmit",
                    "allocations"}) &&
    bench::AddGoal({"BM_DrainOutputHeld", "cpu_percent_of_core", Compare::AtMost, 10,
                    "DrainOutput held by flow control, CPU", "% of a core"});

}  // namespace
