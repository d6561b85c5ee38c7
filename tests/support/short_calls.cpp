/*
 * Runs a program under ptrace and halves the byte count of one chosen system call as the kernel is
 * about to carry it out. The child stops itself before exec, so the parent can set its trace
 * options first, then the parent resumes it from one system call stop to the next. Matching
 * entries are counted after the exec, and at the wanted one the count register is rewritten.
 * Standard output is collected through a pipe during the run and read to its end afterwards.
 */
#include "tests/support/short_calls.h"

#include <csignal>
#include <cstdlib>
#include <elf.h>
#include <fcntl.h>
#include <map>
#include <stdexcept>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

#if defined(__x86_64__) || defined(__aarch64__)
constexpr bool Known = true;
#else
constexpr bool Known = false;
#endif

// The argument that holds the byte count of each call, by number.
const std::map<long, int>& CountArgument() {
  // Indexes start at 0: read's count is its third argument, so 2, and copy_file_range's length is
  // its fifth, so 4.
  static const std::map<long, int> calls = {
      {SYS_read, 2}, {SYS_write, 2}, {SYS_pread64, 2}, {SYS_pwrite64, 2}, {SYS_copy_file_range, 4}};
  return calls;
}

long NumberOf(const std::string& name) {
  if (name == "read") return SYS_read;
  if (name == "write") return SYS_write;
  if (name == "pread64") return SYS_pread64;
  if (name == "pwrite64") return SYS_pwrite64;
  if (name == "copy_file_range") return SYS_copy_file_range;
  return -1;
}

// Sets argument index of the stopped call to value.
bool SetArgument(pid_t pid, int index, unsigned long long value) {
#if defined(__x86_64__)
  user_regs_struct regs{};
  if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return false;
  // The kernel's argument order on x86_64, which has r10 where an ordinary function call has rcx.
  unsigned long long* args[] = {&regs.rdi, &regs.rsi, &regs.rdx, &regs.r10, &regs.r8, &regs.r9};
  *args[index] = value;
  return ptrace(PTRACE_SETREGS, pid, nullptr, &regs) == 0;
#elif defined(__aarch64__)
  user_regs_struct regs{};
  iovec io{&regs, sizeof regs};
  if (ptrace(PTRACE_GETREGSET, pid, NT_PRSTATUS, &io) != 0) return false;
  regs.regs[index] = value;
  return ptrace(PTRACE_SETREGSET, pid, NT_PRSTATUS, &io) == 0;
#else
  (void)pid;
  (void)index;
  (void)value;
  return false;
#endif
}

}  // namespace

bool ShortCallsWork() { return Known; }

ProgramResult RunWithShortCall(const ProgramRun& run, const std::string& name, int occurrence, bool& shortened) {
  shortened = false;
  const long wanted = NumberOf(name);
  if (wanted < 0 || !Known) throw std::runtime_error("no short count for " + name + " here");
  int pipeFds[2];
  // Close-on-exec keeps both original ends out of the program; the copy dup2 makes at descriptor 1
  // does not inherit the flag and stays open.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string path = ProgramPath(run.program).string();
  std::vector<std::string> words{path};
  words.insert(words.end(), run.args.begin(), run.args.end());
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    if (!run.stderrFile.empty()) {
      const int fd = open(run.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
    }
    // Comes after the stderr file is opened, so a relative stderrFile is resolved against the
    // caller's directory, not run.cwd.
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
    for (const auto& [variable, value] : run.env) setenv(variable.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    raise(SIGSTOP);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held a write end, the final read of the pipe would never see its end.
  close(pipeFds[1]);
  // Drained at every stop, so a program with much to say never waits on a
  // full pipe while we wait on it.
  fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  std::string out;
  auto drain = [&] {
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  };
  int status = 0;
  waitpid(pid, &status, 0);
  // TRACESYSGOOD adds 0x80 to the signal of system call stops, which tells them from a real
  // SIGTRAP; EXITKILL ends the program if the test dies.
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC);
  int seen = 0;
  bool execed = false;
  int deliver = 0;
  for (;;) {
    drain();
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) break;
    deliver = 0;
    if (waitpid(pid, &status, 0) < 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    const int sig = WSTOPSIG(status);
    if (sig == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) continue;
      // Each call stops at entry and again at exit; counting entries alone keeps one call from
      // counting twice.
      if (!execed || info.op != PTRACE_SYSCALL_INFO_ENTRY || static_cast<long>(info.entry.nr) != wanted) continue;
      if (++seen != occurrence) continue;
      const int index = CountArgument().at(wanted);
      const unsigned long long count = info.entry.args[index];
      // A count of 9 becomes 4 and 2 becomes 1; 0 or 1 is left alone, and shortened stays false.
      if (count > 1) shortened = SetArgument(pid, index, count / 2);
      continue;
    }
    if (sig == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXEC) {
      execed = true;
      continue;
    }
    if (sig != SIGTRAP) deliver = sig;  // the program's own signals go on to it
  }
  if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // Blocking again, so that ReadToEnd waits for the end of the pipe instead of stopping when it is
  // momentarily empty.
  fcntl(pipeFds[0], F_SETFL, 0);
  out += ReadToEnd(pipeFds[0]);
  close(pipeFds[0]);
  ProgramResult result;
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = out;
  return result;
}

}  // namespace testsupport
