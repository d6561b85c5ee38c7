// A terminal that is the caller's line is the door's for the run: a board
// that runs the door on a pseudo-terminal leaves it cooked, with echo, and
// the door must still see each key at once (Space at a pause without
// Enter, Enter as CR), echo nothing, send its line ends as they are, and
// give the terminal back exactly as it found it however the run ends. The
// local screen never goes to that terminal, even where it is standard
// output or the controlling terminal; and a local terminal that takes
// nothing costs the screen, never the session.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "tests/support/caller_pty.h"
#include "tests/support/node_on_disk.h"
#include "tests/support/program.h"
#include "tests/support/tcp_caller.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string Bulletin = "Page one\r\n\x01Page two\r\nlast line\r\n";
const std::string Prompt = "Space to Resume";

// Waits at most ms for the process to end; its wait status, or -1.
int WaitEnded(pid_t pid, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(CallerTerminalRealTime, ATerminalLineIsRawForTheRunAndGivenBackAsItWas) {
  enum class End { Enter, Term, Hup };
  // The display as the sysop left it (unset: the default) or named it;
  // either way nothing of the local screen may reach the caller, and a
  // display asked for by name is refused in one line.
  const struct {
    const char* trace;
    std::string line;  // SLAVE stands for the pty's own path
    End end;
    const char* display;
  } cases[] = {
      {"stdio, ended by Enter", "stdio", End::Enter, ""},
      {"fd:0, ended by Enter", "fd:0", End::Enter, ""},
      {"tty: on the pty itself, ended by Enter", "tty:SLAVE", End::Enter, ""},
      // The program's own terminal by its other name.
      {"tty:/dev/tty, ended by Enter", "tty:/dev/tty", End::Enter, ""},
      {"tty:/dev/tty, the display off, SIGTERM at the pause", "tty:/dev/tty", End::Term, "none"},
      {"stdio, a terminal display asked for", "stdio", End::Enter, "terminal"},
      {"fd:1, a text display asked for", "fd:1", End::Enter, "text"},
      {"stdio, SIGTERM at the pause", "stdio", End::Term, ""},
      {"fd:0, SIGHUP at the pause", "fd:0", End::Hup, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    testsupport::TempDir dir;
    testsupport::NodeOnDisk node(dir);
    node.record.SetTimeLeft(600);
    node.record.SetStatusBarOn(false);
    node.Write();
    dir.Write("BULLETIN.TXT", Bulletin);
    testsupport::ProgramRun run = node.Run("bulletin", {"1", "C:\\BULLETIN.TXT"});
    testsupport::CallerPty pty;
    ASSERT_TRUE(pty.Open());
    std::string line = c.line;
    if (line == "tty:SLAVE") line = "tty:" + pty.SlavePath();
    testsupport::SetVariable(run.env, "TACKON_COM1", line);
    if (*c.display != '\0') {
      testsupport::SetVariable(run.env, "TACKON_DISPLAY", c.display);
    } else {
      testsupport::UnsetVariable(run.env, "TACKON_DISPLAY");
    }
    termios before{};
    ASSERT_TRUE(pty.Modes(before));
    ASSERT_NE(before.c_lflag & ECHO, 0u) << "a new pty echoes";
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    const pid_t pid =
        pty.Start(testsupport::ProgramPath("bulletin").string(), run.args, run.env, false, run.cwd, dir / "stderr");
    ASSERT_TRUE(pty.WaitFor(Prompt)) << pty.Received();
    const std::size_t first = pty.Received().size();
    termios during{};
    ASSERT_TRUE(pty.Modes(during));
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(during.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP), 0u);
    EXPECT_EQ(during.c_oflag & OPOST, 0u);
    EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

    // A key that does nothing at the pause, then Space alone: it acts
    // without an Enter behind it, and neither comes back as an echo.
    ASSERT_TRUE(pty.Send("Z"));
    ASSERT_TRUE(pty.Send(" "));
    EXPECT_TRUE(pty.WaitFor("Page two", first, 5000)) << pty.Received();
    EXPECT_TRUE(pty.WaitFor(Prompt, first, 5000)) << pty.Received();
    int status = -1;
    if (c.end == End::Enter) {
      // Enter is CR on the caller's side, and ends the last pause.
      ASSERT_TRUE(pty.Send("\r"));
      status = WaitEnded(pid, 5000);
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      const int signo = c.end == End::Term ? SIGTERM : SIGHUP;
      kill(pid, signo);
      status = WaitEnded(pid, 5000);
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 128 + signo);
    }
    pty.Drain(50);
    const std::string& got = pty.Received();
    EXPECT_EQ(got.find('Z'), std::string::npos) << "echoed: " << got;
    EXPECT_EQ(got.find("\r\r\n"), std::string::npos) << "line ends turned on the way: " << got;
    EXPECT_NE(got.find("Page one\r\n"), std::string::npos) << got;
    // The local screen: neither the terminal display's alternate screen nor
    // a second copy of the text.
    EXPECT_EQ(got.find("\x1B[?1049"), std::string::npos) << got;
    EXPECT_EQ(got.find("Page one"), got.rfind("Page one")) << got;
    termios after{};
    ASSERT_TRUE(pty.Modes(after));
    EXPECT_EQ(testsupport::ModeDifferences(before, after), "");
    const std::string display = c.display;
    EXPECT_EQ(dir.Read("stderr"), display == "terminal" || display == "text"
                                      ? "bulletin: TACKON_DISPLAY=" + display +
                                            ": the local screen would go to the caller's line; using none\n"
                                      : "");
  }
}

// Under a board that bridges the caller over a port, standard output (and
// input and error) is a pseudo-terminal nobody reads, so the local screen
// is drawn on it: once it is full, the door must go on for the caller as
// if there were no screen, end when the caller ends it, and draw the page
// whole again once the terminal takes output.
TEST(CallerTerminalRealTime, ALocalTerminalThatTakesNothingCostsTheScreenNotTheSession) {
  testsupport::TempDir dir;
  testsupport::NodeOnDisk node(dir);
  node.record.SetTimeLeft(600);
  node.Write();
  std::string text;
  for (int i = 0; text.size() < 300'000; ++i) text += "line " + std::to_string(i) + " of the long bulletin\r\n";
  text += "the end of it\r\n";
  dir.Write("BULLETIN.TXT", text);
  testsupport::TcpCaller caller;
  ASSERT_TRUE(caller.Listening());
  testsupport::ProgramRun run = node.Run("bulletin", {"1", "C:\\BULLETIN.TXT"});
  testsupport::SetVariable(run.env, "TACKON_COM1", caller.Spec());
  testsupport::UnsetVariable(run.env, "TACKON_DISPLAY");
  testsupport::CallerPty pty;
  ASSERT_TRUE(pty.Open());
  // Taking nothing before the door starts: its output stopped (as a full
  // pty nobody reads is, but at once and for certain, whatever the kernel
  // moves between its buffers meanwhile).
  const int slave = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  ASSERT_EQ(tcflow(slave, TCOOFF), 0);

  const pid_t pid = pty.Start(testsupport::ProgramPath("bulletin").string(), run.args, run.env, false, run.cwd);
  ASSERT_TRUE(caller.Answer(5000));
  ASSERT_TRUE(caller.WaitFor("the end of it", 0, 60000)) << caller.Got().size();
  ASSERT_TRUE(caller.WaitFor(Prompt, caller.Got().find("the end of it"), 10000));
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the door waits at its last pause";

  EXPECT_EQ(pty.Received(), "") << "the terminal took nothing";
  // The terminal takes output again: the page comes whole.
  ASSERT_EQ(tcflow(slave, TCOON), 0);
  ASSERT_TRUE(pty.WaitFor("\x18\x1B[0m", 0, 10000))
      << testing::PrintToString(pty.Received().substr(pty.Received().size() - 300));
  const std::size_t redraw = pty.Received().find("\x18\x1B[0m");
  EXPECT_TRUE(pty.WaitFor("\x1B[2J", redraw, 5000));
  EXPECT_TRUE(pty.WaitFor("Resume", redraw, 5000)) << pty.Received().substr(redraw, 400);

  ASSERT_TRUE(caller.Send(" "));
  const int status = WaitEnded(pid, 10000);
  close(slave);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
