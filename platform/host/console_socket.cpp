#include "platform/host/console_socket.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/console.h"
#include "platform/dos/diagnostics.h"
#include "platform/dos/exit_chain.h"
#include "platform/host/console_protocol.h"
#include "platform/pc/clock.h"
#include "platform/pc/video.h"
#include "platform/pc/wait.h"

namespace platform {
namespace {

// Consoles at once on one node; one more is refused (said once each).
constexpr int MaxConsoles = 8;
// The page goes out at most at a display's frame rate, as the host
// terminal draws it.
constexpr int64_t FrameIntervalMicros = 16000;
// A busy door pumps its edges without waiting in poll, which alone says
// when a socket has something: then the listening socket and the consoles
// are looked at this often, so a sysop's key or attach is not held up by a
// long text, and a pump costs no system call in between.
constexpr int64_t BusyLookMicros = 10000;
// Keys the consoles sent that wait for room in the PC's buffer; while this
// many wait, no console is read (the sender's socket holds the rest).
constexpr std::size_t KeyQueueLimit = 4096;
// A console may ask for the info (a few dozen bytes) while a frame is
// still on its way; one that keeps asking and never reads is dropped.
constexpr std::size_t PendingLimit = 4 * MaxConsolePayload;
// The end of the run waits this long, in all, for consoles to take the
// last screen and the end.
constexpr int64_t EndFlushMicros = 200000;
// How long the listening socket rests after the host had no descriptor
// for a console.
constexpr int64_t ListenerRestMicros = 1000000;

void FeedSocketKeys();

std::string Uid(uid_t uid) { return std::to_string(static_cast<unsigned long>(uid)); }

class ConsoleConnection final : public HostEdge {
 public:
  int Fd() const override { return fd; }
  short PollEvents() const override;
  int64_t WakeAtMicros() const override;
  void Polled(short revents) override {
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) readable = true;
  }
  void Pump() override;

  bool Live() const { return fd >= 0; }
  bool Screen() const { return greeted && (flags & ConsoleWantsScreen) != 0; }
  bool Pending() const { return sent < out.size(); }
  bool Changed() const {
    const CursorState c = CurrentCursor();
    return !shownAny || VideoWriteGeneration() != shownGeneration || BellCount() != shownBells ||
           c.row != shownCursor.row || c.column != shownCursor.column || c.startLine != shownCursor.startLine ||
           c.endLine != shownCursor.endLine;
  }

  void Open(int socket, uid_t peer);
  void Flush();
  void SendFrame(int64_t now);
  void Drop(std::string_view why);
  void Detached();
  void Close();

  int fd = -1;
  uid_t uid = 0;
  ConsoleReader reader;
  bool greeted = false;
  uint8_t flags = 0;
  std::string out;
  std::size_t sent = 0;
  bool skipping = false;
  uint64_t shownGeneration = 0;
  uint64_t shownBells = 0;
  CursorState shownCursor{};
  bool shownAny = false;
  int64_t lastFrame = 0;
  int64_t lastLook = 0;
  bool readable = false;
  bool saidBye = false;

 private:
  void ReadSome();
  void Take(const ConsoleMessage& message);
};

class ConsoleListener final : public HostEdge {
 public:
  int Fd() const override { return fd; }
  // After an accept that found no descriptor free, the waiting connection
  // would keep the poll awake: the listener rests a while instead.
  short PollEvents() const override { return fd >= 0 && restUntil == 0 ? POLLIN : 0; }
  int64_t WakeAtMicros() const override { return restUntil != 0 ? restUntil : NoWake; }
  void Polled(short revents) override {
    if ((revents & POLLIN) != 0) readable = true;
  }
  void Pump() override;

  int fd = -1;
  bool readable = false;
  int64_t lastLook = 0;
  int64_t restUntil = 0;
  bool toldShort = false;
};

struct SocketState {
  std::string dir;
  bool started = false;
  ConsoleRunFacts facts;
  int64_t startedAt = 0;
  char path[sizeof(sockaddr_un::sun_path)] = {};
  dev_t device = 0;
  ino_t inode = 0;
  ConsoleListener listener;
  std::array<ConsoleConnection, MaxConsoles> consoles;
  std::vector<uint16_t> keys;
  std::size_t keysHead = 0;
  ConsoleSocketStats stats;
};
SocketState state;

std::string NodeName() { return "node " + std::to_string(state.facts.node); }

std::size_t KeysWaiting() { return state.keys.size() - state.keysHead; }

short ConsoleConnection::PollEvents() const {
  if (fd < 0) return 0;
  short events = KeysWaiting() < KeyQueueLimit ? POLLIN : 0;
  if (Pending()) events |= POLLOUT;
  return events;
}

int64_t ConsoleConnection::WakeAtMicros() const {
  if (fd < 0 || !Screen() || Pending()) return NoWake;
  if (!Changed()) return NoWake;
  return lastFrame + FrameIntervalMicros;
}

void ConsoleConnection::Open(int socket, uid_t peer) {
  fd = socket;
  uid = peer;
  reader = ConsoleReader{};
  greeted = false;
  flags = 0;
  out.clear();
  sent = 0;
  skipping = false;
  shownAny = false;
  // Only what sounds from now on: an attach rings nothing of the past.
  shownBells = BellCount();
  lastFrame = CurrentClock().MonotonicMicros() - FrameIntervalMicros;
  lastLook = 0;
  readable = true;
  saidBye = false;
  AppendConsoleHello(out, ConsoleHello{ConsoleProtocolVersion, 0});
  AddHostEdge(this);
  Flush();
}

void ConsoleConnection::Close() {
  if (fd < 0) return;
  RemoveHostEdge(this);
  if (Screen()) --state.stats.attached;
  close(fd);
  fd = -1;
  greeted = false;
  out.clear();
  out.shrink_to_fit();
  sent = 0;
}

void ConsoleConnection::Drop(std::string_view why) {
  ++state.stats.dropped;
  Diagnose({"console of ", NodeName(), " (uid ", Uid(uid), "): ", why, "; that console is dropped"});
  Close();
}

void ConsoleConnection::Detached() {
  LogDiagnostic({"console of ", NodeName(), " (uid ", Uid(uid), ") detached"});
  Close();
}

void ConsoleConnection::Flush() {
  while (fd >= 0 && sent < out.size()) {
    const ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // The console went away (EPIPE, ECONNRESET). Whether a killed console
    // is first seen here or by a read is a matter of timing, so this says
    // the same as the read does: one that took the screen and said no
    // goodbye was killed or lost.
    if (Screen() && !saidBye) return Drop("it went away without detaching");
    Detached();
    return;
  }
  if (fd >= 0 && sent == out.size()) {
    out.clear();
    sent = 0;
  }
}

void ConsoleConnection::SendFrame(int64_t now) {
  ConsoleFrame frame;
  frame.rows = ScreenRowsConfigured();
  const CursorState cursor = CurrentCursor();
  frame.cursorRow = cursor.row;
  frame.cursorColumn = cursor.column;
  frame.cursorStart = cursor.startLine;
  frame.cursorEnd = cursor.endLine;
  frame.cells.reserve(static_cast<std::size_t>(frame.rows) * ScreenColumns * 2);
  for (int row = 0; row < frame.rows; ++row) {
    for (int column = 0; column < ScreenColumns; ++column) {
      const Cell cell = DisplayedCell(row, column);
      frame.cells.push_back(cell.ch);
      frame.cells.push_back(cell.attr);
    }
  }
  shownGeneration = VideoWriteGeneration();
  shownCursor = cursor;
  shownAny = true;
  lastFrame = now;
  skipping = false;
  AppendConsoleFrame(out, frame);
  // The speaker's beeps since the last frame, as the terminal rings them.
  const uint64_t bells = BellCount();
  if (bells > shownBells) AppendConsoleBell(out, static_cast<uint16_t>(std::min<uint64_t>(bells - shownBells, 65535)));
  shownBells = bells;
  ++state.stats.framesSent;
  Flush();
}

void ConsoleConnection::Take(const ConsoleMessage& message) {
  if (!greeted) {
    if (message.kind != ConsoleKind::Hello) return Drop("its first message is no hello");
    if (message.hello.version != ConsoleProtocolVersion) {
      return Drop("it speaks version " + std::to_string(message.hello.version) + " of the console protocol, not " +
                  std::to_string(ConsoleProtocolVersion));
    }
    greeted = true;
    flags = message.hello.flags;
    if (Screen()) {
      ++state.stats.attached;
      LogDiagnostic({"console of ", NodeName(), " (uid ", Uid(uid), ") attached",
                     (flags & ConsoleTakesKeys) != 0 ? "" : ", watching"});
    }
    return;
  }
  switch (message.kind) {
    case ConsoleKind::InfoRequest: {
      if (out.size() - sent > PendingLimit) return Drop("it asks for more than it reads");
      ConsoleInfo info;
      info.node = state.facts.node;
      info.secondsLeft = state.facts.secondsLeft != nullptr ? state.facts.secondsLeft() : 0;
      info.runningSeconds = static_cast<uint32_t>((HostMonotonicMicros() - state.startedAt) / 1000000);
      info.attached = state.stats.attached;
      info.program = std::string(DiagnosticsProgram());
      info.caller = state.facts.caller;
      AppendConsoleInfo(out, info);
      return Flush();
    }
    case ConsoleKind::Keys:
      if ((flags & ConsoleTakesKeys) == 0) return Drop("keys from a console that only watches");
      for (const uint16_t key : message.keys) {
        if (state.keysHead == state.keys.size() || state.keysHead >= KeyQueueLimit) {
          state.keys.erase(state.keys.begin(), state.keys.begin() + static_cast<std::ptrdiff_t>(state.keysHead));
          state.keysHead = 0;
        }
        state.keys.push_back(key);
      }
      FeedSocketKeys();
      return;
    case ConsoleKind::Bye: saidBye = true; return;
    case ConsoleKind::Hello: return Drop("a second hello");
    default: return Drop("a message only the door sends");
  }
}

void ConsoleConnection::ReadSome() {
  uint8_t buffer[4096];
  // A few reads a pump at most: a console that pours keys in is taken in
  // steps, between which the door runs.
  for (int reads = 0; reads < 4 && fd >= 0 && KeysWaiting() < KeyQueueLimit; ++reads) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      // The end of the stream, or a reset (a console that went with the
      // door's bytes unread): gone either way, a fault only inside a message.
      if (reader.Partial()) return Drop("its last message was cut short");
      // A console that takes the screen says goodbye when it detaches;
      // one that goes without was killed or lost.
      if (Screen() && !saidBye) return Drop("it went away without detaching");
      return Detached();
    }
    reader.Feed(buffer, static_cast<std::size_t>(n));
    ConsoleMessage message;
    for (;;) {
      const ConsoleReader::Result result = reader.Next(message);
      if (result == ConsoleReader::Result::Nothing) break;
      if (result == ConsoleReader::Result::Broken) return Drop(reader.Problem());
      Take(message);
      if (fd < 0) return;
    }
    if (static_cast<std::size_t>(n) < sizeof buffer) return;
  }
}

void ConsoleConnection::Pump() {
  if (fd < 0) return;
  const int64_t now = CurrentClock().MonotonicMicros();
  if (readable || now - lastLook >= BusyLookMicros) {
    readable = false;
    lastLook = now;
    ReadSome();
  }
  if (fd < 0) return;
  Flush();
  if (fd < 0 || !Screen() || !Changed()) return;
  if (Pending()) {
    // The console has not taken the last frame yet: this one is not sent,
    // and the next it gets is whole anyway.
    if (!skipping) ++state.stats.framesSkipped;
    skipping = true;
    return;
  }
  if (now - lastFrame >= FrameIntervalMicros) SendFrame(now);
}

void ConsoleListener::Pump() {
  if (fd < 0) return;
  const int64_t now = CurrentClock().MonotonicMicros();
  if (restUntil != 0 && now < restUntil) return;
  restUntil = 0;
  if (!readable && now - lastLook < BusyLookMicros) return;
  readable = false;
  lastLook = now;
  for (;;) {
    const int socket = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Said once a run: a host short of descriptors stays so for a while.
        if (!toldShort) {
          Diagnose({"console of ", NodeName(), ": a console cannot be taken: ", std::strerror(errno),
                    "; trying again each second"});
        }
        toldShort = true;
        restUntil = now + ListenerRestMicros;
      }
      return;  // EAGAIN: nobody more
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
      Diagnose({"console of ", NodeName(), ": the peer of a connection cannot be told: ", std::strerror(errno),
                "; refused"});
      close(socket);
      continue;
    }
    const uid_t own = geteuid();
    if (peer.uid != own && peer.uid != 0) {
      Diagnose({"console of ", NodeName(), ": uid ", Uid(peer.uid), " may not attach (only uid ", Uid(own),
                " or root); refused"});
      close(socket);
      continue;
    }
    ConsoleConnection* free = nullptr;
    for (ConsoleConnection& c : state.consoles) {
      if (!c.Live()) {
        free = &c;
        break;
      }
    }
    if (free == nullptr) {
      Diagnose({"console of ", NodeName(), ": ", std::to_string(MaxConsoles),
                " consoles are attached already; one more refused"});
      close(socket);
      continue;
    }
    free->Open(socket, peer.uid);
  }
}

void FeedSocketKeys() {
  while (KeysWaiting() > 0 && KeyBufferRoom() > 0) PushKey(state.keys[state.keysHead++]);
}

void ConsoleAtExit() { WithdrawConsole(ExitCodeInProgress()); }

std::string Why(int error) { return std::strerror(error); }

bool Refuse(std::string_view why) {
  Diagnose({"console of ", NodeName(), ": ", why, "; this run has no console"});
  return false;
}

}  // namespace

std::string ConsoleSocketPath(const std::string& dir, int node) { return dir + "/" + std::to_string(node); }

std::optional<std::string> ConsoleDirectoryProblem(const std::string& dir) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return dir + ": cannot be looked at: " + Why(errno);
  if (S_ISLNK(st.st_mode)) return dir + ": a link, not a directory of this user's own";
  if (!S_ISDIR(st.st_mode)) return dir + ": not a directory";
  if (st.st_uid != geteuid()) return dir + ": owned by uid " + Uid(st.st_uid) + ", not by uid " + Uid(geteuid());
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    (void)std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return dir + ": open to others (mode " + mode + "), not closed as 0700";
  }
  return std::nullopt;
}

std::optional<std::string> PrepareConsoleDirectory(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) == 0) {
    // The umask may have taken the owner's own bits.
    if (chmod(dir.c_str(), 0700) != 0) return dir + ": cannot be given mode 0700: " + Why(errno);
  } else if (errno != EEXIST) {
    return dir + ": cannot be made: " + Why(errno);
  }
  return ConsoleDirectoryProblem(dir);
}

void StartConsoleSocket(std::string_view dir) {
  state.dir = std::string(dir);
  // A relative directory is the start's working directory's, whatever the
  // run does later: the socket is removed at the end by the same name.
  if (!state.dir.empty() && state.dir.front() != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) state.dir = std::string(cwd) + "/" + state.dir;
  }
  state.startedAt = HostMonotonicMicros();
  if (!state.started) RegisterExitHandler(ConsoleAtExit);
  state.started = true;
}

bool PublishConsole(const ConsoleRunFacts& facts) {
  if (!state.started || state.dir.empty() || state.listener.fd >= 0) return false;
  state.facts = facts;
  state.stats = ConsoleSocketStats{};
  if (const std::optional<std::string> problem = PrepareConsoleDirectory(state.dir)) return Refuse(*problem);
  const std::string path = ConsoleSocketPath(state.dir, facts.node);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    return Refuse(path + ": longer than the " + std::to_string(sizeof address.sun_path - 1) +
                  " bytes a socket's name may have");
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto* named = reinterpret_cast<const sockaddr*>(&address);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Refuse("no socket: " + Why(errno));
  for (int attempt = 0;; ++attempt) {
    if (bind(fd, named, sizeof address) == 0) break;
    const int error = errno;
    if (error != EADDRINUSE || attempt > 0) {
      close(fd);
      return Refuse(path + ": cannot be bound: " + Why(error));
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
      close(fd);
      return Refuse(path + ": something other than a console's socket is there; left alone");
    }
    // A socket someone answers on is a live run's; one nobody answers on
    // was left by a run that died, and is this run's to replace.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int answered = probe < 0 ? -1 : connect(probe, named, sizeof address);
    const int probeError = errno;
    if (probe >= 0) close(probe);
    if (probe < 0 || answered == 0 || probeError != ECONNREFUSED) {
      close(fd);
      return Refuse(path + ": another run holds this node's console");
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      const int unlinkError = errno;
      close(fd);
      return Refuse(path + ": a dead run's socket cannot be removed: " + Why(unlinkError));
    }
  }
  struct stat bound {};
  if (listen(fd, MaxConsoles) != 0 || lstat(path.c_str(), &bound) != 0) {
    const int error = errno;
    close(fd);
    (void)unlink(path.c_str());
    return Refuse(path + ": cannot be listened on: " + Why(error));
  }
  std::memcpy(state.path, path.c_str(), path.size() + 1);
  state.device = bound.st_dev;
  state.inode = bound.st_ino;
  state.listener.fd = fd;
  state.listener.readable = false;
  state.listener.lastLook = 0;
  state.listener.restUntil = 0;
  state.listener.toldShort = false;
  state.stats.published = true;
  state.keys.clear();
  state.keysHead = 0;
  AddHostEdge(&state.listener);
  SetConsoleSocketKeyFeed(FeedSocketKeys);
  return true;
}

ConsoleSocketStats CurrentConsoleSocketStats() { return state.stats; }

void WithdrawConsole(int exitStatus) {
  const bool onSignal = ExitingOnSignal();
  // The end message, made without the heap: it may be sent from a signal
  // handler.
  char end[ConsoleHeaderBytes + 4];
  end[0] = static_cast<char>(ConsoleKind::End);
  end[1] = 4;
  end[2] = 0;
  const auto status = static_cast<uint32_t>(exitStatus);
  for (int i = 0; i < 4; ++i) end[3 + i] = static_cast<char>((status >> (8 * i)) & 0xFF);
  const int64_t deadline = HostMonotonicMicros() + EndFlushMicros;
  for (ConsoleConnection& c : state.consoles) {
    if (!c.Live()) continue;
    if (!onSignal) {
      // The last screen, then the end, behind whatever is on its way.
      if (c.Screen() && c.Changed()) c.SendFrame(CurrentClock().MonotonicMicros());
      if (c.Live()) {
        c.out.append(end, sizeof end);
        c.Flush();
      }
    }
    while (c.Live() && (onSignal ? c.sent < c.out.size() : c.Pending())) {
      const int64_t left = deadline - HostMonotonicMicros();
      if (left <= 0) break;
      pollfd p{c.fd, POLLOUT, 0};
      if (poll(&p, 1, static_cast<int>(left / 1000) + 1) <= 0) break;
      const ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) c.sent += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EINTR && errno != EAGAIN) break;
    }
    if (onSignal && c.Live() && c.sent == c.out.size()) {
      (void)send(c.fd, end, sizeof end, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    if (onSignal) {
      // No heap here: the descriptor is closed and the rest forgotten.
      RemoveHostEdge(&c);
      close(c.fd);
      c.fd = -1;
    } else {
      c.Close();
    }
  }
  if (state.listener.fd >= 0) {
    RemoveHostEdge(&state.listener);
    close(state.listener.fd);
    state.listener.fd = -1;
    // Only the socket this run bound: a later run of the node may have
    // replaced it already.
    struct stat st {};
    if (lstat(state.path, &st) == 0 && st.st_dev == state.device && st.st_ino == state.inode) (void)unlink(state.path);
    state.path[0] = '\0';
  }
  state.stats.published = false;
  state.stats.attached = 0;
}

}  // namespace platform
