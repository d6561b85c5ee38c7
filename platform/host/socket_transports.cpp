// The TCP transports: connect: dials its peer when the port is first
// opened; listen: waits for one caller at a time.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/host/line_transport.h"
#include "platform/pc/clock.h"

namespace platform {
namespace {

// A caller's keystrokes go out one by one: no waiting to fill a segment.
void NoDelay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A TCP connection to one address, made without blocking and given up at
// the deadline (the host's monotonic clock, so that it passes even while a
// test clock stands still): the connected, non-blocking socket, or -1 with
// the host's error (ETIMEDOUT when the deadline passed).
int ConnectBefore(const addrinfo& address, int64_t deadlineMicros, int& failure) {
  const int fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
  if (fd < 0) {
    failure = errno;
    return -1;
  }
  // EINTR leaves the connection going on in the background, as EINPROGRESS does.
  if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
  failure = errno;
  if (errno != EINPROGRESS && errno != EINTR) {
    close(fd);
    return -1;
  }
  failure = ETIMEDOUT;
  for (;;) {
    const int64_t left = deadlineMicros - HostMonotonicMicros();
    if (left <= 0) break;
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, static_cast<int>((left + 999) / 1000));
    if (ready < 0 && errno != EINTR) {
      failure = errno;
      break;
    }
    if (ready <= 0) continue;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
      failure = error;
      break;
    }
    return fd;
  }
  close(fd);
  return -1;
}

}  // namespace

void ConnectTransport::Open() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(port_);
  if (const int error = getaddrinfo(host_.c_str(), port.c_str(), &hints, &found); error != 0) {
    Fail("cannot look up " + host_ + ": " + gai_strerror(error));
    return;
  }
  // One deadline over every address the name has.
  const int64_t deadline = HostMonotonicMicros() + ConnectTimeoutMicros;
  int failure = 0;  // the last address's
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = ConnectBefore(*a, deadline, failure);
    if (fd < 0) continue;
    NoDelay(fd);
    Adopt(fd, fd, true);
    break;
  }
  freeaddrinfo(found);
  if (Connected()) return;
  if (failure == ETIMEDOUT) {
    Fail("the peer did not take the call within " + std::to_string(ConnectTimeoutMicros / 1'000'000) + " seconds");
  } else {
    Fail(std::strerror(failure));
  }
}

ListenTransport::~ListenTransport() { StopListening(); }

void ListenTransport::Listen() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    Fail(std::strerror(errno));
    return;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  if (inet_pton(AF_INET, host_.c_str(), &addr.sin_addr) != 1) {
    Fail(host_ + " is not an IPv4 address");
    close(fd);
    return;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
    Fail("cannot listen on " + host_ + ":" + std::to_string(port_) + ": " + std::strerror(errno));
    close(fd);
    return;
  }
  listenFd_ = fd;
}

void ListenTransport::StopListening() {
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
}

void ListenTransport::Open() {
  Listen();
  if (listenFd_ < 0) return;
  Clock& clock = CurrentClock();
  const int64_t deadline = clock.MonotonicMicros() + int64_t{waitSeconds_} * 1'000'000;
  while (!TakeCaller()) {
    const int64_t left = deadline - clock.MonotonicMicros();
    if (left <= 0) return;
    pollfd p{listenFd_, POLLIN, 0};
    (void)clock.Idle(&p, 1, std::min(left, WaitSliceMicros));
  }
}

// Asked only while there is no caller: by the first open, and by the line's
// pump between callers.
bool ListenTransport::TakeCaller() {
  if (listenFd_ < 0) return false;
  const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return false;
  // Whoever else is in the backlog or calls now is refused: the line is busy.
  StopListening();
  NoDelay(fd);
  Adopt(fd, fd, true);
  return true;
}

// The line hangs up only a caller it has.
void ListenTransport::Disconnect() {
  LineTransport::Disconnect();
  Listen();
}

}  // namespace platform
