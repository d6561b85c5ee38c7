// A terminal that is the caller's line is the door's for the run: a board
// that runs the door on a pseudo-terminal leaves it cooked, with echo, and
// the door must still see each key at once (Space at a pause without
// Enter, Enter as CR), echo nothing, send its line ends as they are, and
// give the terminal back exactly as it found it however the run ends.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "tests/support/caller_pty.h"
#include "tests/support/node_on_disk.h"
#include "tests/support/program.h"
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
  const struct {
    const char* trace;
    const char* line;
    End end;
  } cases[] = {
      {"stdio, ended by Enter", "stdio", End::Enter},
      {"fd:0, ended by Enter", "fd:0", End::Enter},
      {"stdio, SIGTERM at the pause", "stdio", End::Term},
      {"fd:0, SIGHUP at the pause", "fd:0", End::Hup},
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
    testsupport::SetVariable(run.env, "TACKON_COM1", c.line);
    testsupport::SetVariable(run.env, "TACKON_DISPLAY", "none");
    testsupport::CallerPty pty;
    ASSERT_TRUE(pty.Open());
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
    termios after{};
    ASSERT_TRUE(pty.Modes(after));
    EXPECT_EQ(testsupport::ModeDifferences(before, after), "");
    EXPECT_EQ(dir.Read("stderr"), "");
  }
}

}  // namespace
