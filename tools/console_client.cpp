#include "tools/console_client.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include "platform/dos/diagnostics.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/host_io.h"
#include "platform/dos/stdout.h"
#include "platform/host/console_socket.h"
#include "platform/host/key_decoder.h"
#include "platform/host/terminal_renderer.h"
#include "platform/machine_config.h"
#include "platform/pc/clock.h"
#include "platform/pc/video.h"

namespace tools {
namespace {

constexpr char UsageText[] = "usage: tackon-console [--dir DIR] [--watch] [NODE]\n";
// How long a run may take to answer a question about itself; one that
// does not answer by then is left out of the list.
constexpr int AnswerMillis = 1000;
// The detach key's prefix: Ctrl-], as telnet has it.
constexpr uint8_t DetachPrefix = 0x1D;
// Watching, Ctrl-C leaves too.
constexpr uint8_t WatchLeaveKey = 0x03;

int64_t NowMicros() { return platform::HostMonotonicMicros(); }

// A connection to a console socket, or -1 with errno as connect left it
// (ECONNREFUSED: a socket nobody holds any more).
int Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Reads messages until one of the wanted kind has come, the deadline has
// passed or the stream broke; the hello is checked on the way.
bool Await(int fd, platform::ConsoleReader& reader, platform::ConsoleKind kind, platform::ConsoleMessage& message,
           int64_t deadline, bool& greeted) {
  for (;;) {
    for (;;) {
      const platform::ConsoleReader::Result result = reader.Next(message);
      if (result == platform::ConsoleReader::Result::Broken) return false;
      if (result == platform::ConsoleReader::Result::Nothing) break;
      if (!greeted) {
        if (message.kind != platform::ConsoleKind::Hello || message.hello.version != platform::ConsoleProtocolVersion)
          return false;
        greeted = true;
        if (kind == platform::ConsoleKind::Hello) return true;
        continue;
      }
      if (message.kind == kind) return true;
    }
    const int64_t left = deadline - NowMicros();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left / 1000) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    uint8_t buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    reader.Feed(buffer, static_cast<std::size_t>(n));
  }
}

// A run that ended between the connect and this send is a failed send,
// never a SIGPIPE that ends the list.
bool SendAll(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// A connection that failed because nobody holds the socket any more, or
// it went between the look at the directory and the connect: a console
// that is not there. Anything else (no search permission, no write
// permission on the socket, a path through something that is no
// directory) is a look that failed, never an absent console.
bool NoConsoleThere(int error) { return error == ECONNREFUSED || error == ENOENT; }

// What a run says of itself, asked over its socket; a connection that
// fails for another reason than a dead run is said and sets failed.
std::optional<platform::ConsoleInfo> AskInfo(const std::string& path, bool& failed) {
  const int fd = Connect(path);
  if (fd < 0) {
    if (!NoConsoleThere(errno)) {
      platform::Diagnose({path, ": cannot be reached: ", std::strerror(errno)});
      failed = true;
    }
    return std::nullopt;
  }
  std::string out;
  platform::AppendConsoleHello(out, {platform::ConsoleProtocolVersion, 0});
  platform::AppendConsoleInfoRequest(out);
  std::optional<platform::ConsoleInfo> info;
  if (SendAll(fd, out)) {
    platform::ConsoleReader reader;
    platform::ConsoleMessage message;
    bool greeted = false;
    if (Await(fd, reader, platform::ConsoleKind::Info, message, NowMicros() + int64_t{AnswerMillis} * 1000, greeted)) {
      info = message.info;
    }
  }
  close(fd);
  return info;
}

bool IsNodeName(const char* name) {
  if (name[0] == '\0' || name[0] == '0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return std::strlen(name) <= 3;
}

// The number of a name IsNodeName took: at most three digits.
int NodeNumber(const char* name) {
  int n = 0;
  for (const char* p = name; *p != '\0'; ++p) n = n * 10 + (*p - '0');
  return n;
}

// A user's default directory, judged as the doors judge their own: a real
// directory of that user, closed to everyone else. Root does not look into
// one that is not: it could be anyone's.
bool OwnedAndClosed(const std::string& dir, uid_t owner) {
  struct stat st {};
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == owner && (st.st_mode & 077) == 0;
}

// The uid a default directory's name carries ("/tmp/tackon-1000",
// "/run/user/1000/tackon"), or nothing.
std::optional<uid_t> UidOf(std::string_view digits) {
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  unsigned long value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return static_cast<uid_t>(value);
}

// The names in a directory; one that is not there has none, and one that
// cannot be read is said in the diagnostics and sets failed (a failing
// look is no empty directory).
std::vector<std::string> Entries(const std::string& dir, bool& failed) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    if (errno != ENOENT) {
      platform::Diagnose({dir, ": cannot be read: ", std::strerror(errno)});
      failed = true;
    }
    return names;
  }
  for (;;) {
    errno = 0;
    // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and the program has no threads
    const dirent* entry = readdir(d);
    if (entry == nullptr) {
      if (errno != 0) {
        platform::Diagnose({dir, ": cannot be read to the end: ", std::strerror(errno)});
        failed = true;
      }
      break;
    }
    names.emplace_back(entry->d_name);
  }
  closedir(d);
  return names;
}

void AddUsersDirectories(std::vector<std::string>& dirs) {
  const auto scan = [&dirs](const std::string& parent, std::string_view prefix, std::string_view suffix) {
    std::vector<std::string> found;
    // Said when it fails; the directories found elsewhere are still looked in.
    bool failed = false;
    for (const std::string& entry : Entries(parent, failed)) {
      const std::string_view name = entry;
      if (name.substr(0, prefix.size()) != prefix) continue;
      const std::optional<uid_t> uid = UidOf(name.substr(prefix.size()));
      if (!uid) continue;
      const std::string dir = parent + "/" + std::string(name) + std::string(suffix);
      if (OwnedAndClosed(dir, *uid)) found.push_back(dir);
    }
    std::sort(found.begin(), found.end());
    for (const std::string& dir : found) {
      if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    }
  };
  scan("/tmp", "tackon-", "");
  scan("/run/user", "", "/tackon");
}

std::string Clock(uint32_t seconds) {
  char text[32];
  if (seconds >= 3600) {
    (void)std::snprintf(text, sizeof text, "%u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
  } else {
    (void)std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
  }
  return text;
}

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

// What a name from a node file would do to the sysop's terminal, shown
// harmlessly instead.
std::string Shown(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char hex[8];
      (void)std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// ---- attached ----------------------------------------------------------------

struct TerminalState {
  int fd = -1;  // the terminal's input, whose modes were changed
  termios saved{};
  bool raw = false;
  // The console's connection while attached: told goodbye at every end of
  // the program, so the door knows this console left on purpose.
  volatile int console = -1;
};
TerminalState terminal;

// Async-signal-safe: a fixed message, one send.
void SayBye() {
  const int fd = terminal.console;
  if (fd < 0) return;
  terminal.console = -1;
  constexpr char Bye[] = {static_cast<char>(platform::ConsoleKind::Bye), 0, 0};
  (void)send(fd, Bye, sizeof Bye, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void ByeAtExit() { SayBye(); }

// Async-signal-safe: from the exit chain, a fatal signal included.
void RestoreTerminal() {
  if (!terminal.raw) return;
  terminal.raw = false;
  constexpr char Restore[] = "\x1B[0m\x1B[0 q\x1B[?25h";
  (void)platform::WriteWholeBuffer(STDOUT_FILENO, Restore, sizeof Restore - 1);
  tcsetattr(terminal.fd, TCSANOW, &terminal.saved);
}

bool MakeRaw(int fd, bool keys) {
  if (tcgetattr(fd, &terminal.saved) != 0) return false;
  termios raw = terminal.saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  // Taking the keyboard, every key is the door's, Ctrl-C and Ctrl-Z too:
  // Ctrl-] d is the way out. Watching, Ctrl-C ends the watch as Ctrl-] d
  // does (read as a key, not a SIGINT that would leave the shell's prompt
  // on the door's last row and say the watch died).
  if (keys) {
    raw.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  } else {
    raw.c_cc[VINTR] = _POSIX_VDISABLE;
  }
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  terminal.fd = fd;
  terminal.raw = true;
  platform::RegisterExitHandler(RestoreTerminal);
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    terminal.raw = false;
    return false;
  }
  return true;
}

struct TerminalSize {
  int rows = 25;
  int columns = 80;
};
TerminalSize SizeOf(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return {};
  return {ws.ws_row, ws.ws_col};
}

class Attached {
 public:
  Attached(int fd, int node, bool keys) : fd_(fd), node_(node), keys_(keys) {}
  int Run();

 private:
  void TakeFrame(const platform::ConsoleFrame& frame);
  void Draw();
  void ReadKeys();
  void SendKeys(const std::vector<uint16_t>& keys);
  int Leave(const std::string& line, int code);

  int fd_;
  int node_;
  bool keys_;
  platform::ConsoleReader reader_;
  platform::KeyDecoder decoder_;
  platform::TerminalRenderer renderer_{25};
  int rows_ = 0;
  TerminalSize size_;
  bool prefix_ = false;
  bool detach_ = false;
  std::string out_;
  std::string pendingKeys_;
};

void Attached::TakeFrame(const platform::ConsoleFrame& frame) {
  if (frame.rows != rows_) {
    rows_ = frame.rows;
    platform::ResetVideo(platform::DefaultVideoConfig(platform::VideoAdapter::Vga, rows_));
    renderer_ = platform::TerminalRenderer(rows_);
  }
  const uint16_t segment = platform::DisplayedSegment();
  for (std::size_t i = 0; i < frame.cells.size(); ++i) {
    if (platform::PeekVideo(segment, static_cast<uint32_t>(i)) != frame.cells[i])
      platform::PokeVideo(segment, static_cast<uint32_t>(i), frame.cells[i]);
  }
  platform::SetCursorPosition(frame.cursorRow, frame.cursorColumn);
  platform::VideoRegs regs;
  regs.ah = 0x01;
  regs.cx = static_cast<uint16_t>(frame.cursorStart << 8 | frame.cursorEnd);
  platform::VideoBios(regs);
}

void Attached::Draw() {
  if (rows_ == 0) return;
  const TerminalSize now = SizeOf(STDOUT_FILENO);
  if (now.rows != size_.rows || now.columns != size_.columns) {
    size_ = now;
    renderer_.Invalidate();
  }
  const bool small = size_.rows < rows_ || size_.columns < platform::ScreenColumns;
  // A smaller terminal keeps its last row for the note.
  const int rows = small ? std::max(1, std::min(rows_, size_.rows - 1)) : rows_;
  renderer_.Clip(rows, std::min(size_.columns, platform::ScreenColumns));
  const bool whole = renderer_.Dirty();
  if (!whole) return;
  out_.clear();
  renderer_.Render(out_);
  if (small && size_.rows > 1) {
    // Short enough for the narrowest terminal worth drawing on.
    const std::string note = "tackon-console: " + std::to_string(rows) + " of " + std::to_string(rows_) + " rows, " +
                             std::to_string(std::min(size_.columns, platform::ScreenColumns)) + " of 80 columns shown";
    out_ +=
        "\x1B"
        "7\x1B[" +
        std::to_string(size_.rows) + ";1H\x1B[0;7m\x1B[2K" + note.substr(0, static_cast<std::size_t>(size_.columns)) +
        "\x1B[0m\x1B"
        "8";
  }
  (void)platform::WriteWholeBuffer(STDOUT_FILENO, out_.data(), out_.size());
}

void Attached::SendKeys(const std::vector<uint16_t>& keys) {
  if (keys.empty() || !keys_) return;
  platform::AppendConsoleKeys(pendingKeys_, keys.data(), keys.size());
}

void Attached::ReadKeys() {
  uint8_t buffer[256];
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  const int64_t now = NowMicros();
  for (ssize_t i = 0; i < n; ++i) {
    const uint8_t b = buffer[i];
    if (!keys_ && b == WatchLeaveKey) {
      detach_ = true;
      return;
    }
    if (prefix_) {
      prefix_ = false;
      if (b == 'd' || b == 'D') {
        detach_ = true;
        return;
      }
      // Ctrl-] twice is the key itself.
      if (b == DetachPrefix) {
        SendKeys({platform::AsciiKeystroke(b)});
        continue;
      }
    } else if (b == DetachPrefix) {
      prefix_ = true;
      continue;
    }
    if (keys_) decoder_.Feed(b, now);
  }
  if (n < static_cast<ssize_t>(sizeof buffer)) decoder_.Expire(now);
  SendKeys(decoder_.Take());
}

int Attached::Leave(const std::string& line, int code) {
  SayBye();
  // Below the last screen, which stays on the terminal.
  const int below = std::min(rows_ > 0 ? rows_ : 1, size_.rows);
  std::string out = "\x1B[0m\x1B[" + std::to_string(below) + ";1H\r\n" + line + "\r\n";
  (void)platform::WriteWholeBuffer(STDOUT_FILENO, out.data(), out.size());
  RestoreTerminal();
  close(fd_);
  return code;
}

int Attached::Run() {
  terminal.console = fd_;
  platform::RegisterExitHandler(ByeAtExit);
  std::string hello;
  platform::AppendConsoleHello(
      hello, {platform::ConsoleProtocolVersion,
              static_cast<uint8_t>(platform::ConsoleWantsScreen | (keys_ ? platform::ConsoleTakesKeys : 0))});
  if (!SendAll(fd_, hello))
    return Leave("tackon-console: node " + std::to_string(node_) + " did not take the hello", 1);
  size_ = SizeOf(STDOUT_FILENO);
  (void)platform::WriteWholeBuffer(STDOUT_FILENO, "\x1B[0m\x1B[H\x1B[2J", 10);
  bool greeted = false;
  const std::string name = "node " + std::to_string(node_);
  for (;;) {
    if (detach_) return Leave("tackon-console: detached from " + name + "; its door runs on", 0);
    pollfd fds[2] = {{fd_, static_cast<short>(POLLIN | (pendingKeys_.empty() ? 0 : POLLOUT)), 0},
                     {STDIN_FILENO, POLLIN, 0}};
    int timeout = 1000;  // a look at the terminal's size now and then
    if (const std::optional<int64_t> d = decoder_.Deadline()) {
      timeout = static_cast<int>(std::max<int64_t>(0, (*d - NowMicros()) / 1000) + 1);
    }
    const int ready = poll(fds, terminal.raw ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) return Leave("tackon-console: " + std::string(std::strerror(errno)), 1);
    if (terminal.raw && (fds[1].revents & POLLIN) != 0) ReadKeys();
    if (decoder_.Deadline() && *decoder_.Deadline() <= NowMicros()) {
      decoder_.Expire(NowMicros());
      SendKeys(decoder_.Take());
    }
    if (!pendingKeys_.empty()) {
      const ssize_t n = send(fd_, pendingKeys_.data(), pendingKeys_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) pendingKeys_.erase(0, static_cast<std::size_t>(n));
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      uint8_t buffer[16384];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        // Refused without a word: the door takes only its own user and
        // root, and a few consoles at once (its diagnostics say which).
        if (!greeted) return Leave("tackon-console: " + name + " refused this console (see the door's log)", 1);
        Draw();
        return Leave("tackon-console: the connection to " + name + " was lost before its door said it ended", 1);
      }
      reader_.Feed(buffer, static_cast<std::size_t>(n));
      platform::ConsoleMessage message;
      for (;;) {
        const platform::ConsoleReader::Result result = reader_.Next(message);
        if (result == platform::ConsoleReader::Result::Nothing) break;
        if (result == platform::ConsoleReader::Result::Broken) {
          return Leave("tackon-console: " + name + " sent " + reader_.Problem(), 1);
        }
        if (!greeted) {
          if (message.kind != platform::ConsoleKind::Hello ||
              message.hello.version != platform::ConsoleProtocolVersion) {
            return Leave("tackon-console: " + name + " does not speak this version of the console protocol", 1);
          }
          greeted = true;
        } else if (message.kind == platform::ConsoleKind::Frame) {
          TakeFrame(message.frame);
        } else if (message.kind == platform::ConsoleKind::Bell) {
          // A few at most: a text full of BEL bytes need not ring on and on.
          const std::string bells(std::min<std::size_t>(message.bells, 3), '\a');
          (void)platform::WriteWholeBuffer(STDOUT_FILENO, bells.data(), bells.size());
        } else if (message.kind == platform::ConsoleKind::End) {
          Draw();
          return Leave(
              "tackon-console: the door of " + name + " ended with exit status " + std::to_string(message.exitStatus),
              0);
        }
      }
    }
    Draw();
  }
}

int Usage() {
  platform::WriteStderr(UsageText);
  return 2;
}

int Fail(const std::string& line) {
  platform::Diagnose({line});
  return 1;
}

}  // namespace

std::string ConsoleHelpText() {
  return std::string(UsageText) +
         "\n"
         "With no NODE, lists the live consoles: node, program, caller, time left,\n"
         "running for and how many consoles are attached, asking each run itself.\n"
         "With NODE, attaches in this terminal: the node's local screen, kept current,\n"
         "and the keys to the PC's keyboard (the sysop keys, the chat, Alt-X).\n"
         "Ctrl-] d detaches and leaves the door running; Ctrl-] Ctrl-] types Ctrl-].\n"
         "  --dir DIR   the consoles' directory (default: TACKON_CONSOLE, else\n"
         "              $XDG_RUNTIME_DIR/tackon or /tmp/tackon-<uid>; as root, every\n"
         "              user's default directory too)\n"
         "  --watch     attach without taking keys (Ctrl-C or Ctrl-] d to leave)\n"
         "Exit status: 0 done (the door ended, or detached), 1 no such console or a\n"
         "failure, 2 wrong words.\n"
         "Settings (environment variables):\n"
         "  TACKON_CONSOLE      the consoles' directory; off for none\n"
         "  TACKON_QUIET        1 silences standard error about what cannot be reached\n"
         "  TACKON_LOG          a host file every diagnostic is appended to\n"
         "More in tackon-console(1).\n";
}

std::vector<std::string> ConsoleDirectories(const std::string& given, bool givenExplicitly, bool root) {
  std::vector<std::string> dirs;
  if (!given.empty()) dirs.push_back(given);
  if (root && !givenExplicitly) AddUsersDirectories(dirs);
  return dirs;
}

std::vector<LiveConsole> FindLiveConsoles(const std::vector<std::string>& dirs) {
  return SearchConsoles(dirs).consoles;
}

ConsoleSearch SearchConsoles(const std::vector<std::string>& dirs) {
  ConsoleSearch search;
  std::vector<LiveConsole>& found = search.consoles;
  bool failed = false;
  for (const std::string& dir : dirs) {
    std::vector<int> nodes;
    for (const std::string& entry : Entries(dir, failed)) {
      if (IsNodeName(entry.c_str())) nodes.push_back(NodeNumber(entry.c_str()));
    }
    std::sort(nodes.begin(), nodes.end());
    for (const int node : nodes) {
      const std::string path = platform::ConsoleSocketPath(dir, node);
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
      if (const std::optional<platform::ConsoleInfo> info = AskInfo(path, failed)) found.push_back({dir, path, *info});
    }
  }
  search.complete = !failed;
  return search;
}

std::string ConsoleListing(const std::vector<LiveConsole>& consoles, bool showDirs) {
  std::string text = "NODE  PROGRAM    CALLER                     TIME LEFT  RUNNING   ATTACHED";
  text += showDirs ? "  DIRECTORY\n" : "\n";
  for (const LiveConsole& c : consoles) {
    const platform::ConsoleInfo& i = c.info;
    text += Padded(std::to_string(i.node), 6) + Padded(Shown(i.program), 11) + Padded(Shown(i.caller), 27) +
            Padded(i.secondsLeft < 0 ? "-" + Clock(static_cast<uint32_t>(-static_cast<int64_t>(i.secondsLeft)))
                                     : Clock(static_cast<uint32_t>(i.secondsLeft)),
                   11) +
            Padded(Clock(i.runningSeconds), 10) + std::to_string(i.attached);
    if (showDirs) text = Padded(text, text.size() + 2) + c.dir;
    text += "\n";
  }
  return text;
}

int ConsoleMain(int argc, const char* const* argv) {
  std::string dir;
  bool dirGiven = false, watch = false;
  std::optional<int> node;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--dir") {
      if (++i >= argc || argv[i][0] == '\0') return Usage();
      dir = argv[i];
      dirGiven = true;
    } else if (arg == "--watch") {
      watch = true;
    } else if (!node && IsNodeName(argv[i]) && NodeNumber(argv[i]) <= 255) {
      node = NodeNumber(argv[i]);
    } else {
      return Usage();
    }
  }
  if (!dirGiven) {
    const platform::ConsoleDirectorySetting setting = platform::HostConsoleDirectory();
    dir = setting.dir;
    dirGiven = setting.given;
  }
  const bool root = geteuid() == 0;
  const std::vector<std::string> dirs = ConsoleDirectories(dir, dirGiven, root);
  if (dirs.empty()) return Fail("TACKON_CONSOLE=off and no --dir: no console directory to look in");
  struct stat st {};
  if (dirGiven && lstat(dir.c_str(), &st) != 0) return Fail(dir + ": " + std::strerror(errno));
  if (!node) {
    if (watch) return Usage();
    // What could be found is listed; a directory or a socket that could
    // not be looked at makes it a failure all the same, so that a script
    // never takes "cannot look" for "no node is running".
    const ConsoleSearch search = SearchConsoles(dirs);
    const std::string listing = ConsoleListing(search.consoles, dirs.size() > 1);
    const bool written = platform::WriteWholeBuffer(STDOUT_FILENO, listing.data(), listing.size()) == 0;
    return written && search.complete ? 0 : 1;
  }
  // The first live console of the node, in the order of the directories.
  int fd = -1;
  bool unreachable = false;
  for (const std::string& d : dirs) {
    const std::string path = platform::ConsoleSocketPath(d, *node);
    fd = Connect(path);
    if (fd >= 0) break;
    if (!NoConsoleThere(errno)) {
      platform::Diagnose({path, ": cannot be reached: ", std::strerror(errno)});
      unreachable = true;
    }
  }
  if (fd < 0 && unreachable) return 1;
  if (fd < 0) {
    return Fail("no live console of node " + std::to_string(*node) + " in " + dirs.front() +
                (dirs.size() > 1 ? " or the users' directories" : ""));
  }
  const int input = STDIN_FILENO;
  if (isatty(STDOUT_FILENO) == 0) {
    close(fd);
    return Fail("standard output is not a terminal: nothing to draw the console on");
  }
  platform::InstallFatalSignalHandlers();
  if (isatty(input) == 0 || !MakeRaw(input, !watch)) {
    if (!watch) {
      close(fd);
      return Fail("standard input is not a terminal: no keys to take (--watch attaches without)");
    }
  }
  return Attached(fd, *node, !watch).Run();
}

}  // namespace tools
