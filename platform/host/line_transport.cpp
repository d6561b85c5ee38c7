// What every transport shares: the connection's descriptors and the
// transfers on them, which never block whatever the descriptor's own mode
// (an inherited one may well be blocking); and the choice of transport for
// a line's setting.
#include "platform/host/line_transport.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

// The terminals taken, with the modes they had. A terminal is known by its
// device (two descriptors on one pty are one terminal: its modes are saved
// once, from before either was taken).
struct TakenTerminal {
  volatile std::sig_atomic_t fd = -1;
  dev_t device = 0;
  termios saved{};
};
constexpr std::size_t MaxTakenTerminals = 16;
std::array<TakenTerminal, MaxTakenTerminals> taken;

// tcsetattr from a process that is not in the terminal's foreground group
// would stop it (SIGTTOU) until someone continues it: a door under a board
// must never hang on that, so the signal is held off for the call.
int SetModes(int fd, const termios& modes) {
  sigset_t ttou;
  sigset_t before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  const bool masked = sigprocmask(SIG_BLOCK, &ttou, &before) == 0;
  const int result = tcsetattr(fd, TCSANOW, &modes);
  if (masked) sigprocmask(SIG_SETMASK, &before, nullptr);
  return result;
}

TakenTerminal* Find(dev_t device) {
  for (TakenTerminal& t : taken) {
    if (t.fd >= 0 && t.device == device) return &t;
  }
  return nullptr;
}

}  // namespace

bool TakeLineTerminal(int fd) {
  struct stat st {};
  termios modes{};
  if (isatty(fd) == 0 || fstat(fd, &st) != 0 || tcgetattr(fd, &modes) != 0) return false;
  if (Find(st.st_rdev) != nullptr) return true;  // already the door's
  TakenTerminal* slot = nullptr;
  for (TakenTerminal& t : taken) {
    if (t.fd < 0) {
      slot = &t;
      break;
    }
  }
  if (slot == nullptr) return false;
  termios raw = modes;
  cfmakeraw(&raw);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (SetModes(fd, raw) != 0) return false;
  slot->device = st.st_rdev;
  slot->saved = modes;
  slot->fd = fd;
  return true;
}

void RestoreLineTerminal(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return;
  TakenTerminal* t = Find(st.st_rdev);
  if (t == nullptr) return;
  SetModes(t->fd, t->saved);
  t->fd = -1;
}

void RestoreLineTerminals() {
  for (TakenTerminal& t : taken) {
    const int fd = t.fd;
    if (fd < 0) continue;
    SetModes(fd, t.saved);
    t.fd = -1;
  }
}

LineTransport::~LineTransport() { Release(); }

void LineTransport::Adopt(int inFd, int outFd, bool owned) {
  inFd_ = inFd;
  outFd_ = outFd;
  owned_ = owned;
}

void LineTransport::Disconnect() { Release(); }

void LineTransport::TakeTerminals() {
  inTaken_ = inFd_ >= 0 && TakeLineTerminal(inFd_);
  // Standard output on a terminal of its own (stdin another one): that
  // one's output processing would turn the door's line ends.
  outTaken_ = outFd_ >= 0 && outFd_ != inFd_ && TakeLineTerminal(outFd_);
}

void LineTransport::Release() {
  if (inFd_ < 0) return;
  if (inTaken_) RestoreLineTerminal(inFd_);
  if (outTaken_) RestoreLineTerminal(outFd_);
  inTaken_ = outTaken_ = false;
  if (owned_) close(inFd_);
  inFd_ = outFd_ = -1;
  owned_ = false;
}

long LineTransport::Read(uint8_t* buffer, std::size_t size) {
  if (inFd_ < 0) return -1;
  pollfd p{inFd_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return 0;
  const ssize_t got = read(inFd_, buffer, size);
  if (got > 0) return got;
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return -1;  // the end of the stream, or an error: the peer is gone
}

long LineTransport::Write(const uint8_t* bytes, std::size_t size) {
  if (outFd_ < 0) return -1;
  // A vanished peer is seen as a failed write, never as SIGPIPE.
  ssize_t put = send(outFd_, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (put < 0 && errno == ENOTSOCK) {
    pollfd p{outFd_, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0) return 0;
    put = write(outFd_, bytes, size);
  }
  if (put >= 0) return put;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return -1;
}

bool LineTransport::WaitForRoom(int64_t timeoutMillis) {
  if (outFd_ < 0) return false;
  pollfd p{outFd_, POLLOUT, 0};
  return poll(&p, 1, static_cast<int>(timeoutMillis)) >= 0 || errno == EINTR;
}

ModemInputs LineTransport::Inputs() const {
  const bool up = Connected();
  return ModemInputs{up, up, false, up};
}

std::unique_ptr<LineTransport> MakeLineTransport(const LineSpec& spec) {
  switch (spec.kind) {
    case LineKind::Connect: return std::make_unique<ConnectTransport>(spec.host, spec.port);
    case LineKind::Listen: return std::make_unique<ListenTransport>(spec.host, spec.port, spec.waitSeconds);
    case LineKind::Fd: return std::make_unique<FdTransport>(spec.fd);
    case LineKind::Stdio: return std::make_unique<StdioTransport>();
    case LineKind::Tty: return std::make_unique<TtyTransport>(spec.path);
    case LineKind::Null:
    case LineKind::None: break;
  }
  return nullptr;
}

}  // namespace platform
