// The bulletin door sending a long coloured bulletin to a caller on TCP, as
// a board runs it: the real program, started anew each round, dials a
// loopback listener here that reads everything as fast as it comes. A round
// runs from the first byte the caller gets to the pause prompt after the
// last line; the door's CPU time (from /proc/<pid>/schedstat) is read at
// that moment. The bytes the caller got are checked against the digest of
// what this door has always sent for this text: a faster door must not
// send anything else.
// Goals: at least 10 M characters of door text a second, at most 0.1 s of
// CPU per MB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/door_run.h"
#include "bench/goals.h"
#include "tests/support/tcp_caller.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using bench::ProcessCpuSeconds;
using bench::SetSpread;
using bench::WriteFile;

constexpr std::size_t TextBytes = std::size_t{4} << 20;
constexpr int Rounds = 5;
constexpr std::string_view Prompt = "Space to Resume";
// What the caller receives for the text of ColouredBulletin, up to and
// including the last pause prompt: its length and FNV-1a digest.
constexpr std::size_t WireBytes = 6620086;
constexpr uint64_t WireDigest = 0x5606efd994d1480dULL;

// Lines of door text with colour codes and block characters, as a board's
// bulletins are written; no pause byte, so the only pause is the last one.
std::string ColouredBulletin(std::size_t bytes) {
  static const char* words[] = {"upload",    "caller",   "node", "@X1Ebright",       "@X0Agreen",
                                "@X4Fwhite", "@X07grey", "door", "\xDB\xB2\xB1\xB0", "@X3Bcyan",
                                "@X08dark",  "@X0Cred",  "board"};
  std::string text;
  std::size_t w = 0;
  while (text.size() < bytes) {
    std::string line;
    while (line.size() < 70) {
      line += words[w++ % (sizeof words / sizeof *words)];
      line += ' ';
    }
    text += line + "\r\n";
  }
  return text;
}

struct Round {
  double seconds = 0;  // first byte to the last prompt
  double cpu = 0;      // of the door, at the last prompt
  std::size_t bytes = 0;
  uint64_t digest = 14695981039346656037ULL;
  std::string error;
};

// Ends the door: a Space for its last pause, then it must be gone soon.
void Finish(pid_t pid, int caller) {
  if (caller >= 0) {
    (void)send(caller, " ", 1, MSG_NOSIGNAL);
  }
  const auto until = Clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    poll(nullptr, 0, 10);
  }
  if (caller >= 0) close(caller);
}

Round RunDoor(const fs::path& dir) {
  Round round;
  testsupport::LoopbackListener listener;
  if (listener.fd < 0) {
    round.error = "no loopback listener";
    return round;
  }
  // Published, as every run's console is, where no other run of node 1 on
  // the machine asks whether it is live.
  const pid_t pid = bench::SpawnBulletin(dir, listener.port, {"TACKON_CONSOLE=" + (dir / "consoles").string()});
  if (pid < 0) {
    round.error = "cannot start the bulletin door";
    return round;
  }
  pollfd p{listener.fd, POLLIN, 0};
  const int caller = poll(&p, 1, 10000) > 0 ? accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  if (caller < 0) {
    round.error = "the door never called";
    Finish(pid, caller);
    return round;
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  std::string tail;
  Clock::time_point first{};
  const auto giveUp = Clock::now() + std::chrono::seconds(60);
  for (;;) {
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
    if (round.bytes == 0) first = Clock::now();
    for (ssize_t i = 0; i < n; ++i) {
      round.digest ^= static_cast<uint8_t>(buffer[static_cast<std::size_t>(i)]);
      round.digest *= 1099511628211ULL;
    }
    round.bytes += static_cast<std::size_t>(n);
    tail += std::string_view(buffer.data(), static_cast<std::size_t>(n))
                .substr(static_cast<std::size_t>(std::max<ssize_t>(0, n - 256)));
    if (tail.size() > 512) tail.erase(0, tail.size() - 512);
    if (round.bytes > TextBytes / 2 && tail.find(Prompt) != std::string::npos) {
      round.seconds = std::chrono::duration<double>(Clock::now() - first).count();
      round.cpu = ProcessCpuSeconds(pid);
      break;
    }
  }
  Finish(pid, caller);
  return round;
}

void BM_BulletinOutputToATcpCaller(benchmark::State& state) {
  char pattern[] = "/tmp/tackon-output-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  bench::WriteDoorNode(dir);
  const std::string text = ColouredBulletin(TextBytes);
  WriteFile(dir / "BULLETIN.TXT", text);
  const double megabytes = static_cast<double>(text.size()) / 1e6;

  std::vector<double> rate, cpuPerMb;
  for (auto _ : state) {
    for (int r = 0; r < Rounds; ++r) {
      const Round round = RunDoor(dir);
      if (!round.error.empty()) {
        state.SkipWithError(round.error.c_str());
        break;
      }
      if (round.bytes != WireBytes || round.digest != WireDigest) {
        std::fprintf(stderr, "bulletin output: %zu bytes, digest %016llx\n", round.bytes,
                     static_cast<unsigned long long>(round.digest));
        state.SkipWithError("the bytes on the wire are not what this door has always sent");
        break;
      }
      rate.push_back(static_cast<double>(text.size()) / round.seconds);
      cpuPerMb.push_back(round.cpu / megabytes);
    }
  }
  fs::remove_all(dir);
  SetSpread(state, "chars_per_s", rate);
  SetSpread(state, "cpu_s_per_mb", cpuPerMb);
}
BENCHMARK(BM_BulletinOutputToATcpCaller)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

using bench::Compare;
[[maybe_unused]] const bool goals = bench::AddGoal({"BM_BulletinOutputToATcpCaller", "chars_per_s", Compare::AtLeast,
                                                    10e6, "bulletin door output to a TCP caller", "chars/s"}) &&
                                    bench::AddGoal({"BM_BulletinOutputToATcpCaller", "cpu_s_per_mb", Compare::AtMost,
                                                    0.1, "bulletin door output to a TCP caller, CPU", "s per MB"});

}  // namespace
