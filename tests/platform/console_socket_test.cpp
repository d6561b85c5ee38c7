// The local console's socket: its protocol on any byte stream, where a run
// publishes it and where not, who may attach, and what an attached console
// sees, types and cannot do to the run.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/console.h"
#include "platform/dos/diagnostics.h"
#include "platform/host/console_protocol.h"
#include "platform/host/console_socket.h"
#include "platform/host/key_decoder.h"
#include "platform/pc/video.h"
#include "platform/pc/wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace {

namespace fs = std::filesystem;
using platform::ConsoleKind;
using platform::ConsoleMessage;
using platform::ConsoleReader;

// ---- the protocol ----------------------------------------------------------------

platform::ConsoleFrame SampleFrame(int rows) {
  platform::ConsoleFrame frame;
  frame.rows = rows;
  // The four cursor values all differ, so two fields exchanged on the way would make the
  // comparison fail.
  frame.cursorRow = 3;
  frame.cursorColumn = 79;
  frame.cursorStart = 0x20;
  frame.cursorEnd = 7;
  // Two bytes a cell, 4,000 for 25 rows. Steps of 7, cut to a byte, pass through all 256 values
  // before they repeat, so cells that are shifted or swapped do not compare equal.
  for (int i = 0; i < rows * platform::ScreenColumns * 2; ++i) frame.cells.push_back(static_cast<uint8_t>(i * 7));
  return frame;
}

// Drains the messages that are complete so far. It stops in the same way when the reader needs
// more bytes and when the stream is broken, so a caller who cares which it was has to ask the
// reader.
std::vector<ConsoleMessage> ReadAll(ConsoleReader& reader) {
  std::vector<ConsoleMessage> got;
  ConsoleMessage m;
  while (reader.Next(m) == ConsoleReader::Result::Message) got.push_back(m);
  return got;
}

// Writes nine messages into one stream and feeds it in pieces of several sizes. Pieces of one and
// two bytes cut even the three-byte head of a message, and 4,097 cuts inside the large frame, so
// the reader has to keep what it has between feeds.
TEST(ConsoleProtocol, EveryKindComesBackAsItWentInWhateverPiecesTheStreamIsCutInto) {
  // Holds a negative number and a control character, both of which must arrive unchanged.
  platform::ConsoleInfo info{12, -30, 3725, 2, "bulletin", "JANE \x01 DOE"};
  const uint16_t keys[] = {0x1E61, 0x4900, 0x2D00};
  std::string stream;
  platform::AppendConsoleHello(stream, {platform::ConsoleProtocolVersion, platform::ConsoleWantsScreen});
  platform::AppendConsoleInfoRequest(stream);
  platform::AppendConsoleInfo(stream, info);
  platform::AppendConsoleFrame(stream, SampleFrame(50));
  platform::AppendConsoleFrame(stream, SampleFrame(25));
  platform::AppendConsoleKeys(stream, keys, 3);
  platform::AppendConsoleBell(stream, 2);
  platform::AppendConsoleBye(stream);
  platform::AppendConsoleEnd(stream, 130);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{4097}, stream.size()}) {
    SCOPED_TRACE(piece);
    ConsoleReader reader;
    std::vector<ConsoleMessage> got;
    const std::string_view whole = stream;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      // The last piece may be shorter; substr stops at the end of the stream. Messages are taken
      // out after each feed, as a live connection would do it.
      reader.Feed(whole.substr(at, piece));
      for (ConsoleMessage& m : ReadAll(reader)) got.push_back(m);
    }
    EXPECT_FALSE(reader.Partial());
    // Fatal on purpose, because the checks below index into the list.
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[0].kind, ConsoleKind::Hello);
    EXPECT_EQ(got[0].hello.version, platform::ConsoleProtocolVersion);
    EXPECT_EQ(got[0].hello.flags, platform::ConsoleWantsScreen);
    EXPECT_EQ(got[1].kind, ConsoleKind::InfoRequest);
    EXPECT_EQ(got[2].kind, ConsoleKind::Info);
    EXPECT_EQ(got[2].info, info);
    EXPECT_EQ(got[3].frame, SampleFrame(50));
    EXPECT_EQ(got[4].frame, SampleFrame(25));
    EXPECT_EQ(got[5].keys, std::vector<uint16_t>(keys, keys + 3));
    EXPECT_EQ(got[6].kind, ConsoleKind::Bell);
    EXPECT_EQ(got[6].bells, 2);
    EXPECT_EQ(got[7].kind, ConsoleKind::Bye);
    EXPECT_EQ(got[8].kind, ConsoleKind::End);
    EXPECT_EQ(got[8].exitStatus, 130);
  }
}

// Builds a message by hand, so that it can carry payloads the Append functions are not meant to
// produce. The head is the kind and a 16-bit length, low byte first: the 8,166 bytes of the 51-row
// frame give E6 1F. A payload must stay below 64 KiB to fit that length.
std::string Message(char kind, const std::string& payload) {
  std::string out(1, kind);
  out.push_back(static_cast<char>(payload.size() & 0xFF));
  out.push_back(static_cast<char>(payload.size() >> 8));
  return out + payload;
}

// Each case must end in Broken with a reason that contains the given words. Those that start with
// a good hello also show that valid messages ahead of the fault are still delivered.
TEST(ConsoleProtocol, WhatIsNoValidMessageBreaksTheStreamAndSaysWhy) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* problem;
  };
  // The length is given because the last byte is zero: without it the string would end one byte
  // early.
  const std::string hello = Message('H', std::string("TKCN\x01\x00", 6));
  // The 51-row frame is 8,166 bytes long, within the bound of 8,448, so it is the row count that
  // gets it refused. The overlong keys message consists of its head alone and is refused at once,
  // without waiting for a payload. The info answer announces a string of nine bytes and holds two.
  const std::vector<Case> cases = {
      {"an unknown kind", hello + "Zxx", "unknown kind 0x5A"},
      {"random bytes", std::string("\x8F\x13\x00\x42", 4), "unknown kind 0x8F"},
      {"a length over the bound", hello + std::string("K\xFF\xFF", 3), "over the 8448"},
      {"a hello of another program", Message('H', "HTTP/1"), "not this program's console"},
      {"keys of an odd length", Message('K', "abc"), "odd length"},
      {"no keys at all", Message('K', ""), "odd length"},
      {"a frame of 51 rows", Message('F', std::string("\x33\x50\0\0\0\0", 6) + std::string(std::size_t{51} * 160, ' ')),
       "no screen's size"},
      {"a frame short of a cell",
       Message('F', std::string("\x19\x50\0\0\0\0", 6) + std::string(std::size_t{25} * 160 - 2, ' ')), "do not fill"},
      {"an info answer whose name runs past it", Message('i', std::string(12, '\0') + "\x02go\x09JO"), "cut short"},
      {"an end of five bytes", Message('E', "12345"), "wrong length"},
      {"an info request with a payload", Message('?', "x"), "with a payload"},
      {"a bell of no times", Message('B', std::string(2, '\0')), "a bell of no times"},
      {"a goodbye with a payload", Message('D', "x"), "a goodbye with a payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleReader reader;
    reader.Feed(c.bytes);
    ConsoleMessage m;
    ConsoleReader::Result result;
    // Takes the good messages first and stops at the first result of another kind.
    while ((result = reader.Next(m)) == ConsoleReader::Result::Message) {}
    ASSERT_EQ(result, ConsoleReader::Result::Broken);
    EXPECT_NE(reader.Problem().find(c.problem), std::string::npos) << reader.Problem();
    // Broken stays broken, whatever good bytes follow.
    reader.Feed(hello);
    EXPECT_EQ(reader.Next(m), ConsoleReader::Result::Broken);
  }
  // Cut short: nothing wrong yet, but the stream's end comes inside it.
  ConsoleReader reader;
  std::string end;
  platform::AppendConsoleEnd(end, 0);
  // The hello comes out whole, while the first five bytes of the end message stay in the reader.
  // That is Partial and not a Problem, since the rest could still arrive; only whoever sees the
  // stream close can call it a fault.
  reader.Feed(hello + end.substr(0, 5));
  EXPECT_EQ(ReadAll(reader).size(), 1u);
  EXPECT_TRUE(reader.Partial());
  EXPECT_TRUE(reader.Problem().empty());
}

// ---- the socket of a run -----------------------------------------------------------

int32_t TenMinutes() { return 600; }

// Lets the door idle once, which is when it looks after its socket. Test and door take turns, so a
// test has to call this between sending something and expecting the answer.
void PumpDoor() { platform::IdleWait(20000); }

// Returns a connected descriptor that the caller must close, or -1. Connecting to a listening Unix
// socket succeeds before the other side accepts, so this needs no pump of the door first.
int ConnectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address holds a short, fixed-size path; snprintf stays inside it and ends it with a zero
  // byte.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A console at the far end, driven by the test, with the door pumped
// between its looks.
class TestConsole {
 public:
  // A refused connection is kept as -1 and not reported here, so a test can ask Connected.
  explicit TestConsole(const std::string& path) : fd_(ConnectTo(path)) {}
  // Closing without a goodbye is also how the tests let a console vanish: they end the scope it
  // lives in.
  ~TestConsole() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void Send(const std::string& bytes) {
    // The door may already have closed its end. MSG_NOSIGNAL turns that into a failed check
    // instead of a SIGPIPE that would kill the whole test program.
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  void Hello(uint8_t flags) {
    std::string out;
    platform::AppendConsoleHello(out, {platform::ConsoleProtocolVersion, flags});
    Send(out);
  }
  // Pumps the door until a message of the kind came (the latest of them
  // when several are there), or the pumps ran out.
  std::optional<ConsoleMessage> Until(ConsoleKind kind, int pumps = 50) {
    // Messages of other kinds that arrive meanwhile are read and dropped, so a test that needs two
    // kinds has to ask for them in the order they come. The door is pumped before each look, and
    // an empty result means that the pumps ran out.
    std::optional<ConsoleMessage> last;
    for (int i = 0; i < pumps && !last; ++i) {
      PumpDoor();
      for (const ConsoleMessage& m : Take()) {
        if (m.kind == kind) last = m;
      }
    }
    return last;
  }
  // Reads what is there without waiting and returns the complete messages. The reader lives as
  // long as the console, so a message cut at the end of one call is completed by a later one.
  std::vector<ConsoleMessage> Take() {
    uint8_t buffer[65536];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      // A result of 0 is the far end's close, and only that is remembered. An error, such as
      // nothing to read yet, just ends the loop.
      if (n == 0) closed_ = true;
      if (n <= 0) break;
      reader_.Feed(buffer, static_cast<std::size_t>(n));
    }
    return ReadAll(reader_);
  }
  // Whether the door closed this console within the pumps.
  bool ClosedByDoor(int pumps = 20) {
    // The close shows only when reading, so each round takes the waiting messages and throws them
    // away.
    for (int i = 0; i < pumps && !closed_; ++i) {
      PumpDoor();
      (void)Take();
    }
    return closed_;
  }

 private:
  int fd_;
  ConsoleReader reader_;
  bool closed_ = false;
};

// Gives each test its own console directory and gathers the door's diagnostics in lines, so that a
// test can check that exactly one was printed, or none. Nothing is published until the test calls
// Publish.
class ConsoleSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::CaptureDiagnostics([this](std::string_view line) { lines.emplace_back(line); });
    dir = (temp / "consoles").string();
    platform::StartConsoleSocket(dir);
  }
  // Withdraws first, while diagnostics still go to this fixture, and then removes the capture,
  // which points at the fixture and must not outlive it. Tests that have withdrawn the console
  // themselves pass through here a second time.
  void TearDown() override {
    platform::WithdrawConsole(0);
    platform::CaptureDiagnostics(nullptr);
  }
  bool Publish(int node = 7) { return platform::PublishConsole({node, "JANE DOE", TenMinutes}); }
  // Follows the current value of dir, which one test changes for each of its cases.
  std::string Path(int node = 7) const { return platform::ConsoleSocketPath(dir, node); }
  // A cell is two bytes with the character first, so row 1 starts at byte 160. Trailing blanks are
  // cut; in a blank row nothing is found, and adding 1 to npos wraps to 0, which gives an empty
  // string.
  std::string Row(const platform::ConsoleFrame& frame, int row) const {
    std::string text;
    for (int c = 0; c < platform::ScreenColumns; ++c)
      text.push_back(static_cast<char>(
          frame.cells[(static_cast<std::size_t>(row) * platform::ScreenColumns + static_cast<std::size_t>(c)) * 2]));
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  testsupport::TestMachine machine;
  testsupport::TempDir temp;
  std::string dir;
  std::vector<std::string> lines;
};

// The directory may be missing, or a real directory of this user with mode 0700. Anything else
// must leave the run without a console, with one line that says why, and with no socket made.
TEST_F(ConsoleSocketTest, ADirectoryThatIsNotTheUsersOwnAndClosedPublishesNothing) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // puts something at the directory's place
    const char* why;                            // empty: published
  };
  const std::vector<Case> cases = {
      {"missing: made with mode 0700", [](const fs::path&) {}, ""},
      {"the user's own, mode 0700",
       [](const fs::path& d) {
         fs::create_directory(d);
         // A mode given when a directory is made is narrowed by the umask, so chmod sets the exact
         // one the case is about.
         chmod(d.c_str(), 0700);
       },
       ""},
      {"mode 0777",
       [](const fs::path& d) {
         fs::create_directory(d);
         chmod(d.c_str(), 0777);
       },
       "open to others (mode 0777)"},
      {"mode 0750",
       [](const fs::path& d) {
         fs::create_directory(d);
         chmod(d.c_str(), 0750);
       },
       "open to others (mode 0750)"},
      {"a link to a closed directory",
       [](const fs::path& d) {
         fs::create_directory(d.string() + ".real");
         // The target itself would be acceptable, so the refusal can come only from the link. The
         // test also checks that no socket named 7 appeared in the target.
         chmod((d.string() + ".real").c_str(), 0700);
         fs::create_directory_symlink(d.string() + ".real", d);
       },
       "a link"},
      {"a regular file", [](const fs::path& d) { testsupport::WriteFile(d, "x"); }, "not a directory"},
      {"another user's",
       [](const fs::path& d) {
         fs::create_directory(d);
         chmod(d.c_str(), 0700);
         // Giving a directory away takes root. For other users the case falls back to an open
         // mode, and its expected words are chosen by the same condition.
         if (chown(d.c_str(), 65534, 65534) != 0) chmod(d.c_str(), 0777);  // not root: at least not closed
       },
       geteuid() == 0 ? "owned by uid 65534" : "open to others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir place;
    dir = (place / "consoles").string();
    c.make(dir);
    platform::StartConsoleSocket(dir);
    // Cleared just before publishing, so the count below covers the messages of this one attempt.
    lines.clear();
    const bool published = Publish();
    if (std::string(c.why).empty()) {
      EXPECT_TRUE(published);
      // The streamed text is evaluated only when the check fails, so front is not called on an
      // empty list.
      EXPECT_TRUE(lines.empty()) << lines.front();
      struct stat st {};
      // lstat looks at the place itself without following a link, and the mask 07777 takes in the
      // set-id and sticky bits too.
      ASSERT_EQ(lstat(dir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_TRUE(fs::is_socket(fs::symlink_status(Path())));
    } else {
      EXPECT_FALSE(published);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find("this run has no console"), std::string::npos) << lines[0];
      EXPECT_FALSE(fs::exists(fs::symlink_status(Path()))) << "a socket was made there";
      EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(dir + ".real") / "7"))) << "written through the link";
    }
    // Withdrawn before the case's temporary directory goes at the end of the round. After a
    // refusal this has nothing to remove, and it must leave no socket in either case.
    platform::WithdrawConsole(0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Path()))) << "the socket outlived the run";
  }
}

// A socket bound by the test at the node's place: listening (a live run of
// that node) or closed again (a run that died).
int BindAt(const std::string& path) {
  // Binding creates the socket's file, and closing the descriptor does not remove it. An open
  // descriptor therefore stands for a live run that accepts connections, and a closed one for a
  // dead run whose file is still there.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The function returns a value, so the fatal ASSERT checks cannot be used in it.
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(fd, 1), 0);
  return fd;
}

// Three things can already be in the socket's place: a live run's socket, a dead run's leftover
// and a file that is no socket. Only the leftover may be replaced.
TEST_F(ConsoleSocketTest, ALiveRunKeepsItsNodesSocketADeadRunsIsReplaced) {
  // The directory has to exist before the test can bind in it. No value returned means that it is
  // ready.
  ASSERT_FALSE(platform::PrepareConsoleDirectory(dir).has_value());
  const int live = BindAt(Path());
  struct stat before {};
  ASSERT_EQ(lstat(Path().c_str(), &before), 0);
  EXPECT_FALSE(Publish());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("another run holds this node's console"), std::string::npos) << lines[0];
  struct stat after {};
  ASSERT_EQ(lstat(Path().c_str(), &after), 0);
  // A replaced socket would have the same path but a different inode, so the path alone would not
  // show it.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the live run's socket was replaced";
  // This run published nothing, so its withdrawal must not remove a socket that belongs to
  // another.
  platform::WithdrawConsole(0);
  EXPECT_TRUE(fs::exists(fs::symlink_status(Path()))) << "the live run's socket was removed";
  close(live);  // the run dies; its socket stays behind

  lines.clear();
  platform::StartConsoleSocket(dir);
  EXPECT_TRUE(Publish());
  EXPECT_TRUE(lines.empty());
  TestConsole console(Path());
  ASSERT_TRUE(console.Connected());
  // The file's existence would not prove the replacement, since the dead run left one too; an
  // answer from the door does.
  EXPECT_TRUE(console.Until(ConsoleKind::Hello).has_value());

  // Something that is no socket at the place is nobody's to replace.
  platform::WithdrawConsole(0);
  testsupport::WriteFile(Path(), "notes");
  lines.clear();
  platform::StartConsoleSocket(dir);
  EXPECT_FALSE(Publish());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("left alone"), std::string::npos) << lines[0];
  EXPECT_EQ(testsupport::ReadFile(Path()), "notes");
}

TEST_F(ConsoleSocketTest, AnotherUsersConnectionIsRefusedOnItsOwnCredentials) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as uid 65534";
  ASSERT_TRUE(Publish());
  // The directory's mode alone would keep the other user out; opened up,
  // only the credentials of the connection are left to refuse it.
  chmod(temp.path().c_str(), 0711);
  chmod(dir.c_str(), 0711);
  // Connecting to a Unix socket needs write permission on it and search permission on the
  // directories above. The modes are opened only after publishing, because an open directory would
  // have stopped that.
  chmod(Path().c_str(), 0777);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group. The exit codes 3, 4 and 5 tell which step failed, and _exit keeps the child from
    // running the parent's cleanup.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const int fd = ConnectTo(Path());
    if (fd < 0) _exit(4);
    std::string hello;
    platform::AppendConsoleHello(hello, {platform::ConsoleProtocolVersion, platform::ConsoleWantsScreen});
    (void)send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    // Closed by the door without a word: not even its hello.
    char byte;
    // Ends the child by a signal if the door neither answers nor closes, which the parent sees as
    // no normal exit.
    alarm(10);
    const ssize_t got = recv(fd, &byte, 1, 0);
    // A close with the child's hello still unread can show up as a reset instead of an end of
    // stream, so both count as refused.
    _exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 5);
  }
  int status = 0;
  // The door runs in this process, so the parent must not block in waitpid: it keeps pumping while
  // the child waits for the door.
  for (int i = 0; i < 2000 && waitpid(child, &status, WNOHANG) == 0; ++i) {
    PumpDoor();
    usleep(2000);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("uid 65534 may not attach"), std::string::npos) << lines[0];
  EXPECT_EQ(platform::CurrentConsoleSocketStats().attached, 0);
  // The run's own user still may.
  TestConsole own(Path());
  own.Hello(platform::ConsoleWantsScreen);
  EXPECT_TRUE(own.Until(ConsoleKind::Frame).has_value());
}

TEST_F(ConsoleSocketTest, AnAttachedConsoleSeesThePageAndTypesIntoThePcKeyboard) {
  ASSERT_TRUE(Publish());
  platform::ConsoleWrite("HELLO SYSOP");
  for (int i = 0; i < 5; ++i) PumpDoor();
  // The page has changed and the door was pumped, yet no frame may be built while no console is
  // attached.
  EXPECT_EQ(platform::CurrentConsoleSocketStats().framesSent, 0u) << "frames made for nobody";

  TestConsole console(Path());
  console.Hello(platform::ConsoleWantsScreen | platform::ConsoleTakesKeys);
  std::optional<ConsoleMessage> frame = console.Until(ConsoleKind::Frame);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->frame.rows, 25);
  EXPECT_EQ(Row(frame->frame, 0), "HELLO SYSOP");
  // The cursor stands behind the 11 characters just written, counted from column 0.
  EXPECT_EQ(frame->frame.cursorColumn, 11);

  // Kept current as the door writes.
  platform::ConsoleWriteLn();
  platform::ConsoleWrite("SECOND");
  frame = console.Until(ConsoleKind::Frame);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(Row(frame->frame, 1), "SECOND");

  // The speaker, as the terminal rings it: twice, once each.
  platform::ConsoleWrite("\a\a");
  const std::optional<ConsoleMessage> bell = console.Until(ConsoleKind::Bell);
  ASSERT_TRUE(bell.has_value());
  // Two bells in one write arrive as one message with a count of 2.
  EXPECT_EQ(bell->bells, 2);

  // Keys as the local keyboard gives them: an extended key is 0 then its scan code.
  const uint16_t keys[] = {0x1E61, 0x4900};
  std::string out;
  platform::AppendConsoleKeys(out, keys, 2);
  console.Send(out);
  for (int i = 0; i < 5 && !platform::KeyPressed(); ++i) PumpDoor();
  ASSERT_TRUE(platform::KeyPressed());
  EXPECT_EQ(platform::ReadKey(), 'a');
  EXPECT_EQ(platform::ReadKey(), 0);
  EXPECT_EQ(platform::ReadKey(), 0x49);

  out.clear();
  platform::AppendConsoleInfoRequest(out);
  console.Send(out);
  const std::optional<ConsoleMessage> info = console.Until(ConsoleKind::Info);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->info.node, 7);
  EXPECT_EQ(info->info.caller, "JANE DOE");
  // Comes from the TenMinutes function given to Publish. The attached count includes the console
  // that asks.
  EXPECT_EQ(info->info.secondsLeft, 600);
  EXPECT_EQ(info->info.attached, 1);
  EXPECT_TRUE(lines.empty()) << lines.front();
}

// Keeps one good console attached while others misbehave one after another. Each bad one must be
// dropped with exactly one line, its keys must not reach the keyboard, and the good one must go on
// getting frames.
TEST_F(ConsoleSocketTest, EveryFaultOfAConsoleDropsThatConsoleAloneWithOneLine) {
  struct Case {
    const char* name;
    uint8_t flags;
    std::string bytes;
    // A message cut short is no fault while the rest may still come. In that case the test has to
    // close the connection itself instead of waiting for the door to do it.
    bool closeAfter;
    const char* said;
  };
  std::string keys;
  const uint16_t key = 0x1E61;
  platform::AppendConsoleKeys(keys, &key, 1);
  std::string hello;
  // This hello asks for the screen but does not offer keys, so a well-formed keys message after it
  // is still a fault.
  platform::AppendConsoleHello(hello, {platform::ConsoleProtocolVersion, platform::ConsoleWantsScreen});
  std::string oldHello;
  platform::AppendConsoleHello(oldHello, {0, platform::ConsoleWantsScreen});
  // Some of these streams are valid to the reader and wrong only in context: keys before a hello,
  // a hello with version 0, or a frame, which belongs to the other direction.
  const std::vector<Case> cases = {
      {"random bytes", 0, std::string("\x8F\x13\x00\x42garbage", 11), false, "unknown kind 0x8F"},
      {"a length over the bound", 0, hello + std::string("K\xFF\x7F", 3), false, "over the 8448"},
      {"cut short, then gone", 0, hello + keys.substr(0, 4), true, "cut short"},
      {"no hello first", 0, keys, false, "no hello"},
      {"another version", 0, oldHello, false, "version 0"},
      {"keys from one that only watches", 0, hello + keys, false, "only watches"},
      {"a frame sent to the door", 0,
       hello +
           [] {
             std::string f;
             platform::AppendConsoleFrame(f, SampleFrame(25));
             return f;
           }(),
       false, "only the door sends"},
  };
  ASSERT_TRUE(Publish());
  TestConsole good(Path());
  good.Hello(platform::ConsoleWantsScreen | platform::ConsoleTakesKeys);
  ASSERT_TRUE(good.Until(ConsoleKind::Frame).has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    {
      TestConsole bad(Path());
      bad.Send(c.bytes);
      if (!c.closeAfter) {
        EXPECT_TRUE(bad.ClosedByDoor());
      } else {
        // Gives the door time to accept and read the incomplete message before the scope closes
        // the connection.
        for (int i = 0; i < 3; ++i) PumpDoor();
      }
    }
    // The door notices a close, and reports it, only when it is pumped again.
    for (int i = 0; i < 3; ++i) PumpDoor();
    ASSERT_EQ(lines.size(), 1u) << platform::CurrentConsoleSocketStats().dropped;
    EXPECT_NE(lines[0].find(c.said), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("that console is dropped"), std::string::npos) << lines[0];
    EXPECT_FALSE(platform::KeyPressed()) << "a bad console's key reached the keyboard";
    // The other console is still served.
    platform::ConsoleWrite(c.name);
    // Writing the case's name changes the page, so a console that is still served has a new frame
    // coming.
    EXPECT_TRUE(good.Until(ConsoleKind::Frame).has_value());
  }
  // One that detaches says goodbye and is no fault, nor is a look at the
  // info; one that takes the screen and goes without a word was killed.
  lines.clear();
  {
    TestConsole detached(Path());
    detached.Hello(platform::ConsoleWantsScreen);
    (void)detached.Until(ConsoleKind::Frame);
    std::string bye;
    platform::AppendConsoleBye(bye);
    detached.Send(bye);
    TestConsole asked(Path());
    // With no flags this console just asks for the info. It leaves without a goodbye, and that is
    // no fault, unlike for the console below that took the screen.
    asked.Hello(0);
    std::string ask;
    platform::AppendConsoleInfoRequest(ask);
    asked.Send(ask);
    (void)asked.Until(ConsoleKind::Info);
  }
  for (int i = 0; i < 3; ++i) PumpDoor();
  EXPECT_TRUE(lines.empty()) << lines.front();
  {
    TestConsole killed(Path());
    killed.Hello(platform::ConsoleWantsScreen);
    (void)killed.Until(ConsoleKind::Frame);
  }
  for (int i = 0; i < 3; ++i) PumpDoor();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("went away without detaching; that console is dropped"), std::string::npos) << lines[0];
  // The good console from the start of the test is the one still counted.
  EXPECT_EQ(platform::CurrentConsoleSocketStats().attached, 1);
}

// The door must not wait for a console that does not read. It skips frames, and since each frame
// is a whole page, the next one sent makes up for those missed.
TEST_F(ConsoleSocketTest, AConsoleThatStopsReadingMissesFramesAndThenGetsTheWholePage) {
  ASSERT_TRUE(Publish());
  TestConsole slow(Path());
  int small = 4096;
  setsockopt(slow.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  slow.Hello(platform::ConsoleWantsScreen);
  // The door writes on and on while the console reads nothing: each pump
  // returns (a blocking send would hang here) and frames are skipped.
  for (int i = 0; i < 400; ++i) {
    platform::ConsoleWriteLn("line " + std::to_string(i));
    PumpDoor();
  }
  // Had the door queued a page for each of the 400 lines, that would be about 1.6 MB of cells for
  // a console that reads nothing.
  const platform::ConsoleSocketStats stats = platform::CurrentConsoleSocketStats();
  EXPECT_GT(stats.framesSkipped, 0u);
  EXPECT_LT(stats.framesSent, 400u);
  // Reading again, the console ends with the page as it is.
  platform::ConsoleWrite("THE LAST LINE");
  std::optional<ConsoleMessage> last;
  // Runs all its rounds without stopping at the first frame, because the old frames still waiting
  // in the socket are read before the current page.
  for (int i = 0; i < 200; ++i) {
    PumpDoor();
    for (const ConsoleMessage& m : slow.Take()) {
      if (m.kind == ConsoleKind::Frame) last = m;
    }
  }
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(Row(last->frame, 24), "THE LAST LINE");
  EXPECT_EQ(Row(last->frame, 23), "line 399");
}

// Both consoles, the one that only watches as well as the one that types, must get the final page
// first and the exit status after it.
TEST_F(ConsoleSocketTest, TheEndGivesEveryConsoleTheLastPageAndTheExitStatusAndRemovesTheSocket) {
  ASSERT_TRUE(Publish());
  TestConsole a(Path());
  TestConsole b(Path());
  a.Hello(platform::ConsoleWantsScreen | platform::ConsoleTakesKeys);
  b.Hello(platform::ConsoleWantsScreen);
  ASSERT_TRUE(a.Until(ConsoleKind::Frame).has_value());
  ASSERT_TRUE(b.Until(ConsoleKind::Frame).has_value());
  platform::ConsoleWrite("GOODBYE");
  // Nothing pumps the door between the write and this call, so the withdrawal itself has to send
  // the changed page.
  platform::WithdrawConsole(3);
  for (TestConsole* c : {&a, &b}) {
    // No pump is needed: what the door sent before it closed can still be read. Earlier frames may
    // come first, so the list is checked from its end.
    const std::vector<ConsoleMessage> got = c->Take();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2].kind, ConsoleKind::Frame);
    EXPECT_EQ(Row(got[got.size() - 2].frame, 0), "GOODBYE");
    EXPECT_EQ(got.back().kind, ConsoleKind::End);
    EXPECT_EQ(got.back().exitStatus, 3);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path())));
}

// Sends keys faster than they are read and then detaches. The goodbye stands behind the keys in
// the stream, so the door may act on it only after it has taken them all.
TEST_F(ConsoleSocketTest, KeysPouredInFasterThanTheDoorTakesThemAreAllTakenInOrder) {
  ASSERT_TRUE(Publish());
  constexpr int Keys = 6000;
  {
    TestConsole console(Path());
    console.Hello(platform::ConsoleWantsScreen | platform::ConsoleTakesKeys);
    ASSERT_TRUE(console.Until(ConsoleKind::Frame).has_value());
    // More keys than the door holds for its keyboard while nobody reads;
    // the rest wait in the socket. Then the console detaches.
    std::vector<uint16_t> keys;
    // The digits repeat in tens, so a lost, doubled or swapped key breaks the sequence that the
    // loop below expects.
    for (int i = 0; i < Keys; ++i) keys.push_back(platform::Keystroke(0x1E, static_cast<uint8_t>('0' + i % 10)));
    std::string out;
    // 2,000 keys make 4,000 bytes, within the bound of one message; all 6,000 in one would be
    // 12,000 and break the stream. The total must be a multiple of 2,000, as each call takes a
    // full portion.
    for (std::size_t at = 0; at < keys.size(); at += 2000) platform::AppendConsoleKeys(out, keys.data() + at, 2000);
    platform::AppendConsoleBye(out);
    console.Send(out);
    // The console is destroyed right after these pumps, while keys may still wait in the socket,
    // and they must be delivered all the same.
    for (int i = 0; i < 10; ++i) PumpDoor();
  }
  // The door takes them, all and in order, and then lets the console go.
  int taken = 0;
  // Pumps only when the keyboard is empty, so the door gets room for more keys as the test uses up
  // the earlier ones. The bound on the rounds ends the loop if keys are lost.
  for (int i = 0; i < 100000 && taken < Keys; ++i) {
    if (!platform::KeyPressed()) {
      PumpDoor();
      continue;
    }
    ASSERT_EQ(platform::ReadKey(), static_cast<char>('0' + taken % 10)) << "key " << taken;
    ++taken;
  }
  EXPECT_EQ(taken, Keys);
  // Lets the door come to the goodbye. No key may be left over, no console attached, and no line
  // printed, since this one detached properly.
  for (int i = 0; i < 5; ++i) PumpDoor();
  EXPECT_FALSE(platform::KeyPressed());
  EXPECT_EQ(platform::CurrentConsoleSocketStats().attached, 0);
  EXPECT_TRUE(lines.empty()) << lines.front();
}

}  // namespace
