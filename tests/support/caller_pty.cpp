/*
 * Opens a pseudo-terminal, runs a program on its slave and gathers what that program writes. The
 * constructor opens the master and sets the screen size, Start forks and execs on the slave, and
 * WaitFor and Drain both read through ReadSome, which appends to got_. While master_ is -1, after
 * a failed open or a hang-up, Modes, Send and the reads report failure. Start does not wait for
 * the child, so its caller has to reap it.
 */
#include "tests/support/caller_pty.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testsupport {

CallerPty::CallerPty() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return;
  char name[128];
  // On failure master_ goes back to -1, so Open() says false and the destructor does not close the
  // descriptor a second time.
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
    close(master_);
    master_ = -1;
    return;
  }
  slave_ = name;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ioctl(master_, TIOCSWINSZ, &size);
}

CallerPty::~CallerPty() { HangUp(); }

bool CallerPty::Modes(termios& modes) const {
  if (master_ < 0) return false;
  // The master answers with the slave's modes, and stays readable when the
  // slave has no descriptor open anywhere.
  return tcgetattr(master_, &modes) == 0;
}

pid_t CallerPty::Start(const std::string& path, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env, bool replaceEnvironment,
                       const std::filesystem::path& cwd, const std::filesystem::path& stderrFile) {
  std::vector<std::string> words{path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> entries;
  if (!replaceEnvironment) {
    // An inherited entry is dropped when env sets the same name, so the program does not get two
    // values for it: with SYSTEM in env, the test's own SYSTEM entry is left out.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& [n, v] : env) replaced = replaced || n == name;
      if (!replaced) entries.push_back(entry);
    }
  }
  for (const auto& [n, v] : env) entries.push_back(n + "=" + v);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: a new session, whose first terminal opened is its own.
  setsid();
  const int slave = open(slave_.c_str(), O_RDWR);
  // _exit keeps the child from running the test's exit handlers or flushing its buffered output.
  // 126 means the set-up failed, 127 that execve did.
  if (slave < 0) _exit(126);
  dup2(slave, 0);
  dup2(slave, 1);
  if (stderrFile.empty()) {
    dup2(slave, 2);
  } else {
    const int fd = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
  }
  // If the test had a standard descriptor closed, the slave itself may have landed on 0, 1 or 2
  // and must then stay open.
  if (slave > 2) close(slave);
  // A board's child starts with every signal at its default and none held.
  for (int signo = 1; signo < NSIG; ++signo) signal(signo, SIG_DFL);
  // The mask of blocked signals survives execve, so it has to be emptied here.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Comes after stderrFile is opened: a relative stderrFile is taken from the test's directory, a
  // relative program path from cwd.
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  execve(path.c_str(), argv.data(), envp.data());
  _exit(127);
}

// True means that reading may go on, not that bytes came: a timeout and an interrupted call give
// true as well.
bool CallerPty::ReadSome(int ms) {
  if (master_ < 0) return false;
  pollfd p{master_, POLLIN, 0};
  const int ready = poll(&p, 1, ms);
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  char buffer[4096];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n > 0) {
    got_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // EIO: no descriptor of the slave is open any more.
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

bool CallerPty::WaitFor(const std::string& text, std::size_t from, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // got_ is kept whole and searched again from the same offset, so text split between two reads is
  // found, and text already received needs no read.
  while (got_.find(text, from) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= until || !ReadSome(20)) return got_.find(text, from) != std::string::npos;
  }
  return true;
}

void CallerPty::Drain(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until && ReadSome(20)) {}
}

// A short write counts as failure, though the bytes already taken stay sent.
bool CallerPty::Send(const std::string& bytes) const {
  return master_ >= 0 && write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void CallerPty::HangUp() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

// Each difference is added as name, old and new value: c_cc[6] going from 1 to 0 gives "c_cc[6] 1
// -> 0; ".
std::string ModeDifferences(const termios& before, const termios& after) {
  std::string out;
  const auto field = [&out](const char* name, unsigned long a, unsigned long b) {
    if (a != b) out += std::string(name) + " " + std::to_string(a) + " -> " + std::to_string(b) + "; ";
  };
  field("c_iflag", before.c_iflag, after.c_iflag);
  field("c_oflag", before.c_oflag, after.c_oflag);
  field("c_cflag", before.c_cflag, after.c_cflag);
  field("c_lflag", before.c_lflag, after.c_lflag);
  field("ispeed", cfgetispeed(&before), cfgetispeed(&after));
  field("ospeed", cfgetospeed(&before), cfgetospeed(&after));
  for (std::size_t i = 0; i < NCCS; ++i) {
    field(("c_cc[" + std::to_string(i) + "]").c_str(), before.c_cc[i], after.c_cc[i]);
  }
  return out;
}

}  // namespace testsupport
