/*
 * Runs a piece of the program in a forked child where one chosen file operation fails, and brings
 * back what happened. RunWithFileFault sets up plan and installs Hook in the child; Hook reports
 * each call down one pipe while descriptor 1 goes down another. The parent drains both pipes to
 * their end, turns the list into FileCall entries and only then collects the exit status. A call
 * taken from one run's list can be passed as the fault of the next, since both sides count
 * occurrences alike.
 */
#include "tests/support/file_faults.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "platform/dos/diagnostics.h"
#include "platform/dos/host_files.h"

namespace testsupport {
namespace {

using platform::FileOp;

// What the hook does in the child: list every call, fail one.
struct Plan {
  int recordFd = -1;
  FileCall fail;
  int error = 0;
  std::map<std::pair<FileOp, std::string>, int> seen;
};
// Filled in after the fork, so the parent's copy stays untouched and runs do not affect each
// other.
Plan plan;

int Hook(FileOp op, std::string_view name) {
  // Counted before the comparison, so the first call is 1: with occurrence 3, calls 1 and 2 on
  // that name return 0 and the third returns the error.
  const int n = ++plan.seen[{op, std::string(name)}];
  const std::string line = std::to_string(static_cast<int>(op)) + "\t" + std::string(name) + "\n";
  (void)!write(plan.recordFd, line.data(), line.size());
  return op == plan.fail.op && name == plan.fail.name && n == plan.fail.occurrence ? plan.error : 0;
}

// Reads until every write end of the pipe is closed, then closes fd itself; the caller must not
// close it again.
std::string Drain(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return got;
}

// The occurrence is not in the listing but counted again here: two lines with the same operation
// and name become 1 and 2. A last line cut off before its newline is dropped.
std::vector<FileCall> ParseCalls(const std::string& listed) {
  std::vector<FileCall> calls;
  std::map<std::pair<FileOp, std::string>, int> count;
  std::size_t at = 0;
  while (at < listed.size()) {
    const std::size_t tab = listed.find('\t', at);
    const std::size_t end = listed.find('\n', tab);
    if (tab == std::string::npos || end == std::string::npos) break;
    const auto op = static_cast<FileOp>(std::stoi(listed.substr(at, tab - at)));
    std::string name = listed.substr(tab + 1, end - tab - 1);
    const int n = ++count[{op, name}];
    calls.push_back({op, std::move(name), n});
    at = end + 1;
  }
  return calls;
}

int directoryReadError = 0;
int FailingDirectoryRead(const std::string&) { return directoryReadError; }

}  // namespace

void FailDirectoryReads(int err, const std::string& diagnosticsPath) {
  directoryReadError = err;
  platform::SetDirectoryReadFault(FailingDirectoryRead);
  // The path is captured by value because the callback outlives this call. Each line is opened,
  // written and closed on its own, so none is lost in a buffer when the child ends by _exit.
  platform::CaptureDiagnostics([diagnosticsPath](std::string_view line) {
    const int fd = open(diagnosticsPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = std::string(line) + "\n";
    (void)!write(fd, text.data(), text.size());
    close(fd);
  });
}

const char* FileOpName(FileOp op) {
  switch (op) {
    case FileOp::Open: return "Open";
    case FileOp::Create: return "Create";
    case FileOp::Read: return "Read";
    case FileOp::Write: return "Write";
    case FileOp::Commit: return "Commit";
    case FileOp::Close: return "Close";
    case FileOp::Erase: return "Erase";
    case FileOp::Rename: return "Rename";
    case FileOp::Search: return "Search";
    case FileOp::Lock: return "Lock";
  }
  return "?";
}

// An operation with several entries needs one run for each error to be covered fully.
std::vector<int> DosFailuresOf(FileOp op) {
  switch (op) {
    case FileOp::Open: return {platform::DosFileNotFound, platform::DosTooManyOpenFiles, platform::DosAccessDenied};
    case FileOp::Create:
    case FileOp::Lock: return {platform::DosTooManyOpenFiles, platform::DosAccessDenied};
    case FileOp::Read: return {platform::DosDiskReadError};
    case FileOp::Write:
    case FileOp::Commit: return {platform::DosDiskWriteError};
    case FileOp::Close: return {platform::DosInvalidHandle, platform::DosDiskWriteError};
    case FileOp::Erase: return {platform::DosFileNotFound, platform::DosAccessDenied};
    case FileOp::Rename: return {platform::DosPathNotFound, platform::DosAccessDenied};
    // Nothing found, or a directory the host could not read.
    case FileOp::Search: return {platform::DosNoMoreFiles, platform::DosDiskReadError};
  }
  return {};
}

std::string DescribeFault(const FileCall& call, int error) {
  return std::string(FileOpName(call.op)) + " " + call.name + " #" + std::to_string(call.occurrence) + " fails with " +
         std::to_string(error);
}

FaultRun RunWithFileFault(const std::function<void()>& body, const FileCall& fail, int error) {
  int out[2], calls[2];
  if (pipe(out) != 0 || pipe(calls) != 0) return {};
  // Text still buffered at the fork would be copied into the child, which could then flush it into
  // the captured output.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(calls[0]);
    plan = Plan{};
    plan.recordFd = calls[1];
    plan.fail = fail;
    plan.error = error;
    // Installed after plan is filled, since Hook needs the pipe and the fault from its first call
    // on.
    platform::SetFileFaultHook(Hook);
    body();
    // _exit does not flush stdio, so what the body left in a stdio buffer does not reach out.
    _exit(125);
  }
  // The parent's own write ends must go first; with one still open, Drain would never see the end
  // of the pipe.
  close(out[1]);
  close(calls[1]);
  FaultRun run;
  run.out = Drain(out[0]);
  run.calls = ParseCalls(Drain(calls[0]));
  int status = 0;
  // Waiting comes after draining: a child with more output than the pipe holds would block on its
  // write and never exit.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  // A child killed by a signal gives -1, which no exit code can equal.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace testsupport
