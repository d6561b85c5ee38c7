// The real programs where they meet the host as a careless or hostile
// machine hands it over: a tty: line that names something other than a
// terminal, a connect: peer that never takes the call, standard output into
// a pipe nobody reads, and an address space too small to finish in. Each
// run must end as the program promises (the merge done, or a run-time error
// with its report and the text file as it was), never hang or be killed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "session/records.h"
#include "tests/support/node_on_disk.h"
#include "tests/support/owned_fd.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ProgramResult;
using testsupport::ProgramRun;

const std::string Trailer = testsupport::MergeTrailer();
// One pass of the fixture's add-file, the name at the field's width of 14.
const std::string Pass = "\r\nBy JOHN SMITH    " + Trailer;
const std::string OldText = "old text\r\n";
const std::string Merged = Pass + OldText + Pass;

// A remote node 1 whose caller is on COM1, and an upload to merge into.
class HostEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    node = testsupport::NodeOnDisk(dir);
    node.record.SetGraphics("ANS");
    node.record.SetStatusBarOn(true);
    node.record.SetBaud(38400);
    node.record.SetTimeLeft(600);
    node.Write();
    node.WriteConferences("CONFERENCE     1   Main_Board\r\n");
    node.WriteAddFile("By @UPLOADER    @\r\n");
    node.WriteText(OldText);
  }

  ProgramRun Tackon(const std::string& com1 = "null") const {
    ProgramRun run = node.Run("tackon", {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"});
    testsupport::SetVariable(run.env, "TACKON_COM1", com1);
    return run;
  }
  // Runs it to its end, which must come within the time given.
  static ProgramResult Finish(const ProgramRun& run, int timeoutMs = 20000) {
    testsupport::RunningProgram running = testsupport::StartProgram(run);
    ProgramResult result;
    EXPECT_TRUE(testsupport::WaitProgramWithin(running, timeoutMs, result)) << "still running, killed";
    return result;
  }
  void ExpectMerged(const ProgramResult& r) const {
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(dir.Read("UP/PACK.TXT"), Merged);
  }

  testsupport::TempDir dir;
  testsupport::NodeOnDisk node{dir};
};

// ---- tty: ------------------------------------------------------------------

TEST_F(HostEdges, TtyPathThatIsNoTerminalIsAnUnreachableLine) {
  struct Case {
    const char* trace;
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::string before;  // what the path holds, and must still hold after the run
  } cases[] = {
      {"an empty regular file", "line", [](const std::filesystem::path& p) { testsupport::WriteFile(p, ""); }, ""},
      {"a regular file with text", "line",
       [](const std::filesystem::path& p) { testsupport::WriteFile(p, "the sysop's notes\n"); }, "the sysop's notes\n"},
      {"a link to a regular file", "link",
       [this](const std::filesystem::path& p) {
         dir.Write("target", "kept\n");
         std::filesystem::create_symlink(dir / "target", p);
       },
       "kept\n"},
      {"a FIFO", "fifo", [](const std::filesystem::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    SetUp();
    const std::filesystem::path path = dir / c.name;
    c.make(path);
    // For the FIFO: a reader that would see whatever the door wrote into it.
    const bool fifo = std::string(c.name) == "fifo";
    const int reader = fifo ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    ExpectMerged(Finish(Tackon("tty:" + path.string())));
    if (fifo) {
      char buffer[256];
      EXPECT_LE(read(reader, buffer, sizeof buffer), 0) << "the door wrote into the FIFO";
      close(reader);
    } else {
      EXPECT_EQ(testsupport::ReadFile(path), c.before);
    }
    std::filesystem::remove_all(dir / c.name);
    std::filesystem::remove_all(dir / "target");
  }
}

TEST_F(HostEdges, TtyPathOfATerminalCarriesTheCallersLine) {
  // A pseudo-terminal stands for the serial device: what the door sends
  // arrives at its master side.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  std::string got;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buffer[4096];
    while (!done) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
  });
  const ProgramResult r = Finish(Tackon("tty:" + slave));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  done = true;
  reader.join();
  close(master);
  ExpectMerged(r);
  EXPECT_NE(got.find("Tack-On V1.0"), std::string::npos) << got;
}

// ---- connect: ----------------------------------------------------------------

// A listener whose backlog is full and that never accepts: further calls
// get neither an answer nor a refusal, the handshake is simply dropped.
class SilentPeer {
 public:
  SilentPeer() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), length) != 0 || listen(listenFd_, 0) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    // Calls until one hangs in its handshake: from then on the queue is full.
    for (int i = 0; i < 16 && !full_; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      fillers_.push_back(fd);
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0) continue;
      pollfd p{fd, POLLOUT, 0};
      full_ = errno == EINPROGRESS && poll(&p, 1, 300) == 0;
    }
  }
  ~SilentPeer() {
    for (int fd : fillers_) close(fd);
    close(listenFd_);
  }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  bool Full() const { return full_; }
  std::string Spec() const { return "connect:127.0.0.1:" + std::to_string(port_); }

 private:
  int listenFd_ = -1;
  int port_ = 0;
  bool full_ = false;
  std::vector<int> fillers_;
};

// The door waits its 5 seconds of real time for the peer.
using HostEdgesRealTime = HostEdges;
TEST_F(HostEdgesRealTime, ConnectToAPeerThatNeverTakesTheCallGivesUpAndTheRunGoesOn) {
  SilentPeer peer;
  ASSERT_TRUE(peer.Full()) << "could not make a listener that drops the handshake";
  // The kernel's own retries would keep the door waiting for minutes.
  ExpectMerged(Finish(Tackon(peer.Spec()), 20000));
}

// The sysop hears why the caller's line stayed down: the peer did not take
// the call in time.
TEST_F(HostEdgesRealTime, APeerThatNeverTakesTheCallIsToldToTheSysop) {
  SilentPeer peer;
  ASSERT_TRUE(peer.Full()) << "could not make a listener that drops the handshake";
  ProgramRun run = Tackon(peer.Spec());
  run.stderrFile = dir / "stderr";
  ExpectMerged(Finish(run, 20000));
  EXPECT_EQ(dir.Read("stderr"), "tackon: COM1: TACKON_COM1=" + peer.Spec() +
                                    ": the peer did not take the call within 5 seconds; COM1 has no caller, as a "
                                    "null line\n");
}

// A caller's line on IPv6 loopback, the address in brackets as the manual
// writes it: the door dials it and the peer gets the banner.
TEST_F(HostEdges, ConnectTakesAnIpv6AddressInBrackets) {
  testsupport::OwnedFd listener(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(listener.get(), 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof addr;
  if (bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), length) != 0) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ASSERT_EQ(listen(listener.get(), 1), 0);
  ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &length), 0);
  ProgramRun run = Tackon("connect:[::1]:" + std::to_string(ntohs(addr.sin6_port)));
  run.stderrFile = dir / "stderr";
  testsupport::RunningProgram running = testsupport::StartProgram(run);
  pollfd p{listener.get(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1) << "the door never called";
  const int peer = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);
  std::string got;
  char buffer[4096];
  for (pollfd q{peer, POLLIN, 0}; poll(&q, 1, 10000) == 1;) {
    const ssize_t n = read(peer, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  close(peer);
  listener.reset();
  ProgramResult result;
  ASSERT_TRUE(testsupport::WaitProgramWithin(running, 20000, result));
  ExpectMerged(result);
  EXPECT_NE(got.find("Tack-On"), std::string::npos) << got;
  EXPECT_EQ(dir.Read("stderr"), "");
}

// ---- standard output ---------------------------------------------------------

TEST_F(HostEdges, StandardOutputIntoAPipeNobodyReadsDoesNotStopTheRun) {
  ProgramRun run = Tackon();
  run.stdoutReaderGone = true;
  ExpectMerged(Finish(run));

  // The bulletin door too: its session ends by itself (no time left) and
  // writes the door record back.
  dir.Write("BULLETIN.TXT", "news of the week\r\n");
  node.record.SetTimeLeft(0);
  node.Write();
  ProgramRun bulletin = node.Run("bulletin", {"1", "C:\\BULLETIN.TXT"}, dir.path());
  bulletin.stdoutReaderGone = true;
  const ProgramResult r = Finish(bulletin);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 0);
}

// ---- out of memory -------------------------------------------------------------

#ifndef __SANITIZE_ADDRESS__

// The report a run that ran out of memory ends with: alone on its line, in
// the console's line end (CR LF before the console is up, LF through it) or
// the host's for a companion tool.
bool EndsWithOutOfMemoryReport(std::string text) {
  if (text.ends_with("\n")) text.pop_back();
  if (text.ends_with("\r")) text.pop_back();
  return text.ends_with("Runtime error 203: Out of memory") &&
         text.find("Runtime error") == text.size() - std::string("Runtime error 203: Out of memory").size();
}

// Runs a program under address-space limits from where it first gets
// started up to where it first runs to its end, in small steps, so that the
// limit bites at every allocation on the way. Each run must end either
// cleanly or with run-time error 203 and its report (never a signal, never
// an abort); check() looks at the rest of each.
struct MemorySweep {
  int clean = 0;
  int outOfMemory = 0;
};

// Below some limit the program never runs: a shared loader refuses with
// exit 127 and its complaint on standard error, and an exec that cannot
// map a static program is ended by the kernel with SIGSEGV after the point
// of no return. Either way nothing reaches standard output. Only below the
// lowest limit that started it is this a refusal.
bool NeverStarted(const ProgramResult& r) { return (r.exitCode == 127 || r.signal == SIGSEGV) && r.out.empty(); }

MemorySweep SweepAddressSpace(const std::function<ProgramRun()>& prepare,
                              const std::function<std::string(const ProgramResult&)>& report,
                              const std::function<void(const ProgramResult&)>& check) {
  constexpr long long Step = 4LL * 1024;  // a page: the finest a limit can bite
  constexpr long long Highest = 256LL * 1024 * 1024;
  long long low = 1024LL * 1024, high = Highest;
  while (high - low > Step) {
    const long long middle = (low + high) / 2;
    ProgramRun run = prepare();
    run.addressSpaceLimit = middle;
    const ProgramResult r = testsupport::RunProgram(run);
    (NeverStarted(r) ? low : high) = middle;
  }
  MemorySweep sweep;
  bool started = false;
  for (long long limit = low; limit < Highest && sweep.clean == 0; limit += Step) {
    SCOPED_TRACE(testing::Message() << "limit " << limit);
    ProgramRun run = prepare();
    run.addressSpaceLimit = limit;
    const ProgramResult r = testsupport::RunProgram(run);
    if (!started && NeverStarted(r)) continue;
    started = true;
    EXPECT_EQ(r.signal, 0);
    if (r.exitCode == 0) {
      ++sweep.clean;
    } else {
      EXPECT_EQ(r.exitCode, 203);
      EXPECT_TRUE(EndsWithOutOfMemoryReport(report(r))) << report(r);
      ++sweep.outOfMemory;
    }
    check(r);
    if (testing::Test::HasFailure()) break;
  }
  EXPECT_GT(sweep.outOfMemory, 0) << "no limit was low enough to run out of memory";
  EXPECT_EQ(sweep.clean, 1) << "no limit was high enough to end the run";
  return sweep;
}

TEST_F(HostEdges, TackonOutOfMemoryEndsWithRunTimeError203AndTheTextUntouched) {
  SweepAddressSpace(
      [this] {
        SetUp();
        std::filesystem::remove(dir / "UP" / "TACKON.TMP");
        return Tackon();
      },
      [](const ProgramResult& r) { return r.out; },
      [this](const ProgramResult& r) { EXPECT_EQ(dir.Read("UP/PACK.TXT"), r.exitCode == 0 ? Merged : OldText); });
}

TEST_F(HostEdges, BulletinOutOfMemoryEndsWithRunTimeError203) {
  // Longer than a file's buffer, so that showing it allocates well after
  // the start: a small static program has the rest of its memory from the
  // moment it is loaded.
  std::string text;
  while (text.size() <= std::size_t{128} * 1024) text += "@X0Enews of the week@X07\r\n";
  dir.Write("BULLETIN.TXT", text);
  node.record.SetTimeLeft(0);
  SweepAddressSpace(
      [this] {
        node.Write();
        return node.Run("bulletin", {"1", "C:\\BULLETIN.TXT"}, dir.path());
      },
      [](const ProgramResult& r) { return r.out; }, [](const ProgramResult&) {});
}

TEST_F(HostEdges, NodefileOutOfMemoryEndsWithRunTimeError203OnStandardError) {
  dir.Write("change.txt", "UserName = JANE DOE\nCps = 3400\n");
  const std::string before = node.DoorFile();
  const std::filesystem::path errors = dir / "errors";
  SweepAddressSpace(
      [&] {
        node.WriteDoorFile(before);
        ProgramRun run;
        run.program = "nodefile";
        run.args = {"write", node.Path(node.DoorName()).string(), (dir / "change.txt").string()};
        run.stderrFile = errors;
        return run;
      },
      [&](const ProgramResult&) { return testsupport::ReadFile(errors); },
      [&](const ProgramResult& r) {
        EXPECT_EQ(r.out, "");
        const session::DoorRecord now = node.Written();
        EXPECT_EQ(now.UserName(), r.exitCode == 0 ? "JANE DOE" : "JOHN SMITH");
        if (r.exitCode != 0) {
          EXPECT_TRUE(testsupport::ReadFile(errors).starts_with("nodefile: ")) << r.out;
        }
      });
}

#endif  // __SANITIZE_ADDRESS__: its shadow memory cannot live under an address-space limit

}  // namespace
