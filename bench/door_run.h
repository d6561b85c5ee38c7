// What the benchmarks that run a door program as a board does share: the
// node they set up on disk, the files they read and write around it, and
// how they read the door process's figures and report their spread.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <vector>

#include "bench/goals.h"
#include "session/records.h"

namespace bench {

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Where the programs are: beside the benchmark, in the build's bin/.
inline fs::path BinDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Node 1 in dir, laid out as a board keeps it (BBS\CONFIG.1 and
// BBS\DOORS\SXDOOR.1, for SYSTEM=C:\BBS with drive C: at dir): a remote
// caller with ANSI on COM1, the status bar on and an hour left, so that a
// door runs as long as the benchmark needs.
inline void WriteDoorNode(const fs::path& dir) {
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
}

// CPU time of a process so far, in seconds: the scheduler's nanosecond
// count of time on a CPU (user and system), finer than the tick-counted
// times of /proc/<pid>/stat.
inline double ProcessCpuSeconds(pid_t pid) {
  std::istringstream fields(ReadFile("/proc/" + std::to_string(pid) + "/schedstat"));
  unsigned long long ns = 0;
  fields >> ns;
  return static_cast<double>(ns) / 1e9;
}

// name_min, name_median, name_max: the spread of a figure measured in
// rounds, as bench/goals.h reads it.
inline void SetSpread(benchmark::State& state, const std::string& name, const std::vector<double>& v) {
  state.counters[name + "_min"] = v.empty() ? 0 : *std::min_element(v.begin(), v.end());
  state.counters[name + "_median"] = Median(v);
  state.counters[name + "_max"] = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

}  // namespace bench
