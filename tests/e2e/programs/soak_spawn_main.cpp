// The soak's launcher: "soak_spawn FD PROGRAM ARGS..." runs PROGRAM and
// tells descriptor FD the program's process id, then, once it has ended,
// its wait status and its peak resident memory in KiB. The kernel's peak
// for a child counts what the child was before it ran the program: a fork
// of the test itself, which grows as the soak goes on. Forked from this
// small launcher, the figure is the program's own.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int report = static_cast<int>(std::strtol(argv[1], nullptr, 10));
  fcntl(report, F_SETFD, FD_CLOEXEC);
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  // The caller's line is the program's: this launcher lets go of it.
  const int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
  char line[64];
  int length = std::snprintf(line, sizeof line, "%d\n", static_cast<int>(pid));
  if (write(report, line, static_cast<std::size_t>(length)) != length) return 1;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 1;
  }
  length = std::snprintf(line, sizeof line, "%d %ld\n", status, usage.ru_maxrss);
  return write(report, line, static_cast<std::size_t>(length)) == length ? 0 : 1;
}
