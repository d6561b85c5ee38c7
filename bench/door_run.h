// What the benchmarks that run a door program as a board does share: the
// node they set up on disk, the files they read and write around it, and
// how they read the door process's figures and report their spread.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>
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

// How many times the process has been switched out so far: every sleep it
// wakes from again counts once, and so does being pushed off a busy core.
inline double ContextSwitches(pid_t pid) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  double switches = 0;
  std::string line;
  while (std::getline(status, line)) {
    for (const char* field : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
      if (line.rfind(field, 0) == 0) switches += std::strtod(line.c_str() + std::strlen(field), nullptr);
    }
  }
  return switches;
}

// The bulletin door started on node 1 of dir as a board starts it (drive C:
// at dir, SYSTEM=C:\BBS, C:\BULLETIN.TXT), its COM1 dialling
// 127.0.0.1:port, in the benchmark's environment less any TACKON_ setting
// or SYSTEM of its own, with extraEnv added. Without ptySlave it runs
// headless (TACKON_DISPLAY=none), its standard output /dev/null; with one,
// in a session of its own, the pty its controlling terminal and all three
// of its standard descriptors. Its pid, or -1 when it cannot be started.
inline pid_t SpawnBulletin(const fs::path& dir, int port, const std::vector<std::string>& extraEnv = {},
                           const char* ptySlave = nullptr) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("TACKON_", 0) != 0 && entry.rfind("SYSTEM=", 0) != 0) env.push_back(entry);
  }
  if (ptySlave == nullptr) env.emplace_back("TACKON_DISPLAY=none");
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  env.push_back("TACKON_COM1=connect:127.0.0.1:" + std::to_string(port));
  env.push_back("TACKON_DRIVE_C=" + dir.string());
  env.emplace_back("SYSTEM=C:\\BBS");
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string program = (BinDir() / "bulletin").string();
  std::string node = "1", file = "C:\\BULLETIN.TXT";
  char* argv[] = {const_cast<char*>(program.c_str()), node.data(), file.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (ptySlave != nullptr) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, ptySlave, O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return spawned == 0 ? pid : -1;
}

// name_min, name_median, name_max: the spread of a figure measured in
// rounds, as bench/goals.h reads it.
inline void SetSpread(benchmark::State& state, const std::string& name, const std::vector<double>& v) {
  state.counters[name + "_min"] = v.empty() ? 0 : *std::min_element(v.begin(), v.end());
  state.counters[name + "_median"] = Median(v);
  state.counters[name + "_max"] = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

}  // namespace bench
