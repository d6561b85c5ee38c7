#include "tests/support/program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

std::filesystem::path ProgramPath(const std::string& program) {
  return std::filesystem::path(TACKON_BIN_DIR) / program;
}

RunningProgram StartProgram(const ProgramRun& run) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string path = ProgramPath(run.program).string();
  std::vector<std::string> words{path};
  words.insert(words.end(), run.args.begin(), run.args.end());
  if (run.stdoutReaderGone) {
    // Nobody will ever read: every write the program makes fails with
    // EPIPE, or raises SIGPIPE where the program has not ignored it.
    close(pipeFds[0]);
    pipeFds[0] = -1;
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    // The program meets the broken pipe as a shell pipeline hands it over,
    // whatever this test process did with the signal.
    if (run.stdoutReaderGone) signal(SIGPIPE, SIG_DFL);
    if (!run.stderrFile.empty()) {
      const int fd = open(run.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
    }
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : run.env) setenv(name.c_str(), value.c_str(), 1);
    if (run.fileSizeLimit >= 0) {
      // A full disk, simulated: writes past the limit raise SIGXFSZ, whose
      // default ends the process, unless the program ignores it itself
      // (then they fail with EFBIG). The signal is at its default
      // whatever this test process did with it, so that it is the
      // program's own setting that is tried.
      signal(SIGXFSZ, SIG_DFL);
      rlimit limit{static_cast<rlim_t>(run.fileSizeLimit), static_cast<rlim_t>(run.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (run.openFileLimit >= 0) {
      // No handle free, from outside: opens past the limit fail with EMFILE.
      rlimit limit{static_cast<rlim_t>(run.openFileLimit), static_cast<rlim_t>(run.openFileLimit)};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (run.addressSpaceLimit >= 0) {
      // Out of memory, from outside: allocations past the limit fail.
      rlimit limit{static_cast<rlim_t>(run.addressSpaceLimit), static_cast<rlim_t>(run.addressSpaceLimit)};
      setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  return {pid, pipeFds[0]};
}

std::string ReadToEnd(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

ProgramResult WaitProgram(RunningProgram& running) {
  ProgramResult result;
  if (running.outFd >= 0) {
    // Read before waiting: a program that fills the pipe blocks until someone reads, and would
    // never exit.
    result.out = ReadToEnd(running.outFd);
    close(running.outFd);
  }
  int status = 0;
  while (waitpid(running.pid, &status, 0) < 0 && errno == EINTR) {}
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  running = {};
  return result;
}

// Collects output and checks for the program's end in turn. The time is tested first, so a
// timeoutMs of 0 kills without checking whether the program has already ended.
bool WaitProgramWithin(RunningProgram& running, int timeoutMs, ProgramResult& result) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  result = {};
  char buffer[4096];
  int status = 0;
  pid_t reaped = 0;
  bool outOpen = running.outFd >= 0;
  while (reaped == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    if (outOpen) {
      pollfd p{running.outFd, POLLIN, 0};
      // Waits at most 50 ms at a time, so that the end of a silent program is noticed soon.
      if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 50))) > 0) {
        const ssize_t n = read(running.outFd, buffer, sizeof buffer);
        if (n > 0) result.out.append(buffer, static_cast<std::size_t>(n));
        if (n == 0 || (n < 0 && errno != EINTR)) outOpen = false;
      }
    } else {
      // Once the output has ended, polling the pipe would return at once and spin; a plain 20 ms
      // pause takes its place.
      poll(nullptr, 0, 20);
    }
    reaped = waitpid(running.pid, &status, WNOHANG);
  }
  const bool ended = reaped == running.pid;
  if (!ended) {
    kill(running.pid, SIGKILL);
    // A killed program must still be reaped, or it stays a zombie; this also fills status for the
    // lines below.
    while (waitpid(running.pid, &status, 0) < 0 && errno == EINTR) {}
  }
  if (running.outFd >= 0) close(running.outFd);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  running = {};
  return ended;
}

ProgramResult RunProgram(const ProgramRun& run) {
  RunningProgram running = StartProgram(run);
  return WaitProgram(running);
}

ShellResult RunShell(const std::string& command) {
  ShellResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = pclose(pipe);
  // pclose gives a wait status, not an exit code: a shell that exits with 3 yields 3, one ended by
  // a signal -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace testsupport
