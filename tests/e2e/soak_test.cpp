// A day of nodes: sixteen nodes side by side, each running tackon and
// bulletin one run after another for a bounded time, with callers that
// read, stall, hang up at random moments, type and paste, over TCP, stdio
// and a pty, with sysop consoles attaching and leaving, and with signals
// and kills at random moments. After every run the node's text is the text
// before it or one more merge of it, and the door record is whole; at the
// end no temporary, console socket or process is left,
// the programs' peak memory is as flat over the last hundred runs as over
// the first, and the shared door log holds whole lines only.
//
// The short form runs in make test; make soak runs the long one
// (TACKON_SOAK_SECONDS, in seconds, says how long).
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/node_on_disk.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Nodes = 16;
// A run that has not ended by then is a run that hangs: killed and counted.
constexpr auto RunLimit = std::chrono::seconds(40);
// Merges after which a node's text starts over.
constexpr int TextRestart = 12;

enum class Program { Tackon, Bulletin };
enum class Line { Tcp, Stdio, Pty };
enum class Caller { Reads, Stalls, HangsUp, TypesAndPastes };

const char* Name(Line line) { return line == Line::Tcp ? "tcp" : line == Line::Stdio ? "stdio" : "pty"; }
const char* Name(Caller c) {
  switch (c) {
    case Caller::Reads: return "reads";
    case Caller::Stalls: return "stalls";
    case Caller::HangsUp: return "hangs up";
    case Caller::TypesAndPastes: return "types and pastes";
  }
  return "";
}

int SoakSeconds() {
  const char* given = std::getenv("TACKON_SOAK_SECONDS");
  const long seconds = given != nullptr ? std::strtol(given, nullptr, 10) : 0;
  return seconds > 0 && seconds <= 86400 ? static_cast<int>(seconds) : 45;
}

// A bulletin of a few pages with pauses between them.
std::string BulletinText() {
  std::string text;
  for (int page = 1; page <= 4; ++page) {
    text += "@X1EPage " + std::to_string(page) + "\r\n";
    for (int line = 0; line < 30; ++line) text += "line " + std::to_string(line) + " of the day's news\r\n";
    text += "\x01";
  }
  return text;
}

int Listener(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// One node and the run going on there.
struct Node {
  int number = 0;
  fs::path root;
  testsupport::NodeOnDisk disk{fs::path()};
  int listener = -1;
  int port = 0;
  int merges = 0;  // the text is the sample text after this many merges

  // The run.
  pid_t pid = -1;
  Program program = Program::Tackon;
  Line line = Line::Tcp;
  Caller caller = Caller::Reads;
  int fd = -1;  // the caller's end: a socket or the pty's master
  Clock::time_point started, nextKey, hangUpAt, signalAt, consoleAt;
  int run = 0;  // the run's number, in the order runs started
  pid_t launcher = -1;
  int report = -1;  // the launcher's word on the run: the pid, then how it ended
  std::string reported;
  int signo = 0;  // to send at signalAt, 0 for none
  bool signalled = false;
  std::string textBefore;
};

struct Figures {
  int runs = 0, tackonRuns = 0, bulletinRuns = 0;
  std::map<std::string, int> callers, lines;
  int signals = 0, kills = 0, hangUps = 0, pastes = 0, mergesDone = 0;
  int consoles = 0, consolesDetached = 0, consolesKilled = 0;
  std::map<int, int> consoleEnds;  // wait status: how many consoles ended so
  struct Peak {
    int run;  // in the order the runs started
    Program program;
    bool signalled;
    long kb;  // the run's peak resident memory
  };
  std::vector<Peak> peaks;
  std::vector<std::string> faults;
};

// A sysop's console attached to a node's run from a terminal of its own.
struct Console {
  pid_t pid = -1;
  int master = -1;
  Clock::time_point leaveAt;
  bool left = false;
  bool kill = false;  // leaves by SIGTERM, else by Ctrl-] d
};

class Soak {
 public:
  explicit Soak(const fs::path& root) : root_(root), random_(std::random_device{}()) {
    log_ = root_ / "door.log";
    consoleDir_ = root_ / "consoles";
    fs::create_directories(consoleDir_);
    fs::permissions(consoleDir_, fs::perms::owner_all, fs::perm_options::replace);
    texts_.emplace_back("The upload's text\r\nas the uploader wrote it\r\n");
    // The merges a node's text goes through, one after another, made by
    // tackon on a node of its own that nothing disturbs.
    reference_.root = root_ / "reference";
    fs::create_directories(reference_.root);
    reference_.disk = testsupport::NodeOnDisk(reference_.root, "99");
    Prepare(reference_.disk);
    for (int i = 0; i < Nodes; ++i) {
      Node& n = nodes_[static_cast<std::size_t>(i)];
      n.number = i + 1;
      n.root = root_ / ("node" + std::to_string(n.number));
      fs::create_directories(n.root);
      n.disk = testsupport::NodeOnDisk(n.root, std::to_string(n.number));
      Prepare(n.disk);
      n.listener = Listener(n.port);
    }
  }
  ~Soak() {
    for (Node& n : nodes_) {
      if (n.pid > 0) kill(n.pid, SIGKILL);
      if (n.launcher > 0) waitpid(n.launcher, nullptr, 0);
      if (n.report >= 0) close(n.report);
      if (n.fd >= 0) close(n.fd);
      if (n.listener >= 0) close(n.listener);
    }
  }
  Soak(const Soak&) = delete;
  Soak& operator=(const Soak&) = delete;

  bool Listening() const {
    return std::all_of(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.listener >= 0; });
  }

  void Run(Clock::duration length) {
    const Clock::time_point end = Clock::now() + length;
    for (;;) {
      const Clock::time_point now = Clock::now();
      bool busy = false;
      for (Node& n : nodes_) {
        if (n.pid < 0 && now < end) Start(n);
        if (n.pid > 0) {
          Step(n);
          busy = true;
        }
      }
      StepConsoles();
      if (!busy && now >= end) break;
      // Every caller's end, and the listeners of doors not yet called back.
      std::vector<pollfd> fds;
      for (Node& n : nodes_) {
        if (n.pid < 0) continue;
        if (n.fd >= 0 && n.caller != Caller::Stalls) fds.push_back({n.fd, POLLIN, 0});
        if (n.fd < 0 && n.line == Line::Tcp) fds.push_back({n.listener, POLLIN, 0});
        fds.push_back({n.report, POLLIN, 0});
      }
      for (const Console& c : consoles_) fds.push_back({c.master, POLLIN, 0});
      poll(fds.data(), fds.size(), 5);
    }
  }

  // The text after k merges.
  const std::string& Text(int k) {
    while (static_cast<int>(texts_.size()) <= k) {
      reference_.disk.WriteText(texts_.back());
      testsupport::ProgramRun run = reference_.disk.Run("tackon", {"99", "PACK.TXT", "C:\\BBS\\BBS.ADD"});
      testsupport::SetVariable(run.env, "TACKON_DISPLAY", "none");
      const testsupport::ProgramResult r = testsupport::RunProgram(run);
      EXPECT_EQ(r.exitCode, 0);
      texts_.push_back(testsupport::ReadFile(reference_.root / "UP" / "PACK.TXT"));
      if (texts_.back() == texts_[texts_.size() - 2]) ADD_FAILURE() << "a merge that changes nothing";
    }
    return texts_[static_cast<std::size_t>(k)];
  }

  // After the last runs: a run that was killed may leave its one
  // temporary for the next run to clean up; each node gets one more,
  // undisturbed tackon and bulletin run, as the next caller would.
  void LastCleanRuns() {
    for (Node& n : nodes_) {
      WriteRecord(n.disk, 30);
      for (const bool merge : {true, false}) {
        testsupport::ProgramRun run = merge ? n.disk.Run("tackon", {n.disk.number(), "PACK.TXT", "C:\\BBS\\BBS.ADD"})
                                            : n.disk.Run("bulletin", {n.disk.number(), "C:\\BULLETIN.TXT"}, n.root);
        testsupport::SetVariable(run.env, "TACKON_DISPLAY", "none");
        testsupport::SetVariable(run.env, "TACKON_LOG", log_.string());
        testsupport::SetVariable(run.env, "TACKON_CONSOLE", consoleDir_.string());
        const testsupport::ProgramResult r = testsupport::RunProgram(run);
        EXPECT_EQ(r.exitCode, 0) << "node " << n.number << (merge ? " tackon" : " bulletin");
      }
      ++n.merges;
      EXPECT_EQ(testsupport::ReadFile(n.disk.Path(n.disk.TextName())), Text(n.merges)) << "node " << n.number;
    }
  }

  // Consoles go on by themselves: each leaves at its moment, or ends with
  // the run it is attached to.
  void StepConsoles() {
    const Clock::time_point now = Clock::now();
    for (Console& c : consoles_) {
      if (c.pid < 0) continue;
      char buffer[16384];
      while (read(c.master, buffer, sizeof buffer) > 0) {}
      if (!c.left && now >= c.leaveAt) {
        c.left = true;
        if (c.kill) {
          ::kill(c.pid, SIGTERM);
          ++figures.consolesKilled;
        } else {
          (void)write(c.master,
                      "\x1d"
                      "d",
                      2);
          ++figures.consolesDetached;
        }
      }
      int status = 0;
      if (waitpid(c.pid, &status, WNOHANG) == c.pid) {
        ++figures.consoleEnds[status];
        c.pid = -1;
        close(c.master);
        c.master = -1;
      }
    }
    std::erase_if(consoles_, [](const Console& c) { return c.pid < 0; });
  }
  // At the end every console must have gone of itself.
  void FinishConsoles() {
    const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
    while (!consoles_.empty() && Clock::now() < until) {
      StepConsoles();
      poll(nullptr, 0, 10);
    }
    for (Console& c : consoles_) {
      ADD_FAILURE() << "a console still running after its door ended";
      ::kill(c.pid, SIGKILL);
      waitpid(c.pid, nullptr, 0);
      close(c.master);
    }
    consoles_.clear();
  }
  const fs::path& ConsoleDir() const { return consoleDir_; }

  const std::vector<Node>& AllNodes() const { return nodes_; }
  const fs::path& LogPath() const { return log_; }
  Figures figures;

 private:
  void Prepare(testsupport::NodeOnDisk& disk) {
    disk.record.SetGraphics("ANS");
    disk.record.SetStatusBarOn(true);
    disk.record.SetBaud(38400);
    disk.record.SetLocation("Amsterdam");
    disk.record.SetConference(1);
    disk.Write();
    disk.WriteConferences("CONFERENCE     1   Main_Board\r\n");
    // Only the caller's name and place: every merge of a node is the same.
    disk.WriteAddFile("Uploaded by @UPLOADER     @ from @LOCATION @\r\n");
    disk.WriteText(texts_.front());
    testsupport::WriteFile(disk.root() / "BULLETIN.TXT", BulletinText());
  }

  static void WriteRecord(testsupport::NodeOnDisk& disk, int seconds) {
    disk.record.SetTimeLeft(seconds);
    disk.Write();
  }

  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  Clock::duration Millis(int low, int high) { return std::chrono::milliseconds(Uniform(low, high)); }

  void Start(Node& n) {
    n.program = Uniform(0, 1) == 0 ? Program::Tackon : Program::Bulletin;
    n.line = static_cast<Line>(Uniform(0, 2));
    n.caller = static_cast<Caller>(Uniform(0, 3));
    // The text starts over now and then, so its size (and with it what a
    // merge needs) is the same early and late: peak memory compares runs
    // with runs, not small texts with large ones.
    if (n.merges >= TextRestart) {
      n.disk.WriteText(texts_.front());
      n.merges = 0;
    }
    // Time left of a few seconds: a caller who stalls is served that long.
    WriteRecord(n.disk, Uniform(1, 4));
    n.textBefore = testsupport::ReadFile(n.disk.Path(n.disk.TextName()));
    // A leftover call from an earlier run that never took it.
    while (true) {
      const int stale = accept4(n.listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (stale < 0) break;
      close(stale);
    }
    testsupport::Environment env = testsupport::NodeEnvironment(n.root);
    testsupport::SetVariable(env, "TACKON_DISPLAY", "none");
    testsupport::SetVariable(env, "TACKON_LOG", log_.string());
    testsupport::SetVariable(env, "TACKON_CONSOLE", consoleDir_.string());
    int childIn = -1, childOut = -1;
    n.fd = -1;
    std::string com;
    if (n.line == Line::Tcp) {
      com = "connect:127.0.0.1:" + std::to_string(n.port) + (Uniform(0, 1) == 0 ? ",telnet" : "");
    } else if (n.line == Line::Stdio) {
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        figures.faults.emplace_back("socketpair failed");
        return;
      }
      n.fd = pair[0];
      childIn = childOut = pair[1];
      com = "stdio";
    } else {
      int master = -1, slave = -1;
      char name[128] = {};
      if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        figures.faults.emplace_back("openpty failed");
        return;
      }
      fcntl(master, F_SETFD, FD_CLOEXEC);
      close(slave);  // the door opens it by its name
      n.fd = master;
      com = std::string("tty:") + name;
    }
    testsupport::SetVariable(env, "TACKON_COM1", com);
    std::vector<std::string> args =
        n.program == Program::Tackon
            ? std::vector<std::string>{"tackon", n.disk.number(), "PACK.TXT", "C:\\BBS\\BBS.ADD"}
            : std::vector<std::string>{"bulletin", n.disk.number(), "C:\\BULLETIN.TXT"};
    const fs::path cwd = n.program == Program::Tackon ? n.root / "UP" : n.root;
    const std::string path = testsupport::ProgramPath(args[0]).string();
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
      figures.faults.emplace_back("pipe failed");
      return;
    }
    const std::string launcher = testsupport::ProgramPath("soak_spawn").string();
    args[0] = path;
    args.insert(args.begin(), {"soak_spawn", std::to_string(report[1])});
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
    for (const auto& [name, value] : env) {
      const std::string setting = name + "=";
      std::erase_if(entries, [&setting](const std::string& e) { return e.starts_with(setting); });
      entries.push_back(setting + value);
    }
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(childIn >= 0 ? childIn : null, 0);
      dup2(childOut >= 0 ? childOut : null, 1);
      dup2(null, 2);
      // A board's child starts with every signal at its default.
      for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      fcntl(report[1], F_SETFD, 0);
      execve(launcher.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    if (childIn >= 0) close(childIn);
    close(report[1]);
    n.launcher = pid;
    n.report = report[0];
    n.reported.clear();
    // The program's own process id, as soon as the launcher has it.
    pollfd p{n.report, POLLIN, 0};
    char word[64];
    const ssize_t got = poll(&p, 1, 5000) == 1 ? read(n.report, word, sizeof word) : -1;
    if (got > 0) n.reported.assign(word, static_cast<std::size_t>(got));
    const std::size_t end = n.reported.find('\n');
    if (end == std::string::npos) {
      figures.faults.push_back("node " + std::to_string(n.number) + ": the launcher said no process id");
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(n.report);
      n.launcher = -1;
      if (n.fd >= 0) close(n.fd);
      n.fd = -1;
      return;
    }
    fcntl(n.report, F_SETFL, O_NONBLOCK);
    n.pid = static_cast<pid_t>(std::strtol(n.reported.c_str(), nullptr, 10));
    n.reported.erase(0, end + 1);
    n.started = Clock::now();

    n.nextKey = n.started + Millis(50, 300);
    n.hangUpAt = n.caller == Caller::HangsUp ? n.started + Millis(0, 1500) : Clock::time_point::max();
    n.signo = 0;
    n.signalled = false;
    const int roll = Uniform(0, 99);
    if (roll < 8) {
      n.signo = SIGKILL;
    } else if (roll < 20) {
      static constexpr int ending[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGPIPE, SIGALRM};
      n.signo = ending[Uniform(0, 6)];
    }
    n.signalAt = n.started + Millis(0, 1500);
    n.consoleAt = Uniform(0, 3) == 0 ? n.started + Millis(20, 400) : Clock::time_point::max();
    n.run = figures.runs++;
    ++(n.program == Program::Tackon ? figures.tackonRuns : figures.bulletinRuns);
    ++figures.callers[Name(n.caller)];
    ++figures.lines[Name(n.line)];
  }

  void Attach(Node& n) {
    Console c;
    const std::string path = testsupport::ProgramPath("tackon-console").string();
    const std::string dir = consoleDir_.string();
    const std::string node = n.disk.number();
    const bool watch = Uniform(0, 1) == 0;
    winsize size{};
    size.ws_row = 30;
    size.ws_col = 90;
    const pid_t pid = forkpty(&c.master, nullptr, nullptr, &size);
    if (pid < 0) {
      figures.faults.emplace_back("forkpty failed");
      return;
    }
    if (pid == 0) {
      for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (watch) {
        execl(path.c_str(), "tackon-console", "--dir", dir.c_str(), "--watch", node.c_str(), nullptr);
      } else {
        execl(path.c_str(), "tackon-console", "--dir", dir.c_str(), node.c_str(), nullptr);
      }
      _exit(127);
    }
    fcntl(c.master, F_SETFL, fcntl(c.master, F_GETFL) | O_NONBLOCK);
    fcntl(c.master, F_SETFD, FD_CLOEXEC);
    c.pid = pid;
    c.leaveAt = Clock::now() + Millis(50, 2000);
    c.kill = Uniform(0, 2) == 0;
    consoles_.push_back(c);
    ++figures.consoles;
  }

  void Send(Node& n, const std::string& bytes) {
    if (n.fd >= 0) (void)send(n.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  void SendToPty(Node& n, const std::string& bytes) {
    const int flags = fcntl(n.fd, F_GETFL);
    fcntl(n.fd, F_SETFL, flags | O_NONBLOCK);
    (void)write(n.fd, bytes.data(), bytes.size());
  }

  void Step(Node& n) {
    const Clock::time_point now = Clock::now();
    if (n.fd < 0 && n.line == Line::Tcp) {
      const int fd = accept4(n.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) n.fd = fd;
    }
    if (n.fd >= 0 && n.caller != Caller::Stalls) {
      char buffer[16384];
      for (int i = 0; i < 8; ++i) {
        const ssize_t got =
            n.line == Line::Pty ? read(n.fd, buffer, sizeof buffer) : recv(n.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) break;
      }
      if (n.line == Line::Pty) fcntl(n.fd, F_SETFL, fcntl(n.fd, F_GETFL) | O_NONBLOCK);
    }
    if (n.fd >= 0 && n.caller != Caller::Stalls && now >= n.nextKey) {
      std::string keys = " ";
      if (n.caller == Caller::TypesAndPastes) {
        if (Uniform(0, 3) == 0) {
          // A paste: a burst of text with line ends, escapes and telnet's
          // command byte in it.
          keys.clear();
          const int size = Uniform(200, 6000);
          for (int i = 0; i < size; ++i)
            keys += static_cast<char>(Uniform(0, 9) == 0 ? Uniform(0, 255) : Uniform(32, 126));
          keys += "\r\n";
          ++figures.pastes;
        } else {
          keys = std::string(1, static_cast<char>(Uniform(32, 126))) + (Uniform(0, 1) == 0 ? " " : "\r");
        }
      }
      if (n.line == Line::Pty) {
        SendToPty(n, keys);
      } else {
        Send(n, keys);
      }
      n.nextKey = now + Millis(30, 300);
    }
    if (n.fd >= 0 && now >= n.hangUpAt) {
      close(n.fd);
      n.fd = -2;  // hung up: no caller any more
      ++figures.hangUps;
    }
    if (now >= n.consoleAt) {
      Attach(n);
      n.consoleAt = Clock::time_point::max();
    }
    if (n.signo != 0 && !n.signalled && now >= n.signalAt) {
      kill(n.pid, n.signo);
      n.signalled = true;
      ++(n.signo == SIGKILL ? figures.kills : figures.signals);
    }
    if (now - n.started > RunLimit) {
      kill(n.pid, SIGKILL);
      figures.faults.push_back("node " + std::to_string(n.number) + ": a run past " +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(RunLimit).count()) +
                               " s, killed (" + Name(n.line) + ", caller " + Name(n.caller) + ")");
      n.signalled = true;
      n.signo = SIGKILL;
    }
    // The launcher's last word: the program's wait status and peak memory.
    char word[64];
    const ssize_t got = read(n.report, word, sizeof word);
    if (got > 0) n.reported.append(word, static_cast<std::size_t>(got));
    if (got != 0 && n.reported.find('\n') == std::string::npos) return;
    int status = -1;
    const char* said = n.reported.c_str();
    char* afterStatus = nullptr;
    char* afterPeak = nullptr;
    const long statusSaid = std::strtol(said, &afterStatus, 10);
    const long peakKb = std::strtol(afterStatus, &afterPeak, 10);
    if (afterStatus != said) status = static_cast<int>(statusSaid);
    if (afterStatus == said || afterPeak == afterStatus) {
      figures.faults.push_back("node " + std::to_string(n.number) + ": the launcher said nothing of the end");
    }
    waitpid(n.launcher, nullptr, 0);
    close(n.report);
    Ended(n, status, peakKb);
  }

  void Ended(Node& n, int status, long peakKb) {
    figures.peaks.push_back({n.run, n.program, n.signalled, peakKb});
    const std::string what = "node " + std::to_string(n.number) + " " +
                             (n.program == Program::Tackon ? "tackon" : "bulletin") + " on " + Name(n.line) +
                             ", caller " + Name(n.caller) + (n.signalled ? ", signal " + std::to_string(n.signo) : "");
    // Exit 0, or the end a signal it was sent gives: 128 + n through the
    // exit chain, or the signal itself (a kill, or any signal that came
    // before the program had its handlers in).
    const bool signalledEnd = n.signalled && ((WIFSIGNALED(status) && WTERMSIG(status) == n.signo) ||
                                              (WIFEXITED(status) && WEXITSTATUS(status) == 128 + n.signo));
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) && !signalledEnd) {
      figures.faults.push_back(what + ": ended with wait status " + std::to_string(status));
    }
    if (n.fd >= 0) close(n.fd);
    n.fd = -1;
    n.pid = -1;
    n.launcher = -1;
    n.report = -1;
    // The record whole, with its caller.
    const std::string record = testsupport::ReadFile(n.disk.Path(n.disk.DoorName()));
    if (record.size() != session::DoorRecordSize) {
      figures.faults.push_back(what + ": SXDOOR holds " + std::to_string(record.size()) + " bytes");
    } else {
      session::DoorRecord r;
      std::copy(record.begin(), record.end(), r.bytes.begin());
      if (r.UserName().Str() != "JOHN SMITH") figures.faults.push_back(what + ": SXDOOR's caller is gone");
    }
    // The text old or one more merge of it.
    const std::string text = testsupport::ReadFile(n.disk.Path(n.disk.TextName()));
    if (text != n.textBefore) {
      if (n.program == Program::Tackon && text == Text(n.merges + 1)) {
        ++n.merges;
        ++figures.mergesDone;
      } else {
        figures.faults.push_back(what + ": the text is neither the old one nor one more merge (" +
                                 std::to_string(text.size()) + " bytes)");
      }
    }
  }

  fs::path root_;
  fs::path log_;
  std::mt19937 random_;
  std::vector<std::string> texts_;
  Node reference_;
  std::vector<Node> nodes_ = std::vector<Node>(Nodes);
  fs::path consoleDir_;
  std::vector<Console> consoles_;
};

// The peaks of one program's runs that ended by themselves, in the order
// the runs started: those a signal ended may have ended before they had
// grown to their size.
std::vector<long> PeaksOf(const Figures& f, Program program) {
  std::vector<Figures::Peak> peaks;
  for (const Figures::Peak& p : f.peaks) {
    if (p.program == program && !p.signalled) peaks.push_back(p);
  }
  std::sort(peaks.begin(), peaks.end(), [](const auto& a, const auto& b) { return a.run < b.run; });
  std::vector<long> kb;
  for (const Figures::Peak& p : peaks) kb.push_back(p.kb);
  return kb;
}

struct Spread {
  long mean = 0, max = 0;
};
Spread SpreadOf(std::vector<long>::const_iterator from, std::vector<long>::const_iterator to) {
  Spread s;
  for (auto i = from; i != to; ++i) {
    s.mean += *i;
    s.max = std::max(s.max, *i);
  }
  s.mean /= std::max<long>(1, to - from);
  return s;
}

TEST(SoakRealTime, SixteenNodesSideBySideKeepEveryPromise) {
  testsupport::TempDir dir;
  Soak soak(dir.path());
  ASSERT_TRUE(soak.Listening());
  const int seconds = SoakSeconds();
  soak.Run(std::chrono::seconds(seconds));
  const Figures& f = soak.figures;
  // The first faults in full, and how many there were.
  for (std::size_t i = 0; i < std::min<std::size_t>(f.faults.size(), 20); ++i) ADD_FAILURE() << f.faults[i];
  EXPECT_EQ(f.faults.size(), 0u) << "runs that broke a promise";
  soak.FinishConsoles();
  soak.LastCleanRuns();
  // No console socket left behind by any run, killed ones included.
  EXPECT_TRUE(fs::is_empty(soak.ConsoleDir())) << "a console socket is left";

  // No process left: every launcher was waited for, and every program by
  // its launcher.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // Nor any other process at work in the soak's directories or on its
  // consoles (process ids are used again over thousands of runs, so the
  // look is by what a process is, not by its number).
  const std::string root = fs::canonical(dir.path()).string();
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const std::string cwd = fs::read_symlink(e.path() / "cwd", error).string();
    std::string cmdline;
    try {
      cmdline = testsupport::ReadFile(e.path() / "cmdline");
    } catch (...) {
      continue;
    }
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (std::stoi(pid) == getpid()) continue;
    if (cwd.starts_with(root) || cmdline.find(root) != std::string::npos) {
      ADD_FAILURE() << "process " << pid << " is still there: " << cmdline;
    }
  }
  // Nothing but the node's own files: no temporary, socket or FIFO.
  for (const Node& n : soak.AllNodes()) {
    std::set<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(n.root)) {
      if (!e.is_directory()) found.insert(fs::relative(e.path(), n.root).string());
    }
    const std::string k = std::to_string(n.number);
    const std::set<std::string> expected = {"BBS/CONFIG." + k,       "BBS/CONFCFG." + k, "BBS/BBS.ADD",
                                            "BBS/DOORS/SXDOOR." + k, "UP/PACK.TXT",      "BULLETIN.TXT"};
    EXPECT_EQ(found, expected) << "node " << n.number;
  }
  // The log: whole lines, each from one run.
  const std::string log = testsupport::ReadFile(soak.LogPath());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n');
  const std::regex prefix(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d (tackon|bulletin) node \d+ pid \d+: .*)");
  std::size_t lines = 0, summaries = 0, broken = 0;
  for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
    const std::string line = log.substr(at, end - at);
    if (!std::regex_match(line, prefix) && ++broken <= 5) ADD_FAILURE() << "line " << lines + 1 << ": " << line;
    if (line.find(": run ended: ") != std::string::npos) ++summaries;
  }
  EXPECT_EQ(broken, 0u) << "log lines that are not whole";
  // Every run that was not ended by a signal says how it ended.
  EXPECT_GE(summaries, static_cast<std::size_t>(f.runs - f.kills - f.signals));

  // Peak memory: the last hundred runs of each program as the first
  // hundred.
  std::string memory;
  for (const Program program : {Program::Tackon, Program::Bulletin}) {
    const char* name = program == Program::Tackon ? "tackon" : "bulletin";
    const std::vector<long> kb = PeaksOf(f, program);
    ASSERT_GE(kb.size(), 200u) << "too few " << name << " runs to compare";
    const Spread first = SpreadOf(kb.begin(), kb.begin() + 100), last = SpreadOf(kb.end() - 100, kb.end());
    EXPECT_LE(last.mean, first.mean + first.mean / 20 + 128) << name << ": peak memory grows";
    EXPECT_LE(last.max, first.max + first.max / 20 + 256) << name << ": peak memory grows";
    memory += std::string("; ") + name + " peak memory, first 100 runs mean " + std::to_string(first.mean) +
              " KiB max " + std::to_string(first.max) + " KiB, last 100 mean " + std::to_string(last.mean) +
              " KiB max " + std::to_string(last.max) + " KiB";
  }

  std::string consoleEnds;
  for (const auto& [status, count] : f.consoleEnds) {
    consoleEnds += " " + std::to_string(count) + " with wait status " + std::to_string(status) + ";";
  }
  std::printf("consoles ended:%s\n", consoleEnds.c_str());
  std::printf(
      "soak of %d nodes for %d s: %d runs (%d tackon, %d bulletin), %d merges; lines tcp %d, stdio %d, pty %d; "
      "callers reading %d, stalling %d, hanging up %d, typing and pasting %d (%d hang-ups, %d pastes); "
      "%d signals, %d kills; %d consoles attached (%d detached by Ctrl-] d, %d killed, the rest until their door "
      "ended)%s; %zu log lines\n",
      Nodes, seconds, f.runs, f.tackonRuns, f.bulletinRuns, f.mergesDone, f.lines.count("tcp") ? f.lines.at("tcp") : 0,
      f.lines.count("stdio") ? f.lines.at("stdio") : 0, f.lines.count("pty") ? f.lines.at("pty") : 0,
      f.callers.count("reads") ? f.callers.at("reads") : 0, f.callers.count("stalls") ? f.callers.at("stalls") : 0,
      f.callers.count("hangs up") ? f.callers.at("hangs up") : 0,
      f.callers.count("types and pastes") ? f.callers.at("types and pastes") : 0, f.hangUps, f.pastes, f.signals,
      f.kills, f.consoles, f.consolesDetached, f.consolesKilled, memory.c_str(), lines);
}

}  // namespace
