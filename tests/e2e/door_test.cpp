// The real tackon binary attached to a node as a BBS runs it: every way the
// door's start-up refuses to run, byte for byte on the local console, the
// node-number and SYSTEM rules, and the caller's side of a run over TCP
// (the banner in ANSI colour or plain, the capture file, a local node that
// opens no line, a listening line that waits for its caller), with the
// node's door record left exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/dos/cp437.h"
#include "session/records.h"
#include "tests/support/node_on_disk.h"
#include "tests/support/program.h"
#include "tests/support/tcp_caller.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ProgramResult;
using testsupport::ProgramRun;

const std::string FatalTitle = "KeLPiE Tack-On By ZeNuBi/KeLPiE" + std::string(44, ' ');
const std::string StartBanner =
    "              @X05--@X0D*@X05-- @X07KeLPiE Tack-On V1.0 By ZeNuBi/KeLPiE @X05--@X0D*@X05-- @X07  ";

// What the local console shows of code page 437 text in the text display
// mode: UTF-8, with the PC line end as the host's.
std::string OnConsole(const std::string& cp437) {
  std::string out;
  for (std::size_t i = 0; i < cp437.size(); ++i) {
    if (cp437[i] == '\r' && i + 1 < cp437.size() && cp437[i + 1] == '\n') continue;
    out += platform::Cp437TextToUtf8(cp437.substr(i, 1));
  }
  return out;
}

std::string FatalScreen(const std::string& message) {
  return OnConsole(FatalTitle + "\r\n" + std::string(32, ' ') + "\r\n" + message + "\r\n");
}

// Everything the door sends the caller until it hangs up (bounded in time).
std::string ReceiveUntilHangUp(testsupport::TcpCaller& caller) {
  caller.WaitForHangUp(20);
  return caller.Got();
}

class DoorStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The programs inherit the rest of the test's environment; none of
    // these may come from the shell that runs the tests.
    for (const char* name : {"SYSTEM", "TACKON_SCREEN_DUMP", "TACKON_ROWS", "TACKON_VIDEO"}) unsetenv(name);
    node = testsupport::NodeOnDisk(dir, "7");
    record.SetLocation("Amsterdam");
    record.SetCps(2400);
    record.SetConference(1);
    record.SetGraphics("ANS");
    record.SetStatusBarOn(true);
    record.SetBaud(2400);
    record.SetTimeLeft(600);
    // Bytes the door never interprets, to show they survive.
    record.bytes[300] = 0xA5;
    record.bytes[1400] = 0x5A;
    node.WriteConferences("CONFERENCE     1   Main_Board\r\n");
    node.WriteAddFile("By @UPLOADER    @\r\n");
    node.WriteText("old text\r\n");
  }

  void WriteNode() { node.Write(); }
  std::string DoorFile() const { return node.DoorFile(); }
  std::string RecordBytes() const { return node.RecordBytes(); }

  ProgramRun Run(std::vector<std::string> args = {"7", "PACK.TXT", "C:\\BBS\\BBS.ADD"}) {
    return node.Run("tackon", std::move(args));
  }
  // The run with its COM1 dialling the caller's terminal program.
  ProgramRun Dialling(const testsupport::TcpCaller& caller,
                      std::vector<std::string> args = {"7", "PACK.TXT", "C:\\BBS\\BBS.ADD"}) {
    EXPECT_TRUE(caller.Listening()) << "no loopback listener";
    ProgramRun run = Run(std::move(args));
    SetEnv(run, "TACKON_COM1", caller.Spec());
    return run;
  }
  struct Call {
    bool answered = false;
    std::string got;  // what reached the caller up to the hang-up
    ProgramResult result;
  };
  // One run of the door dialling a caller who listens to the end.
  Call CallThrough(std::vector<std::string> args = {"7", "PACK.TXT", "C:\\BBS\\BBS.ADD"}) {
    testsupport::TcpCaller caller;
    testsupport::RunningProgram running = testsupport::StartProgram(Dialling(caller, std::move(args)));
    Call call;
    call.answered = caller.Answer(10000);
    if (call.answered) call.got = ReceiveUntilHangUp(caller);
    call.result = testsupport::WaitProgram(running);
    return call;
  }
  static void SetEnv(ProgramRun& run, const std::string& name, const std::string& value) {
    testsupport::SetVariable(run.env, name, value);
  }

  testsupport::TempDir dir;
  testsupport::NodeOnDisk node{dir, "7"};
  session::NodeConfig& config = node.config;
  session::DoorRecord& record = node.record;
};

TEST_F(DoorStart, FatalStartUpConditionsShowTheFramedScreenAndEndWithZero) {
  struct Case {
    const char* trace;
    std::vector<std::string> args;
    std::function<void(ProgramRun&)> arrange;
    std::string message;
  } cases[] = {
      {"no argument", {}, [](ProgramRun&) {}, "Usage: TACKON <Node>           "},
      {"node 0", {"0", "PACK.TXT", "C:\\BBS\\BBS.ADD"}, [](ProgramRun&) {}, "\xFE Invalid Node Number!"},
      {"node 256", {"256", "PACK.TXT", "C:\\BBS\\BBS.ADD"}, [](ProgramRun&) {}, "\xFE Invalid Node Number!"},
      {"node 7x", {"7x", "PACK.TXT", "C:\\BBS\\BBS.ADD"}, [](ProgramRun&) {}, "\xFE Invalid Node Number!"},
      {"node -3", {"-3", "PACK.TXT", "C:\\BBS\\BBS.ADD"}, [](ProgramRun&) {}, "\xFE Invalid Node Number!"},
      {"empty node word", {"", "PACK.TXT"}, [](ProgramRun&) {}, "\xFE Invalid Node Number!"},
      {"node with trailing blank", {"7 ", "PACK.TXT"}, [](ProgramRun&) {}, "\xFE Invalid Node Number!"},
      {"SYSTEM not set",
       {"7", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       [](ProgramRun& run) { testsupport::UnsetVariable(run.env, "SYSTEM"); },
       "\xFE You Must have enviroment SYSTEM set to point to your bbs path!\r\n\xFE Example: SET SYSTEM=C:\\BBS\\"},
      {"SYSTEM empty",
       {"7", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       [](ProgramRun& run) { SetEnv(run, "SYSTEM", ""); },
       "\xFE You Must have enviroment SYSTEM set to point to your bbs path!\r\n\xFE Example: SET SYSTEM=C:\\BBS\\"},
      {"CONFIG missing",
       {"7", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       [this](ProgramRun&) { std::filesystem::remove(dir / "BBS" / "CONFIG.7"); },
       "\xFE File Not Found: C:\\BBS\\CONFIG.7"},
      {"SXDOOR missing, door directory upper-cased",
       {"7", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       [this](ProgramRun&) {
         std::filesystem::remove(dir / "BBS" / "DOORS" / "SXDOOR.7");
         config.SetDoorDir("c:\\bbs\\doors");
         WriteNode();
         std::filesystem::remove(dir / "BBS" / "DOORS" / "SXDOOR.7");
       },
       "\xFE File Not Found: C:\\BBS\\DOORS\\SXDOOR.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    config = session::NodeConfig{};
    SetUp();
    WriteNode();
    ProgramRun run = Run(c.args);
    SetEnv(run, "TACKON_SCREEN_DUMP", (dir / "screen").string());
    c.arrange(run);
    const ProgramResult r = testsupport::RunProgram(run);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, FatalScreen(c.message));
    // On the local screen the message stands alone at the top.
    std::string screen = "KeLPiE Tack-On By ZeNuBi/KeLPiE\n\n";
    const std::string shown = OnConsole(c.message) + "\n";
    for (std::size_t start = 0, end; (end = shown.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string row = shown.substr(start, end - start);
      screen += row.substr(0, row.find_last_not_of(' ') + 1) + "\n";  // the dump drops trailing blanks
    }
    while (std::count(screen.begin(), screen.end(), '\n') < 25) screen += "\n";
    EXPECT_EQ(dir.Read("screen"), screen);
    EXPECT_EQ(dir.Read("UP/PACK.TXT"), "old text\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "UP" / "TACKON.TMP"));
  }
}

TEST_F(DoorStart, NodeWordIsReadAsANumberForTheDoorsOwnFiles) {
  // With no node files at all, the message names the file the door looked
  // for, which shows the node number it read.
  const struct {
    const char* word;
    const char* file;
  } cases[] = {{"7", "CONFIG.7"},   {"  7", "CONFIG.7"}, {"$0A", "CONFIG.10"},  {"$ff", "CONFIG.255"},
               {"007", "CONFIG.7"}, {"+7", "CONFIG.7"},  {"255", "CONFIG.255"}, {"1", "CONFIG.1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const ProgramResult r = testsupport::RunProgram(Run({c.word, "PACK.TXT", "C:\\BBS\\BBS.ADD"}));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, FatalScreen(std::string("\xFE File Not Found: C:\\BBS\\") + c.file));
  }
}

TEST_F(DoorStart, SystemWithOrWithoutBackslashAndInLowerCaseNamesTheSamePath) {
  for (const char* system : {"C:\\BBS", "C:\\BBS\\", "c:\\bbs", "c:\\bbs\\"}) {
    SCOPED_TRACE(system);
    ProgramRun run = Run();
    SetEnv(run, "SYSTEM", system);
    const ProgramResult r = testsupport::RunProgram(run);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, FatalScreen("\xFE File Not Found: C:\\BBS\\CONFIG.7"));
  }
  // And with the file there, each of them finds it and the run completes.
  WriteNode();
  for (const char* system : {"C:\\BBS", "C:\\BBS\\", "c:\\bbs"}) {
    SCOPED_TRACE(system);
    dir.Write("UP/PACK.TXT", "old text\r\n");
    ProgramRun run = Run();
    SetEnv(run, "SYSTEM", system);
    const ProgramResult r = testsupport::RunProgram(run);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(dir.Read("UP/PACK.TXT"), "old text\r\n");
  }
}

TEST_F(DoorStart, MainLogicReadsTheNodeFilesAsTyped) {
  // The door reads CONFIG.1 and SXDOOR.1 for the word 01; the main logic
  // then reads CONFIG.01, which is missing here.
  node.WriteAs("1");
  const ProgramResult r = testsupport::RunProgram(Run({"01", "PACK.TXT", "C:\\BBS\\BBS.ADD"}));
  EXPECT_EQ(r.exitCode, 2) << r.out;
  EXPECT_NE(r.out.find("Runtime error 2:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CONFIG.01"), std::string::npos) << r.out;
  EXPECT_EQ(dir.Read("UP/PACK.TXT"), "old text\r\n");
}

TEST_F(DoorStart, FailedNodeAndCaptureFileOperationsEndWithTheDosError) {
  struct Case {
    const char* trace;
    std::function<void()> arrange;
    int code;
  } cases[] = {
      {"CONFIG shorter than a record", [this] { dir.Write("BBS/CONFIG.7", std::string(9999, '\0')); }, 100},
      {"SXDOOR shorter than a record", [this] { dir.Write("BBS/DOORS/SXDOOR.7", std::string(1452, 'x')); }, 100},
      {"CONFIG read-only", [this] { chmod((dir / "BBS" / "CONFIG.7").c_str(), 0444); }, 5},
      {"SXDOOR read-only", [this] { chmod((dir / "BBS" / "DOORS" / "SXDOOR.7").c_str(), 0444); }, 5},
      {"capture directory missing",
       [this] {
         record.SetCaptureOn(true);
         config.SetCaptureDir("C:\\BBS\\NOCAP");
         WriteNode();
       },
       3},
      {"capture file read-only",
       [this] {
         record.SetCaptureOn(true);
         WriteNode();
         dir.Write("BBS/CAP/SXCAP7.CAP", "old");
         chmod((dir / "BBS" / "CAP" / "SXCAP7.CAP").c_str(), 0444);
       },
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    config = session::NodeConfig{};
    record = session::DoorRecord{};
    std::filesystem::remove_all(dir / "BBS");
    SetUp();
    WriteNode();
    c.arrange();
    const ProgramResult r = testsupport::RunProgram(Run());
    EXPECT_EQ(r.exitCode, c.code) << r.out;
    EXPECT_EQ(r.out.rfind("Runtime error " + std::to_string(c.code) + ":", 0), 0u) << r.out;
    EXPECT_EQ(dir.Read("UP/PACK.TXT"), "old text\r\n");
  }
}

TEST_F(DoorStart, PortThatCannotBeOpenedEndsWithOneLineAndZero) {
  struct Case {
    const char* trace;
    uint8_t comPort;
    const char* line;
  } cases[] = {
      {"no UART at COM1", 1, "none"},
      {"ComPort 0", 0, "null"},
      {"ComPort 9", 9, "null"},
      {"ComPort 255", 255, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    config.SetComPort(c.comPort);
    WriteNode();
    ProgramRun run = Run();
    SetEnv(run, "TACKON_COM1", c.line);
    const ProgramResult r = testsupport::RunProgram(run);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, OnConsole("\xFE Failed to open port: 8906\r\n"));
    EXPECT_EQ(dir.Read("UP/PACK.TXT"), "old text\r\n");
    EXPECT_EQ(DoorFile(), RecordBytes());
  }
}

TEST_F(DoorStart, SpeedTheDriverRefusesLetsTheRunGoOn) {
  for (int32_t baud : {0, 50, 230400}) {
    SCOPED_TRACE(baud);
    record.SetBaud(baud);
    WriteNode();
    dir.Write("UP/PACK.TXT", "old text\r\n");
    const ProgramResult r = testsupport::RunProgram(Run());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(dir.Read("UP/PACK.TXT"), "old text\r\n");
    EXPECT_EQ(DoorFile(), RecordBytes());
  }
}

// ---- the caller's side --------------------------------------------------------

// The banner as a caller with ANSI colour receives it: every character of
// door text on its own, the colour codes as the sequences of the colour
// tables (a background only when it changes; codes A-F forget the
// background, so the next code sends it again).
const std::string AnsiBanner = std::string(14, ' ') + "\x1B[0m\x1B[35m--\x1B[1;35m*\x1B[0m\x1B[35m-- \x1B[37m" +
                               "KeLPiE Tack-On V1.0 By ZeNuBi/KeLPiE " +
                               "\x1B[35m--\x1B[1;35m*\x1B[0m\x1B[35m-- \x1B[37m  ";
const std::string PlainBanner = std::string(14, ' ') + "--*-- KeLPiE Tack-On V1.0 By ZeNuBi/KeLPiE --*--   ";

TEST_F(DoorStart, RemoteCallerReceivesTheBannerInItsTerminalMode) {
  const struct {
    const char* graphics;
    std::string banner;
  } cases[] = {{"ANS", AnsiBanner}, {"ASC", PlainBanner}, {"ans", PlainBanner}, {"", PlainBanner}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.graphics);
    record.SetGraphics(c.graphics);
    WriteNode();
    dir.Write("UP/PACK.TXT", "old text\r\n");
    const Call call = CallThrough();
    ASSERT_TRUE(call.answered);
    const std::string& got = call.got;
    const ProgramResult& r = call.result;
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(got, " \r\n \r\n" + c.banner + "\r\n \r\n");
    EXPECT_NE(dir.Read("UP/PACK.TXT"), "old text\r\n");
    EXPECT_EQ(DoorFile(), RecordBytes());
  }
}

TEST_F(DoorStart, CaptureFileHoldsWhatWasSentAfterItsOldContent) {
  record.SetCaptureOn(true);
  for (bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "appended" : "created");
    WriteNode();
    if (existed) {
      dir.Write("BBS/CAP/SXCAP7.CAP", "earlier session\r\n");
    } else {
      std::filesystem::remove(dir / "BBS" / "CAP" / "SXCAP7.CAP");
    }
    const Call call = CallThrough();
    ASSERT_TRUE(call.answered);
    const std::string& got = call.got;
    const ProgramResult& r = call.result;
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(got, " \r\n \r\n" + AnsiBanner + "\r\n \r\n");
    EXPECT_EQ(dir.Read("BBS/CAP/SXCAP7.CAP"), (existed ? "earlier session\r\n" : "") + got);
    EXPECT_EQ(DoorFile(), RecordBytes());
  }
}

TEST_F(DoorStart, LocalNodeOpensNoConnection) {
  record.SetLocalMode(true);
  record.SetCaptureOn(true);
  WriteNode();
  testsupport::TcpCaller caller;
  ProgramRun run = Dialling(caller);
  const ProgramResult r = testsupport::RunProgram(run);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_FALSE(caller.Answer(200));
  // The capture file still gets everything a caller would have received.
  EXPECT_EQ(dir.Read("BBS/CAP/SXCAP7.CAP"), " \r\n \r\n" + AnsiBanner + "\r\n \r\n");
  EXPECT_EQ(DoorFile(), RecordBytes());
}

TEST_F(DoorStart, UsageScreenAfterTheDoorStartedSendsTheCallerNothing) {
  WriteNode();
  const Call call = CallThrough({"7", "PACK.TXT"});
  ASSERT_TRUE(call.answered);
  EXPECT_EQ(call.got, "");
  const ProgramResult& r = call.result;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Usage: TACKON <Node> <Textfile> <Add-File>"), std::string::npos) << r.out;
  EXPECT_EQ(DoorFile(), RecordBytes());
}

TEST_F(DoorStart, FailureAfterTheBannerLeavesTheBannerSent) {
  WriteNode();
  const Call call = CallThrough({"7", "NONE.TXT", "C:\\BBS\\BBS.ADD"});
  ASSERT_TRUE(call.answered);
  EXPECT_EQ(call.got, " \r\n \r\n" + AnsiBanner + "\r\n \r\n");
  const ProgramResult& r = call.result;
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(DoorFile(), RecordBytes());
}

TEST_F(DoorStart, CallerHandedOverAsADescriptorGetsTheBanner) {
  WriteNode();
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // The board keeps its end; the door inherits the caller's.
  fcntl(pair[0], F_SETFD, FD_CLOEXEC);
  ProgramRun run = Run();
  SetEnv(run, "TACKON_COM1", "fd:" + std::to_string(pair[1]));
  testsupport::RunningProgram running = testsupport::StartProgram(run);
  close(pair[1]);
  const std::string got = testsupport::ReadToEnd(pair[0]);
  close(pair[0]);
  const ProgramResult r = testsupport::WaitProgram(running);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(got, " \r\n \r\n" + AnsiBanner + "\r\n \r\n");
  // The local console's text went elsewhere: stdout was not the caller's.
  EXPECT_EQ(r.out, " \n \n \n");
}

TEST_F(DoorStart, CallerOnStdioGetsOnlyTheCallersBytes) {
  record.SetGraphics("ASC");
  for (const bool usage : {false, true}) {
    SCOPED_TRACE(usage ? "usage screen" : "full run");
    WriteNode();
    dir.Write("UP/PACK.TXT", "old text\r\n");
    // The caller's input stays open while the door runs, as a connected
    // caller's does.
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    fcntl(input[1], F_SETFD, FD_CLOEXEC);
    ProgramRun run = Run();
    SetEnv(run, "TACKON_COM1", "stdio");
    run.args = {"-c", "exec \"$0\" \"$@\" <&" + std::to_string(input[0]), testsupport::ProgramPath("tackon").string(),
                "7", "PACK.TXT"};
    if (!usage) run.args.emplace_back("C:\\BBS\\BBS.ADD");
    run.program = "/bin/sh";
    testsupport::RunningProgram running = testsupport::StartProgram(run);
    close(input[0]);
    const ProgramResult r = testsupport::WaitProgram(running);
    close(input[1]);
    EXPECT_EQ(r.exitCode, 0);
    // Neither the usage screen nor the console's copy of the banner mixes
    // into the caller's stream.
    EXPECT_EQ(r.out, usage ? "" : " \r\n \r\n" + PlainBanner + "\r\n \r\n");
  }
}

// ---- a listening line ---------------------------------------------------------

using SteadyClock = std::chrono::steady_clock;

// True once someone listens on the port (it can no longer be bound), seen
// without calling it: a call would end the door's wait.
bool Listened(int port, int timeoutMs) {
  const auto until = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  while (SteadyClock::now() < until) {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = testsupport::LoopbackAddress(port);
    const bool taken = bind(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 && errno == EADDRINUSE;
    close(probe);
    if (taken) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class DoorStartRealTime : public DoorStart {
 protected:
  struct ListeningDoor {
    int port = 0;
    ProgramRun run;
    testsupport::RunningProgram running;
  };
  // The node written, and the door's run with COM1 listening on a free
  // loopback port, waiting so many seconds for its caller.
  void ListeningRun(int waitSeconds, ListeningDoor& door) {
    WriteNode();
    door.port = testsupport::FreeLoopbackPort();
    ASSERT_NE(door.port, 0);
    door.run = Run();
    SetEnv(door.run, "TACKON_COM1",
           "listen:127.0.0.1:" + std::to_string(door.port) + ",wait=" + std::to_string(waitSeconds));
  }
  // That door started, once it is seen listening. One that never listens
  // is killed, so that it does not outlive the test.
  void StartListening(int waitSeconds, ListeningDoor& door) {
    ASSERT_NO_FATAL_FAILURE(ListeningRun(waitSeconds, door));
    door.running = testsupport::StartProgram(door.run);
    const bool listened = Listened(door.port, 10000);
    if (!listened) {
      ProgramResult killed;
      testsupport::WaitProgramWithin(door.running, 0, killed);
    }
    ASSERT_TRUE(listened) << "the door never listened";
  }
};

TEST_F(DoorStartRealTime, ListeningLineWaitsForItsCallerWhoGetsTheBanner) {
  ListeningDoor door;
  ASSERT_NO_FATAL_FAILURE(StartListening(10, door));
  // The caller comes a second after the door started listening.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  testsupport::TcpCaller caller;
  ASSERT_TRUE(caller.Dial(door.port, 0));
  const std::string got = ReceiveUntilHangUp(caller);
  const ProgramResult r = testsupport::WaitProgram(door.running);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(got, " \r\n \r\n" + AnsiBanner + "\r\n \r\n");
  EXPECT_NE(dir.Read("UP/PACK.TXT"), "old text\r\n");
  EXPECT_EQ(DoorFile(), RecordBytes());
}

TEST_F(DoorStartRealTime, NobodyCallingTheRunGoesOnWhenTheWaitIsOver) {
  ListeningDoor door;
  ASSERT_NO_FATAL_FAILURE(ListeningRun(1, door));
  const auto start = SteadyClock::now();
  const ProgramResult r = testsupport::RunProgram(door.run);
  EXPECT_GE(SteadyClock::now() - start, std::chrono::seconds(1)) << "the door did not wait";
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(dir.Read("UP/PACK.TXT"), "old text\r\n") << "the merge is done all the same";
  EXPECT_EQ(DoorFile(), RecordBytes());
}

TEST_F(DoorStartRealTime, CtrlCOrSigtermDuringTheWaitEndTheRunAtOnce) {
  for (const int signo : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signo);
    ListeningDoor door;
    ASSERT_NO_FATAL_FAILURE(StartListening(60, door));
    ASSERT_EQ(kill(door.running.pid, signo), 0);
    ProgramResult r;
    ASSERT_TRUE(testsupport::WaitProgramWithin(door.running, 5000, r)) << "still waiting: killed";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 128 + signo);
    EXPECT_EQ(dir.Read("UP/PACK.TXT"), "old text\r\n");
    EXPECT_EQ(DoorFile(), RecordBytes());
    EXPECT_FALSE(std::filesystem::exists(dir / "UP" / "TACKON.TMP"));
    testsupport::TcpCaller late;
    EXPECT_FALSE(late.Dial(door.port, 0)) << "the port went with the program";
  }
}

}  // namespace
