// The serial layer over a real TCP socket on 127.0.0.1 behind connect:, with
// a peer in a thread of the test (the program itself has none).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/dos/exit_chain.h"
#include "platform/dos/heap.h"
#include "platform/host/telnet.h"
#include "platform/machine.h"
#include "platform/pc/clock.h"
#include "platform/pc/wait.h"
#include "serial/port.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "tests/support/tcp_caller.h"

namespace {

using namespace serial;

// Opens a serial port on a host line and checks the bytes and the carrier at both ends. Peer plays
// the far end of a TCP connection in its own thread, while SocketLine starts a machine whose first
// COM line is the given value and moves data with PutChar, GetChar and DrainOutput. A peer is
// built before the port is opened, so that connect: finds a listener. Tests that compare what the
// peer received first set stop, close the port and wait for done, because the thread fills that
// vector without a lock.
std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// A TCP peer: accepts one connection, sends its bytes and collects what it
// receives until it has `expect` bytes (decoded as telnet when asked).
class Peer {
 public:
  // The address keeps port 0, so the kernel picks a free port and getsockname reads it back for
  // port(). Listening starts here and not in the thread: a connect made before the thread reaches
  // accept waits in the backlog instead of being refused.
  explicit Peer(bool telnet) : telnet_(telnet) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(listen_, 1);
  }
  // The join waits for the thread to finish, and a peer local to a test is destroyed before
  // TearDown closes the port. A test without closeAfter therefore has to set stop or close the
  // line itself.
  ~Peer() {
    if (thread_.joinable()) thread_.join();
    close(listen_);
  }
  int port() const { return port_; }

  void Run(std::vector<uint8_t> send, std::size_t expect, bool closeAfter = false) {
    thread_ = std::thread([this, send = std::move(send), expect, closeAfter] {
      const int fd = accept(listen_, nullptr, nullptr);
      std::size_t sent = 0;
      platform::TelnetDecoder decoder;
      std::vector<uint8_t> replies;
      uint8_t buffer[8192];
      while ((sent < send.size() || received.size() < expect) && !stop) {
        pollfd p{fd, static_cast<short>(POLLIN | (sent < send.size() ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if ((p.revents & POLLOUT) != 0) {
          const ssize_t n = ::send(fd, send.data() + sent, std::min<std::size_t>(4096, send.size() - sent), 0);
          if (n > 0) sent += static_cast<std::size_t>(n);
        }
        if ((p.revents & POLLIN) != 0) {
          const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          if (telnet_) {
            decoder.Feed(buffer, static_cast<std::size_t>(n), received, replies);
          } else {
            received.insert(received.end(), buffer, buffer + n);
          }
        }
      }
      finished = true;
      if (!closeAfter) {
        // Wait for the far side to finish before the connection goes.
        while (!stop) {
          pollfd p{fd, POLLIN, 0};
          if (poll(&p, 1, 50) > 0 && recv(fd, buffer, sizeof buffer, 0) <= 0) break;
        }
      }
      close(fd);
      done = true;
    });
  }

  // The door's last bytes can still be on their way when its side of an
  // exchange is over (the drain only empties the door's own buffer): the
  // peer is given a bounded while to take them before it is stopped, and
  // its received bytes are read only once it has finished with them.
  void StopOnceFinished(int timeoutMs = 10000) {
    for (int waited = 0; !finished && waited < timeoutMs; ++waited) usleep(1000);
    stop = true;
  }

  std::vector<uint8_t> received;
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> done{false};

 private:
  bool telnet_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class SocketLine : public testing::Test {
 protected:
  // The input buffer is large enough that the host reads arriving while a
  // DrainOutput waits out a busy socket can never fill it: the peer sends
  // without flow control.
  void Start(const std::string& value, uint16_t inSize = 16384) {
    platform::SetClock(nullptr);
    platform::MachineConfig config;
    config.com[0].spec = platform::ParseLineSpec(value);
    platform::StartMachine(config);
    // A fresh exit chain, which the port layer's close goes on.
    platform::ResetExitChain();
    RestartSerialForTest();
    OpenPort(port, 0, inSize, 4096);
    ASSERT_EQ(AsyncStatus, 0);
  }
  void TearDown() override {
    ClosePort(port);
    platform::ShutdownMachine();
    platform::ResetExitChain();
  }
  // Exchanges both ways using only PutChar, GetChar and DrainOutput.
  std::vector<uint8_t> Exchange(const std::vector<uint8_t>& out, std::size_t expectIn, Peer& peer) {
    std::vector<uint8_t> in;
    in.reserve(expectIn);
    std::size_t next = 0;
    while ((next < out.size() || in.size() < expectIn) && !peer.done) {
      while (next < out.size()) {
        PutChar(port, out[next]);
        if (AsyncStatus % ReportedOffset == StatusBufferFull) break;
        ++next;
      }
      for (;;) {
        uint8_t ch = 0;
        GetChar(port, ch);
        if (AsyncStatus % ReportedOffset == StatusBufferEmpty) break;
        EXPECT_EQ(AsyncStatus, 0);
        in.push_back(ch);
      }
      DrainOutput(port, 1);
    }
    DrainOutput(port, 100);
    return in;
  }
  PortRec* port = nullptr;
};

TEST_F(SocketLine, OneMebibyteEachWay) {
  Peer peer(false);
  const auto toPeer = RandomBytes(1 << 20, 11);
  const auto toDoor = RandomBytes(1 << 20, 12);
  peer.Run(toDoor, toPeer.size());
  Start("connect:127.0.0.1:" + std::to_string(peer.port()));
  EXPECT_TRUE(CarrierDetect(port));
  const auto got = Exchange(toPeer, toDoor.size(), peer);
  peer.StopOnceFinished();
  ClosePort(port);
  platform::ShutdownMachine();
  while (!peer.done) usleep(1000);
  EXPECT_EQ(got.size(), toDoor.size());
  EXPECT_TRUE(got == toDoor);
  EXPECT_EQ(peer.received.size(), toPeer.size());
  EXPECT_TRUE(peer.received == toPeer);
}

TEST_F(SocketLine, TelnetKeepsFfDataAndHidesCommands) {
  Peer peer(true);
  std::vector<uint8_t> data;
  for (int i = 0; i < 4000; ++i) data.push_back(static_cast<uint8_t>(i % 2 == 0 ? 0xFF : i));
  // On the wire: 0xFF doubled, negotiation and a subnegotiation mixed in.
  std::vector<uint8_t> wire = {255, 253, 1, 255, 251, 3, 255, 250, 24, 1, 255, 240};
  for (std::size_t i = 0; i < data.size(); ++i) {
    platform::TelnetEncode(data[i], wire);
    if (i % 500 == 0) wire.insert(wire.end(), {255, 241, 255, 253, 24});
  }
  const auto toPeer = RandomBytes(5000, 13);
  peer.Run(wire, toPeer.size());
  Start("connect:127.0.0.1:" + std::to_string(peer.port()) + ",telnet");
  const auto got = Exchange(toPeer, data.size(), peer);
  peer.StopOnceFinished();
  ClosePort(port);
  platform::ShutdownMachine();
  while (!peer.done) usleep(1000);
  EXPECT_TRUE(got == data) << "got " << got.size() << " of " << data.size();
  // The peer's decoder took the door's doubled 0xFF back to data; the answers
  // to its negotiation were never counted as data.
  EXPECT_TRUE(peer.received == toPeer) << "got " << peer.received.size();
}

TEST_F(SocketLine, CarrierDropsWhenThePeerCloses) {
  Peer peer(false);
  // Nothing is expected back, so the peer closes as soon as its three bytes are sent.
  peer.Run({'b', 'y', 'e'}, 0, true);
  Start("connect:127.0.0.1:" + std::to_string(peer.port()));
  EXPECT_TRUE(CarrierDetect(port));
  for (int i = 0; i < 200 && CarrierDetect(port); ++i) platform::IdleWait(10000);
  EXPECT_FALSE(CarrierDetect(port));
  std::string got;
  // Bytes that arrived before the hang-up must still be readable once the carrier is gone.
  for (;;) {
    uint8_t ch = 0;
    GetChar(port, ch);
    if (AsyncStatus != 0) break;
    got.push_back(static_cast<char>(ch));
  }
  EXPECT_EQ(got, "bye");
}

TEST_F(SocketLine, ListenTakesOneCallerAtATime) {
  Start("listen:127.0.0.1:0");  // not a value a line can be made of: null
  EXPECT_FALSE(CarrierDetect(port));
  ClosePort(port);
  // A port the kernel just handed out and took back is free to listen on.
  const int free = testsupport::FreeLoopbackPort();
  ASSERT_NE(free, 0);
  Start("listen:" + std::to_string(free) + ",wait=0");
  EXPECT_FALSE(CarrierDetect(port)) << "nobody called yet";
  const int caller = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in addr = testsupport::LoopbackAddress(free);
  ASSERT_EQ(connect(caller, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes the connect on its own, so the carrier may follow later; the wait is
  // bounded to let a failure end the test.
  for (int i = 0; i < 200 && !CarrierDetect(port); ++i) platform::IdleWait(5000);
  EXPECT_TRUE(CarrierDetect(port));
  ASSERT_EQ(::send(caller, "hi", 2, 0), 2);
  std::string got;
  for (int i = 0; i < 200 && got.size() < 2; ++i) {
    platform::IdleWait(5000);
    uint8_t ch = 0;
    GetChar(port, ch);
    if (AsyncStatus == 0) got.push_back(static_cast<char>(ch));
  }
  EXPECT_EQ(got, "hi");
  close(caller);
  for (int i = 0; i < 200 && CarrierDetect(port); ++i) platform::IdleWait(5000);
  EXPECT_FALSE(CarrierDetect(port)) << "the caller hung up";
}

TEST_F(SocketLine, InheritedDescriptor) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // The line gets one end of the pair and the test keeps the other as the far side.
  Start("fd:" + std::to_string(pair[0]));
  EXPECT_TRUE(CarrierDetect(port));
  for (char c : std::string("door")) PutChar(port, static_cast<uint8_t>(c));
  DrainOutput(port, 10);
  for (int i = 0; i < 10; ++i) platform::IdleWait(1000);
  char buffer[8] = {};
  // MSG_DONTWAIT turns missing bytes into a failed check where a blocking read would hang.
  EXPECT_EQ(recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT), 4);
  EXPECT_EQ(std::string(buffer, 4), "door");
  close(pair[1]);
  for (int i = 0; i < 200 && CarrierDetect(port); ++i) platform::IdleWait(5000);
  EXPECT_FALSE(CarrierDetect(port));
  ClosePort(port);
  platform::ShutdownMachine();
  close(pair[0]);
}

// A failed connect must not fail the open: Start still expects status 0, and output drains without
// an error.
TEST_F(SocketLine, RefusedConnectionBehavesAsNull) {
  Start("connect:127.0.0.1:1");  // nothing listens there
  EXPECT_FALSE(CarrierDetect(port));
  PutChar(port, 'x');
  DrainOutput(port, 10);
  EXPECT_EQ(AsyncStatus, 0) << "the bytes go nowhere";
}

}  // namespace
