// What every transport shares: the connection's descriptors and the
// transfers on them, which never block whatever the descriptor's own mode
// (an inherited one may well be blocking); and the choice of transport for
// a line's setting.
#include "platform/host/line_transport.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

LineTransport::~LineTransport() { Release(); }

void LineTransport::Adopt(int inFd, int outFd, bool owned) {
  inFd_ = inFd;
  outFd_ = outFd;
  owned_ = owned;
}

void LineTransport::Disconnect() { Release(); }

void LineTransport::Release() {
  if (inFd_ < 0) return;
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
