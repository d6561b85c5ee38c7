// Hostile callers at the far end of the door's modem line, a TCP connection
// on the loopback interface: a caller that floods input far faster than the
// door reads it, one that sends broken ESC sequences and telnet commands cut
// across packets, one that hangs up at a pause, in a chat or while a long
// text is going out. Whatever the caller does, the real programs end within
// a bounded time (a run still going is killed and the case fails), with
// exit code 0, and with the node's door record written back exactly when
// the session ended through the key reader.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/host/telnet.h"
#include "session/records.h"
#include "tests/support/node_on_disk.h"
#include "tests/support/program.h"
#include "tests/support/tcp_caller.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"

namespace {

using testsupport::ProgramResult;

// Generous: every case ends in a few seconds; the limit only catches a hang.
constexpr int EndWithinMs = 20000;
const std::string Prompt = "Space to Resume";

// A run of at most this many pauses: "Page 1", a pause, "Page 2", ...
std::string PagedText(int pages) {
  std::string text;
  for (int page = 1; page <= pages; ++page) {
    if (page > 1) text += "\x01";
    text += "Page " + std::to_string(page) + "\r\n";
  }
  return text;
}

// Control bytes made visible, for failure messages.
std::string Visible(const std::string& bytes) {
  std::string out;
  for (const unsigned char ch : bytes) {
    if (ch >= 32 && ch < 127) {
      out += static_cast<char>(ch);
    } else {
      const char digits[] = "0123456789ABCDEF";
      out += std::string("<") + digits[ch >> 4] + digits[ch & 15] + ">";
    }
  }
  return out;
}

std::string PageMark(int page) { return "Page " + std::to_string(page) + "\r\n"; }

// A node of a remote board whose caller is the test's TCP caller; the
// door programs run in it with nothing on the local display. Every case
// waits on the caller's pace and the door's timeouts: a real-time suite.
class HostileCallerRealTime : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(caller().Listening());
    record.SetLocation("Amsterdam");
    record.SetGraphics("ANS");
    record.SetStatusBarOn(true);
    record.SetBaud(38400);
    record.SetCps(3800);
    record.SetConference(1);
    record.SetTimeLeft(1800);
    node.WriteConferences("CONFERENCE     1   Main_Board\r\n");
    node.WriteText("old text\r\n");
    node.WriteAddFile("By @UPLOADER    @ in @AREA       @\r\n");
  }
  void TearDown() override {
    // A case that failed half way leaves no program behind.
    if (running.pid > 0) {
      ProgramResult ignored;
      testsupport::WaitProgramWithin(running, 0, ignored);
    }
  }

  std::string RecordBytes() const { return node.RecordBytes(); }
  void WriteNode() { node.Write(); }
  testsupport::Environment Env(bool telnet) const {
    testsupport::Environment env = testsupport::NodeEnvironment(dir.path());
    testsupport::SetVariable(env, "TACKON_DISPLAY", "none");
    testsupport::SetVariable(env, "TACKON_COM1", caller().Spec() + (telnet ? ",telnet" : ""));
    return env;
  }
  // Starts bulletin on the text and takes the door's call.
  void StartBulletin(const std::string& text, bool telnet) {
    dir.Write("BULLETIN.TXT", text);
    WriteNode();
    testsupport::ProgramRun run;
    run.program = "bulletin";
    run.args = {"1", "C:\\BULLETIN.TXT"};
    run.cwd = dir.path();
    run.env = Env(telnet);
    running = testsupport::StartProgram(run);
    ASSERT_TRUE(caller().Answer(10000)) << "the door never dialled";
  }
  void StartTackon(bool telnet) {
    WriteNode();
    testsupport::ProgramRun run;
    run.program = "tackon";
    run.args = {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"};
    run.cwd = dir / "UP";
    run.env = Env(telnet);
    running = testsupport::StartProgram(run);
    ASSERT_TRUE(caller().Answer(10000)) << "the door never dialled";
  }
  // The program has ended by itself within the limit, with exit code 0.
  void ExpectEndsWithZero() {
    ProgramResult result;
    EXPECT_TRUE(testsupport::WaitProgramWithin(running, EndWithinMs, result)) << "still running: killed";
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0) << result.out;
  }
  session::DoorRecord Written() const { return node.Written(); }
  void ExpectMerged() const {
    const std::string merged = dir.Read("UP/PACK.TXT");
    EXPECT_NE(merged.find("By JOHN SMITH     in Main Board"), std::string::npos) << merged;
    EXPECT_NE(merged.find("old text\r\n"), std::string::npos) << merged;
  }

  testsupport::TempDir dir;
  testsupport::NodeOnDisk node{dir};
  session::DoorRecord& record = node.record;
  // A fresh caller for each run of a table.
  void NewCaller() {
    line = std::make_unique<testsupport::TcpCaller>();
    ASSERT_TRUE(line->Listening());
  }
  testsupport::TcpCaller& caller() const { return *line; }

  std::unique_ptr<testsupport::TcpCaller> line = std::make_unique<testsupport::TcpCaller>();
  testsupport::RunningProgram running;
};

// The cases that run on a raw line and on a telnet line, as two tests that
// run side by side.
class HostileLineRealTime : public HostileCallerRealTime, public testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Lines, HostileLineRealTime, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& line) { return line.param ? "telnet" : "raw"; });

// Letters only: no Space or Enter to end a pause, no ESC to eat what
// follows; on a telnet line one escaped 0xFF data byte per chunk, so a
// chunk boundary never cuts a command.
std::string FloodChunk() {
  std::string chunk;
  for (int i = 0; i < 4094; ++i) chunk += static_cast<char>('a' + i % 26);
  return chunk + "\xFF\xFF";
}

TEST_P(HostileLineRealTime, FloodAtAPauseIsReadAndTheNextSpaceResumes) {
  const bool telnet = GetParam();
  NewCaller();
  StartBulletin(PagedText(2), telnet);
  ASSERT_TRUE(caller().WaitFor(Prompt));
  // Two mebibytes, which take the door seconds to read through: as fast as
  // it takes them, for at most 5 s.
  constexpr std::size_t FloodBytes = std::size_t{2} << 20;
  const std::size_t sent = caller().Flood(FloodChunk(), 5000, FloodBytes);
  EXPECT_GE(sent, FloodBytes) << "the door took too little to call it a flood";
  caller().Drain(100);
  EXPECT_EQ(caller().Got().find(PageMark(2)), std::string::npos) << "a flooded byte ended the pause";
  // With no flow control, what the 1000-character receive buffer has no
  // room for is lost, a Space sent on the heels of the flood included:
  // the caller presses it again, every tenth of a second, as a person
  // hammering the key would.
  constexpr int RetryMs = 100;
  bool resumed = false;
  for (int tries = 0; tries < EndWithinMs / RetryMs && !resumed; ++tries) {
    ASSERT_TRUE(caller().Send(" "));
    resumed = caller().WaitFor(PageMark(2), 0, RetryMs);
  }
  ASSERT_TRUE(resumed) << "the door never caught up with the flood";
  ASSERT_TRUE(caller().WaitFor(Prompt, caller().Got().find(PageMark(2))));
  ASSERT_TRUE(caller().Send("\r"));
  ExpectEndsWithZero();
  EXPECT_FALSE(Written().CarrierLost());
}

TEST_P(HostileLineRealTime, FloodWhileTackonSendsItsBannerLeavesTheMergeWhole) {
  const bool telnet = GetParam();
  NewCaller();
  dir.Write("UP/PACK.TXT", "old text\r\n");
  StartTackon(telnet);
  caller().Flood(FloodChunk(), 1000);
  ExpectEndsWithZero();
  ExpectMerged();
  caller().Drain(200);
  EXPECT_NE(caller().Got().find("Tack-On V1.0"), std::string::npos);
  // The key reader was never entered: the record is as it was.
  EXPECT_EQ(dir.Read("BBS/DOORS/SXDOOR.1"), RecordBytes());
}

// What a case sends: packets with a pause after each, so that each reaches
// the door on its own (the door polls its line every few milliseconds).
struct Packet {
  std::string bytes;
  int pauseMs = 30;
};
// Longer than the door's wait for the rest of a caller's ESC sequence.
constexpr int PastSequenceWaitMs = 1500;
// How long a case that must not end the pause is watched for doing so.
constexpr int WatchMs = 150;
struct SequenceCase {
  const char* name;
  std::vector<Packet> packets;
  bool resumes;     // the case's own bytes end the pause
  bool telnetOnly;  // on a raw line these bytes are data
};

// Spaces and CRs hidden inside commands: were any of them delivered as
// data, the pause would end early.
const std::vector<SequenceCase> SequenceCases = {
    {"ESC alone, then Space after the sequence wait", {{"\x1B", PastSequenceWaitMs}, {" "}}, true, false},
    {"ESC [ then nothing, then Space", {{"\x1B[", PastSequenceWaitMs}, {" "}}, true, false},
    {"ESC and garbage: two bytes eaten, then Space", {{"\x1BQz "}}, true, false},
    {"ESC at the end of a packet, [A in the next", {{"x\x1B"}, {"[A"}}, false, false},
    {"ESC [ in one packet, the final byte in the next, then Space", {{"\x1B["}, {"C "}}, true, false},
    {"ESC eats the two Spaces that follow it", {{"\x1B  "}}, false, false},
    {"IAC alone at the end of a packet", {{"x\xFF"}, {"\xFB "}}, false, true},
    {"IAC WILL split before its option", {{"\xFF\xFB"}, {"\r"}}, false, true},
    {"IAC SB without SE for a while", {{"\xFF\xFA\x18 \r "}, {" \r", 300}, {"  \xFF\xF0"}}, false, true},
    {"IAC SB with an escaped IAC split inside it", {{"\xFF\xFA\x18\xFF"}, {"\xFF \xFF"}, {"\xF0"}}, false, true},
    {"IAC IAC data split across packets", {{"\xFF"}, {"\xFF"}}, false, true},
    {"IAC DO and IAC DONT one byte a packet", {{"\xFF"}, {"\xFD"}, {" "}, {"\xFF"}, {"\xFE"}, {"\r"}}, false, true},
    {"IAC and an unknown command byte", {{"\xFF"}, {" "}}, false, true},
    {"CR NUL is Enter alone", {{"\r"}, {std::string(1, '\0')}}, true, true},
};

TEST_P(HostileLineRealTime, BrokenSequencesAndSplitTelnetCommandsAreNeverData) {
  const bool telnet = GetParam();
  NewCaller();
  std::vector<const SequenceCase*> cases;
  for (const SequenceCase& c : SequenceCases) {
    if (telnet || !c.telnetOnly) cases.push_back(&c);
  }
  const int pages = static_cast<int>(cases.size()) + 1;
  StartBulletin(PagedText(pages), telnet);
  ASSERT_TRUE(caller().WaitFor(Prompt));
  int page = 1;
  for (const SequenceCase* c : cases) {
    SCOPED_TRACE(c->name);
    const std::size_t mark = caller().Got().find(PageMark(page));
    for (const Packet& p : c->packets) {
      ASSERT_TRUE(caller().Send(p.bytes));
      std::this_thread::sleep_for(std::chrono::milliseconds(p.pauseMs));
    }
    // A case that ends the pause is done as soon as the next page shows;
    // one that must not is watched for a while.
    const bool resumed = caller().WaitFor(PageMark(page + 1), mark, c->resumes ? 5000 : WatchMs);
    EXPECT_EQ(resumed, c->resumes) << Visible(caller().Got().substr(mark));
    // The door carries on: the next real key is acted on.
    if (!resumed) {
      ASSERT_TRUE(caller().Send(" "));
    }
    ++page;
    ASSERT_TRUE(caller().WaitFor(PageMark(page), mark));
    ASSERT_TRUE(caller().WaitFor(Prompt, caller().Got().find(PageMark(page))));
  }
  ASSERT_EQ(page, pages);
  ASSERT_TRUE(caller().Send(" "));
  ExpectEndsWithZero();
  EXPECT_FALSE(Written().CarrierLost());
}

// Hanging up at the pause, or half way through something that the door
// must wait for the rest of.
TEST_F(HostileCallerRealTime, HangingUpAtAPauseEndsTheSessionWithCarrierLost) {
  const struct {
    const char* name;
    std::string last;
    bool telnet;
  } cases[] = {
      {"at the prompt", "", false},
      {"at the prompt, telnet", "", true},
      {"inside an ESC sequence", "\x1B[", false},
      {"inside an ESC sequence, telnet", "\x1B", true},
      {"after IAC", "\xFF", true},
      {"inside IAC SB", "\xFF\xFA\x18\x01", true},
      {"after a flood", std::string(256 << 10, 'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewCaller();
    StartBulletin(PagedText(2), c.telnet);
    ASSERT_TRUE(caller().WaitFor(Prompt));
    if (!c.last.empty()) caller().Flood(c.last, 0);
    caller().HangUp();
    ExpectEndsWithZero();
    const session::DoorRecord written = Written();
    EXPECT_TRUE(written.CarrierLost());
    EXPECT_GT(written.TimeLeft(), 1800 - 30);
  }
}

// A long text with no pause until its end, a caller that reads a little,
// slowly, and hangs up while the door still has most of it to send. The
// caller's side holds little and it reads in short spells with pauses
// between, so the line holds the door back: however fast the door, it
// cannot have sent the text by then.
TEST_P(HostileLineRealTime, HangingUpWhileALongTextGoesOutEndsTheSession) {
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) text += "line " + std::to_string(i) + " of a long bulletin\r\n";
  const bool telnet = GetParam();
  NewCaller();
  StartBulletin(text, telnet);
  ASSERT_TRUE(caller().LimitReceiveBuffer(16 << 10));
  ASSERT_TRUE(caller().WaitFor("line 1 "));
  for (int i = 0; i < 5; ++i) {
    caller().Drain(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(caller().Got().find(Prompt), std::string::npos) << "the whole text went out";
  caller().HangUp();
  ExpectEndsWithZero();
  EXPECT_TRUE(Written().CarrierLost());
}

// A caller who never reads while a long text goes out, with a few seconds
// of time left. The board hands the door its caller as a descriptor whose
// send buffer holds a few kilobytes, so the line soon takes nothing. The
// door waits for it at most until the caller's time is up, and ends there,
// the rest of the text never sent; the end of the session waits at most
// once more for the output to drain.
TEST_F(HostileCallerRealTime, ACallerWhoNeverReadsDoesNotKeepTheDoorPastItsTime) {
  std::string text;
  for (int i = 0; text.size() < (256u << 10); ++i) text += "line " + std::to_string(i) + " of a long bulletin\r\n";
  dir.Write("BULLETIN.TXT", text);
  record.SetTimeLeft(3);
  WriteNode();
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  fcntl(pair[0], F_SETFD, FD_CLOEXEC);
  const int small = 4096;
  ASSERT_EQ(setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  testsupport::ProgramRun run;
  run.program = "bulletin";
  run.args = {"1", "C:\\BULLETIN.TXT"};
  run.cwd = dir.path();
  run.env = Env(false);
  testsupport::SetVariable(run.env, "TACKON_COM1", "fd:" + std::to_string(pair[1]));
  run.stderrFile = dir / "stderr";
  const auto start = std::chrono::steady_clock::now();
  running = testsupport::StartProgram(run);
  close(pair[1]);
  ExpectEndsWithZero();
  const auto took = std::chrono::steady_clock::now() - start;
  // The time left and at most one drain wait of 100 ticks (5.5 s); one
  // wait per byte would take hours.
  EXPECT_LT(took, std::chrono::milliseconds(3000 + 5500 + 1000));
  const session::DoorRecord written = Written();
  EXPECT_LE(written.TimeLeft(), 0) << "ended by the time limit";
  EXPECT_FALSE(written.CarrierLost());
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = recv(pair[0], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  close(pair[0]);
  EXPECT_NE(got.find("line 0 of a long bulletin"), std::string::npos);
  EXPECT_LT(got.size(), text.size() / 4) << "most of the text was dropped, not sent";
  // The sysop hears how much the caller missed.
  const std::string said = dir.Read("stderr");
  std::smatch note;
  ASSERT_TRUE(std::regex_match(said, note,
                               std::regex("bulletin: COM1: ([0-9]+) bytes for the caller were dropped: the line took "
                                          "nothing while the output buffer was full\n")))
      << said;
  const std::size_t dropped = std::stoul(note[1]);
  EXPECT_GE(dropped, 1u);
  EXPECT_LE(dropped, text.size() - got.size());
}

// A caller whose window is shut (the connection stays up, nothing is read)
// and a text far larger than any buffer on the way: the door is served its
// time and no more. It ends at the time limit plus at most one drain of
// the output buffer (100 ticks, 5.5 s), whatever the text's size: the stuck
// line is found once, and every byte after it is dropped without a wait.
TEST_F(HostileCallerRealTime, ACallerWhoseWindowIsShutIsServedItsTimeAndNoMore) {
  std::string text;
  text.reserve(std::size_t{12} << 20);
  for (int i = 0; text.size() < (std::size_t{12} << 20); ++i) {
    text += "line " + std::to_string(i) + " of a very long bulletin\r\n";
  }
  record.SetTimeLeft(10);
  const auto start = std::chrono::steady_clock::now();
  StartBulletin(text, false);
  // Answered, never read: the kernel's buffers fill and stay full.
  ProgramResult result;
  EXPECT_TRUE(testsupport::WaitProgramWithin(running, 60000, result)) << "still running: killed";
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.exitCode, 0) << result.out;
  const double seconds = std::chrono::duration<double>(took).count();
  RecordProperty("seconds", std::to_string(seconds));
  std::printf("a shut window, 12 MiB of text, 10 s left: ended after %.2f s\n", seconds);
  EXPECT_LT(took, std::chrono::milliseconds(10000 + 5500 + 1000));
  EXPECT_LE(Written().TimeLeft(), 0) << "ended by the time limit";
  caller().HangUp();
}

TEST_F(HostileCallerRealTime, TackonWithACallerWhoHangsUpOrNeverReadsStillMerges) {
  for (const bool readsNothing : {false, true}) {
    SCOPED_TRACE(readsNothing ? "caller never reads" : "caller hangs up at once");
    NewCaller();
    dir.Write("UP/PACK.TXT", "old text\r\n");
    StartTackon(false);
    if (!readsNothing) caller().HangUp();
    ExpectEndsWithZero();
    ExpectMerged();
    EXPECT_EQ(dir.Read("BBS/DOORS/SXDOOR.1"), RecordBytes());
  }
}

// What the caller sees from a mark on as data, telnet answers taken out.
std::string DataFrom(const std::string& got, std::size_t mark, bool telnet) {
  std::string tail = got.substr(std::min(mark, got.size()));
  if (!telnet) return tail;
  platform::TelnetDecoder decoder;
  std::vector<uint8_t> data;
  std::vector<uint8_t> replies;
  decoder.Feed(reinterpret_cast<const uint8_t*>(tail.data()), tail.size(), data, replies);
  return std::string(data.begin(), data.end());
}

// The sysop has pressed F1 on the local keyboard (a tmux pane); the door
// echoes what the caller types, so the echo shows exactly what of the
// caller's bytes was delivered as data. Then the caller hangs up mid-chat.
TEST_P(HostileLineRealTime, InAChatOnlyDataIsEchoedAndHangingUpEndsTheSession) {
  if (!testsupport::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  struct EchoCase {
    const char* name;
    std::vector<std::string> packets;
    std::string echo;
    bool telnetOnly;
  };
  const std::vector<EchoCase> echoCases = {
      {"ESC and two bytes of garbage", {"\x1BQzab"}, "ab", false},
      {"ESC at the end of a packet, [A in the next", {"c\x1B", "[Ad"}, "cd", false},
      {"IAC at the end of a packet",
       {"e\xFF",
        "\xFB\x18"
        "f"},
       "ef",
       true},
      {"IAC SB held open over packets", {"g\xFF\xFA\x18xyz", "more", "\xFF\xF0h"}, "gh", true},
      {"IAC IAC split", {"i\xFF", "\xFFj"}, "i\xFFj", true},
  };
  const bool telnet = GetParam();
  NewCaller();
  dir.Write("BULLETIN.TXT", PagedText(2));
  WriteNode();
  const std::string d = dir.path().string();
  dir.Write("run.sh", "cd " + d + " && TACKON_DISPLAY=terminal TACKON_COM1=" + caller().Spec() +
                          (telnet ? ",telnet" : "") + " TACKON_DRIVE_C=" + d + " SYSTEM='C:\\BBS' sh -c 'echo $$ > " +
                          d + "/pid; exec " + std::string(TACKON_BIN_DIR) +
                          "/bulletin 1 C:\\\\BULLETIN.TXT'\necho $? > " + d + "/status\necho AFTER\nsleep 60\n");
  std::remove((d + "/status").c_str());
  testsupport::TmuxPane pane("sh " + d + "/run.sh");
  ASSERT_TRUE(caller().Answer(10000)) << "the door never dialled";
  ASSERT_TRUE(caller().WaitFor(Prompt));
  ASSERT_TRUE(pane.WaitFor("Space to Resume"));
  pane.Tmux("send-keys F1");
  ASSERT_TRUE(caller().WaitFor("This is Sysop, How can I help you?"));
  ASSERT_TRUE(caller().Send("!"));
  ASSERT_TRUE(caller().WaitFor("!", caller().Got().find("help you?")));
  for (const EchoCase& c : echoCases) {
    if (c.telnetOnly && !telnet) continue;
    SCOPED_TRACE(c.name);
    const std::size_t mark = caller().Got().size();
    for (const std::string& packet : c.packets) {
      ASSERT_TRUE(caller().Send(packet));
      std::this_thread::sleep_for(std::chrono::milliseconds(Packet{}.pauseMs));
    }
    // The echo as soon as it is whole, then a while more for anything
    // that should not have been echoed.
    for (int waited = 0; waited < 5000 && DataFrom(caller().Got(), mark, telnet).size() < c.echo.size(); waited += 20) {
      caller().Drain(20);
    }
    caller().Drain(WatchMs);
    EXPECT_EQ(DataFrom(caller().Got(), mark, telnet), c.echo) << Visible(caller().Got().substr(mark));
  }
  caller().HangUp();
  const bool ended = pane.WaitFor("AFTER", EndWithinMs / 1000);
  if (!ended) {
    const pid_t pid = static_cast<pid_t>(std::strtol(dir.Read("pid").c_str(), nullptr, 10));
    if (pid > 0) kill(pid, SIGKILL);
  }
  ASSERT_TRUE(ended) << "still running: killed";
  EXPECT_EQ(dir.Read("status"), "0\n");
  const session::DoorRecord written = Written();
  EXPECT_TRUE(written.CarrierLost());
  EXPECT_TRUE(written.Chatted());
}

}  // namespace
