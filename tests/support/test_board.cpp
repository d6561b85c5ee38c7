#include "tests/support/test_board.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/caller_pty.h"
#include "tests/support/tcp_caller.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

std::string DropFileText(BoardDropFile kind) {
  switch (kind) {
    case BoardDropFile::Door32NoHandle:
      return Lines({"2", "-1", "115200", "Test Board 1.0", "1", "Jane Caller", "janec", "10", "546", "1", "1"});
    case BoardDropFile::Door32Handle:
      return Lines({"2", "3", "115200", "Test Board 1.0", "1", "Jane Caller", "janec", "10", "546", "1", "1"});
    case BoardDropFile::DoorSys52: {
      std::vector<std::string> lines = {"COM1:",
                                        "115200",
                                        "8",
                                        "1",
                                        "115200",
                                        "Y",
                                        "Y",
                                        "Y",
                                        "Y",
                                        "Jane Caller",
                                        "Lisbon, Portugal",
                                        "",
                                        "",
                                        "SECRET",
                                        "10",
                                        "1",
                                        "01/01/99",
                                        "15360",
                                        "256",
                                        "GR",
                                        "25",
                                        "N",
                                        "1",
                                        "1",
                                        "12/31/99",
                                        "1",
                                        "Z",
                                        "0",
                                        "0",
                                        "0",
                                        "9999"};
      for (int i = 32; i <= 52; ++i) lines.emplace_back(i == 36 ? "janec" : "");
      return Lines(lines);
    }
  }
  return {};
}

std::string DropFileName(BoardDropFile kind) {
  switch (kind) {
    case BoardDropFile::Door32NoHandle: return "door32.sys";
    case BoardDropFile::Door32Handle: return "DOOR32.SYS";
    case BoardDropFile::DoorSys52: return "DOOR.SYS";
  }
  return {};
}

// A process as /proc tells it: its name and its session.
struct ProcessInfo {
  pid_t pid = 0;
  std::string name;
  pid_t session = 0;
};

std::vector<ProcessInfo> ProcessesOfSession(pid_t session) {
  std::vector<ProcessInfo> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and the board has no threads
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    // Read with one call: the process may be gone by now.
    const int fd = open((std::string("/proc/") + entry->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[1024];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    if (n <= 0) continue;
    const std::string text(buffer, static_cast<std::size_t>(n));
    const std::size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long ppid = 0, group = 0, sid = 0;
    rest >> state >> ppid >> group >> sid;
    // A zombie has ended: only its parent has still to reap it.
    if (sid == session && state != "Z") {
      found.push_back({static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)),
                       text.substr(open + 1, close - open - 1), static_cast<pid_t>(sid)});
    }
  }
  closedir(proc);
  return found;
}

bool IsDoor(const ProcessInfo& p) { return p.name == "tackon" || p.name == "bulletin"; }

// The door's own summary is in the log: it is ending.
bool DoorSummarized(const std::string& log) {
  for (const char* program : {" tackon node ", " bulletin node "}) {
    for (std::size_t at = log.find(program); at != std::string::npos; at = log.find(program, at + 1)) {
      const std::size_t end = log.find('\n', at);
      if (log.substr(at, end - at).find(": run ended: ") != std::string::npos) return true;
    }
  }
  return false;
}

int ListenLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = LoopbackAddress(0);
  socklen_t length = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// Everything that can be read from `from` now, to `to` (when open); false
// at the end of `from`.
bool Relay(int from, int to) {
  char buffer[8192];
  const ssize_t n = read(from, buffer, sizeof buffer);
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  for (ssize_t at = 0; to >= 0 && at < n;) {
    const ssize_t put = send(to, buffer + at, static_cast<std::size_t>(n - at), MSG_NOSIGNAL);
    if (put < 0 && errno == ENOTSOCK) {
      const ssize_t w = write(to, buffer + at, static_cast<std::size_t>(n - at));
      if (w <= 0) break;
      at += w;
      continue;
    }
    if (put <= 0) break;
    at += put;
  }
  return true;
}

void SendAll(int fd, const std::string& text) {
  if (fd >= 0) (void)send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

void WriteResult(const fs::path& root, const BoardOutcome& o) {
  std::ofstream out(root / "board-result");
  out << o.scriptStatus << '\n'
      << o.hangUpSent << '\n'
      << o.dropWrittenBack << '\n'
      << o.dropDeleted << '\n'
      << o.modesSame << '\n'
      << o.modeChanges << '\n'
      << o.left << '\n'
      << o.callerHungUp << '\n'
      << o.scriptEndedFirst << '\n';
  std::ofstream(root / "board-drop-after", std::ios::binary) << o.dropAfter;
}

// The board itself, in its own process.
[[noreturn]] void RunBoard(const BoardDoor& door, const fs::path& root, const fs::path& dropPath, int callerListener) {
  BoardOutcome outcome;
  const auto giveUp = Clock::now() + std::chrono::seconds(60);
  pollfd wait{callerListener, POLLIN, 0};
  const int caller = poll(&wait, 1, 10000) > 0 ? accept4(callerListener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  close(callerListener);
  if (caller < 0) {
    WriteResult(root, outcome);
    _exit(2);
  }
  if (door.io == BoardIo::Inherited) {
    // Descriptor 3 of the script is the caller's socket, put there before
    // anything else takes the number; it survives the exec.
    if (caller != 3) {
      dup2(caller, 3);
    } else {
      fcntl(3, F_SETFD, 0);
    }
  }
  int port = 0;
  int doorListener = -1;
  if (door.io == BoardIo::Socket) doorListener = ListenLoopback(port);
  if (door.io == BoardIo::Bridge) port = FreeLoopbackPort();

  CallerPty pty;
  termios before{};
  pty.Modes(before);
  struct stat dropBefore {};
  stat(dropPath.c_str(), &dropBefore);

  std::vector<std::string> args;
  for (std::string arg : door.args) {
    if (arg == "{node}") arg = "1";
    if (arg == "{dropFilePath}") arg = dropPath.string();
    if (arg == "{port}") arg = std::to_string(port);
    args.push_back(arg);
  }
  std::vector<std::pair<std::string, std::string>> env = door.env;
  // The door log, watched for the door's last word.
  std::string logPath;
  for (const auto& [name, value] : env) {
    if (name == "TACKON_LOG") logPath = value;
  }
  int logWatch = -1;
  if (!logPath.empty()) {
    std::ofstream(logPath, std::ios::app).flush();
    logWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (logWatch >= 0 && inotify_add_watch(logWatch, logPath.c_str(), IN_MODIFY) < 0) {
      close(logWatch);
      logWatch = -1;
    }
  }
  const pid_t script = pty.Start(door.script.string(), args, env, true, root);
  if (door.io == BoardIo::Inherited && caller != 3) close(3);

  int doorSide = door.io == BoardIo::Stdio ? pty.Master() : -1;
  bool doorClosed = false, sawDoor = false, exited = false, takenBack = false;
  int status = 0;
  while (Clock::now() < giveUp) {
    if (!exited && waitpid(script, &status, WNOHANG) == script) exited = true;
    // The door's side of the line comes up.
    if (door.io == BoardIo::Socket && doorSide < 0 && !doorClosed) {
      pollfd p{doorListener, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) doorSide = accept4(doorListener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (door.io == BoardIo::Bridge && doorSide < 0 && !doorClosed) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in addr = LoopbackAddress(port);
      if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        doorSide = fd;
      } else {
        close(fd);
      }
    }
    // A connection the door made ends when it closes it (doorClosed). A
    // pty or an inherited socket stays open in the script: there the door
    // lets go of its line as it ends, which its last word in the log tells
    // at once (watched, so that the hang-up is as prompt as a closed
    // connection's), or its process, seen and then gone.
    bool doorEnding = false;
    if (door.io == BoardIo::Stdio || door.io == BoardIo::Inherited) {
      char events[4096];
      while (logWatch >= 0 && read(logWatch, events, sizeof events) > 0) {}
      std::ifstream in(logPath);
      const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      doorEnding = DoorSummarized(log);
      const std::vector<ProcessInfo> session = ProcessesOfSession(script);
      bool doorThere = false;
      for (const ProcessInfo& p : session) doorThere = doorThere || IsDoor(p);
      sawDoor = sawDoor || doorThere;
      doorEnding = doorEnding || (sawDoor && !doorThere);
    }
    if ((doorClosed || doorEnding || exited) && !takenBack) {
      takenBack = true;
      if (exited && !doorClosed && !doorEnding && door.io != BoardIo::Stdio) {
        // The whole script can end between two looks (a quick door under a
        // loaded machine): what the door sent still waits in the board's
        // sockets, a connection it made maybe not even accepted yet. The
        // caller gets all of it before the board's own text.
        if (door.io == BoardIo::Socket && doorSide < 0) {
          pollfd p{doorListener, POLLIN, 0};
          if (poll(&p, 1, 0) > 0) doorSide = accept4(doorListener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (door.io != BoardIo::Inherited && doorSide >= 0) {
          for (pollfd p{doorSide, POLLIN, 0}; poll(&p, 1, 1000) > 0 && Relay(doorSide, caller);) {}
          close(doorSide);
          doorSide = -1;
        }
      }
      // The door's end and the script's can both come between two looks
      // (its summary in the log, then the export, on a loaded machine): a
      // script already gone has nobody left to signal, however the board
      // saw the door end.
      if (exited) {
        outcome.scriptEndedFirst = true;
      } else {
        kill(script, SIGHUP);
        outcome.hangUpSent = true;
      }
      // What the door sent is the caller's before the board's own text.
      if (door.io == BoardIo::Stdio && doorSide >= 0) {
        for (pollfd p{doorSide, POLLIN, 0}; poll(&p, 1, 50) > 0 && Relay(doorSide, caller);) {}
      }
      SendAll(caller, TestBoard::BackAtTheBoard);
    }
    if (exited && takenBack) break;
    std::vector<pollfd> fds;
    // An inherited socket is the door's to read.
    if (!takenBack && door.io != BoardIo::Inherited) fds.push_back({caller, POLLIN, 0});
    if (door.io == BoardIo::Inherited && !takenBack) fds.push_back({caller, POLLRDHUP, 0});
    if (doorSide >= 0) fds.push_back({doorSide, POLLIN, 0});
    // The door's call to the board's port wakes the board at once.
    if (door.io == BoardIo::Socket && doorSide < 0 && !doorClosed) fds.push_back({doorListener, POLLIN, 0});
    if (logWatch >= 0) fds.push_back({logWatch, POLLIN, 0});
    // Once the door runs, looked at often: the hang-up should reach the
    // script while it still has its work to finish.
    poll(fds.data(), fds.size(), sawDoor ? 2 : 20);
    for (const pollfd& p : fds) {
      if ((p.revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)) == 0 || p.fd == logWatch) continue;
      if (p.fd == doorListener) {
        doorSide = accept4(doorListener, nullptr, nullptr, SOCK_CLOEXEC);
        continue;
      }
      if (p.fd == caller) {
        const bool gone =
            door.io == BoardIo::Inherited ? (p.revents & (POLLRDHUP | POLLHUP)) != 0 : !Relay(caller, doorSide);
        if (gone && !takenBack) {
          // The caller hung up inside the door: the board lets go of the
          // door's line (a pty hung up, a connection closed) and sends the
          // script SIGHUP.
          takenBack = true;
          outcome.callerHungUp = true;
          if (door.io == BoardIo::Stdio) {
            pty.HangUp();
          } else if (doorSide >= 0) {
            close(doorSide);
          }
          doorSide = -1;
          if (!exited) {
            kill(script, SIGHUP);
            outcome.hangUpSent = true;
          }
        }
      } else if (!Relay(doorSide, takenBack ? -1 : caller)) {
        if (door.io != BoardIo::Stdio) close(doorSide);
        doorSide = -1;
        doorClosed = true;
      }
    }
  }
  if (!exited) {
    outcome.left += "(the script, after a minute) ";
    kill(-script, SIGKILL);
    waitpid(script, &status, 0);
  } else {
    outcome.scriptStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  termios after{};
  if (pty.Modes(after)) {
    outcome.modeChanges = ModeDifferences(before, after);
    outcome.modesSame = outcome.modeChanges.empty();
  }
  // The drop file as the script left it, then gone, as the board does.
  struct stat dropAfter {};
  if (stat(dropPath.c_str(), &dropAfter) == 0) {
    outcome.dropWrittenBack = dropAfter.st_ino != dropBefore.st_ino;
    std::ifstream in(dropPath, std::ios::binary);
    outcome.dropAfter.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  outcome.dropDeleted = unlink(dropPath.c_str()) == 0;
  // Whatever of the script's session is still there a moment later.
  const auto settle = Clock::now() + std::chrono::seconds(2);
  std::vector<ProcessInfo> left = ProcessesOfSession(script);
  while (!left.empty() && Clock::now() < settle) {
    poll(nullptr, 0, 20);
    left = ProcessesOfSession(script);
  }
  for (const ProcessInfo& p : left) {
    outcome.left += p.name + " ";
    kill(p.pid, SIGKILL);
  }
  WriteResult(root, outcome);
  close(caller);
  _exit(0);
}

}  // namespace

TestBoard::TestBoard(std::filesystem::path root) : root_(std::move(root)) {}

TestBoard::~TestBoard() {
  if (board_ > 0) {
    kill(board_, SIGKILL);
    waitpid(board_, nullptr, 0);
  }
  if (callerListener_ >= 0) close(callerListener_);
}

std::filesystem::path TestBoard::Install(const std::filesystem::path& script) {
  const fs::path prefix = root_ / "prefix";
  const fs::path bin = prefix / "bin";
  const fs::path doors = prefix / "share" / "doc" / "tackon" / "examples" / "doors";
  fs::create_directories(bin);
  fs::create_directories(doors);
  for (const char* program : {"tackon", "bulletin", "nodefile"}) {
    if (!fs::exists(bin / program)) fs::create_symlink(fs::path(TACKON_BIN_DIR) / program, bin / program);
  }
  fs::path installed = doors / script.filename();
  fs::copy_file(script, installed, fs::copy_options::overwrite_existing);
  fs::permissions(installed, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  return installed;
}

bool TestBoard::Start(const BoardDoor& door) {
  const fs::path nodeDir = root_ / "bbs" / "node1";
  fs::create_directories(nodeDir);
  dropPath_ = nodeDir / DropFileName(door.dropFile);
  drop_ = DropFileText(door.dropFile);
  std::ofstream(dropPath_, std::ios::binary) << drop_;
  callerListener_ = ListenLoopback(callerPort_);
  if (callerListener_ < 0) return false;
  board_ = fork();
  if (board_ < 0) return false;
  if (board_ == 0) {
    // The board is a process of its own: nothing of the test's may go on
    // in it, whatever happens.
    try {
      RunBoard(door, root_, dropPath_, callerListener_);
    } catch (...) {
      _exit(3);
    }
  }
  close(callerListener_);
  callerListener_ = -1;
  return true;
}

BoardOutcome TestBoard::Wait(int timeoutMs) {
  BoardOutcome outcome;
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (board_ > 0 && waitpid(board_, &status, WNOHANG) == 0) {
    if (Clock::now() >= until) {
      kill(board_, SIGKILL);
      waitpid(board_, &status, 0);
      break;
    }
    poll(nullptr, 0, 20);
  }
  board_ = -1;
  std::ifstream in(root_ / "board-result");
  std::string line;
  if (std::getline(in, line)) outcome.scriptStatus = static_cast<int>(std::strtol(line.c_str(), nullptr, 10));
  if (std::getline(in, line)) outcome.hangUpSent = line == "1";
  if (std::getline(in, line)) outcome.dropWrittenBack = line == "1";
  if (std::getline(in, line)) outcome.dropDeleted = line == "1";
  if (std::getline(in, line)) outcome.modesSame = line == "1";
  if (std::getline(in, line)) outcome.modeChanges = line;
  if (std::getline(in, line)) outcome.left = line;
  if (std::getline(in, line)) outcome.callerHungUp = line == "1";
  if (std::getline(in, line)) outcome.scriptEndedFirst = line == "1";
  std::ifstream drop(root_ / "board-drop-after", std::ios::binary);
  outcome.dropAfter.assign(std::istreambuf_iterator<char>(drop), std::istreambuf_iterator<char>());
  return outcome;
}

}  // namespace testsupport
