#include "tools/console_client.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/dos/diagnostics.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/host_io.h"
#include "platform/dos/stdout.h"
#include "platform/host/console_socket.h"
#include "platform/machine_config.h"
#include "platform/pc/clock.h"
#include "tools/console_attach.h"

namespace tools {
namespace {

constexpr char UsageText[] = "usage: tackon-console [--dir DIR] [--watch] [NODE]\n";
// How long a run may take to answer a question about itself; one that
// does not answer by then is left out of the list.
constexpr int AnswerMillis = 1000;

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

int Usage() {
  platform::WriteStderr(UsageText);
  return 2;
}

int Fail(const std::string& line) {
  platform::Diagnose({line});
  return 1;
}

}  // namespace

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
  if (isatty(input) == 0 || !MakeTerminalRaw(input, !watch)) {
    if (!watch) {
      close(fd);
      return Fail("standard input is not a terminal: no keys to take (--watch attaches without)");
    }
  }
  return RunAttached(fd, *node, !watch);
}

}  // namespace tools
