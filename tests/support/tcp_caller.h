// The caller's terminal program at the far end of a door's modem line, for
// tests and benchmarks of the real door programs: a listener on the
// loopback interface that the door dials (TACKON_COM<n>=connect:...), or a
// call to a door that listens (listen:); what the caller types, and what
// reaches it. Header-only.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

inline sockaddr_in LoopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// A loopback port that is free now: the kernel hands it out and takes it
// back. 0 when there is none.
inline int FreeLoopbackPort() {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = LoopbackAddress(0);
  socklen_t length = sizeof addr;
  const bool ok = bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &length) == 0;
  close(probe);
  return ok ? ntohs(addr.sin_port) : 0;
}

// A listening loopback socket on a port of the kernel's choosing, for one
// caller at a time; fd -1 and port 0 when none could be made.
struct LoopbackListener {
  LoopbackListener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = LoopbackAddress(0);
    socklen_t length = sizeof addr;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 1) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
      port = ntohs(addr.sin_port);
    } else if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  }
  ~LoopbackListener() {
    if (fd >= 0) close(fd);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  int fd = -1;
  int port = 0;
};

class TcpCaller {
 public:
  TcpCaller() = default;
  ~TcpCaller() { HangUp(); }
  TcpCaller(const TcpCaller&) = delete;
  TcpCaller& operator=(const TcpCaller&) = delete;

  bool Listening() const { return listener_.fd >= 0; }
  std::string Spec() const { return "connect:127.0.0.1:" + std::to_string(listener_.port); }
  // Calls a door that listens on the loopback port, trying again while
  // nobody listens there yet (as a board's bridge does), within the time
  // given.
  bool Dial(int port, int timeoutMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const sockaddr_in addr = LoopbackAddress(port);
    for (;;) {
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
      HangUp();
      if (Clock::now() >= until) return false;
      poll(nullptr, 0, 20);
    }
  }
  // Takes the door's call when it comes within the time given.
  bool Answer(int timeoutMs) {
    pollfd p{listener_.fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    fd_ = accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
    return fd_ >= 0;
  }
  bool Send(const std::string& bytes) {
    return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Sends whole copies of chunk (at least one) as fast as the door's side
  // takes them, without blocking on a full connection, until ms have passed
  // or enough bytes have gone; gives up on a chunk the door has not taken 5
  // seconds later or when the connection has gone. The number of bytes that
  // went.
  std::size_t Flood(const std::string& chunk, int ms, std::size_t enough = SIZE_MAX) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    const auto giveUp = until + std::chrono::seconds(5);
    std::size_t sent = 0;
    std::size_t at = 0;
    while ((sent == 0 || at != 0 || (Clock::now() < until && sent < enough)) && Clock::now() < giveUp) {
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      if ((p.revents & (POLLERR | POLLHUP)) != 0) break;
      const ssize_t n = ::send(fd_, chunk.data() + at, chunk.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
      if (n <= 0) continue;
      sent += static_cast<std::size_t>(n);
      at = (at + static_cast<std::size_t>(n)) % chunk.size();
    }
    return sent;
  }
  void HangUp() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Reads until text has arrived at or after position from of everything
  // received; false when the time is up or the door hung up first.
  bool WaitFor(const std::string& text, std::size_t from = 0, int timeoutMs = 10000) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got_.find(text, from) == std::string::npos) {
      if (Clock::now() >= until || !ReadSome(20)) return got_.find(text, from) != std::string::npos;
    }
    return true;
  }
  // A caller whose side holds little: the kernel's receive buffer of the
  // answered call kept to about so many bytes (not grown as it reads).
  bool LimitReceiveBuffer(int bytes) {
    return fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
  }
  // Everything that arrives for a while.
  void Drain(int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until && ReadSome(20)) {}
  }
  // True when the door hangs up within the time given.
  bool WaitForHangUp(int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
      if (!ReadSome(50)) return true;
    }
    return false;
  }
  const std::string& Got() const { return got_; }

 private:
  using Clock = std::chrono::steady_clock;
  // false once the connection has closed.
  bool ReadSome(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    got_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  LoopbackListener listener_;
  int fd_ = -1;
  std::string got_;
};

}  // namespace testsupport
