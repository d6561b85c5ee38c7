// Running the real programs from tests: in a chosen directory, with chosen
// environment variables and limits, standard output captured.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testsupport {

struct ProgramRun {
  std::string program;  // a program in the build's bin directory, e.g. "tackon"
  std::vector<std::string> args;
  std::filesystem::path cwd;
  std::vector<std::pair<std::string, std::string>> env;  // set on top of the test's environment
  long long fileSizeLimit = -1;                          // RLIMIT_FSIZE in bytes; -1 leaves it alone
  long long openFileLimit = -1;                          // RLIMIT_NOFILE; -1 leaves it alone
  long long addressSpaceLimit = -1;                      // RLIMIT_AS in bytes; -1 leaves it alone
  bool stdoutReaderGone = false;                         // standard output a pipe whose reading end is already closed
  std::filesystem::path stderrFile{};                    // standard error into this new file; empty leaves it alone
};

struct ProgramResult {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;  // standard output (empty when its reader was gone)
};

// A started program whose standard output is read when it is waited for.
struct RunningProgram {
  pid_t pid = -1;
  int outFd = -1;
};

std::filesystem::path ProgramPath(const std::string& program);
// Everything a descriptor gives until its end (or a read error); the
// descriptor stays open.
std::string ReadToEnd(int fd);
RunningProgram StartProgram(const ProgramRun& run);
ProgramResult WaitProgram(RunningProgram& running);
ProgramResult RunProgram(const ProgramRun& run);
// Waits at most timeoutMs for the program to end; a program still running
// then is killed (SIGKILL) and reaped, and false is returned.
bool WaitProgramWithin(RunningProgram& running, int timeoutMs, ProgramResult& result);

// A command line run by sh: its exit status (-1 when it did not exit) and
// what it wrote to standard output.
struct ShellResult {
  int status = -1;
  std::string out;
};
ShellResult RunShell(const std::string& command);

}  // namespace testsupport
