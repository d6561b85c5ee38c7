// The sysop's diagnostics as they reach standard error: behind the
// program's name, one line each, silent until the program names itself,
// under TACKON_QUIET and on a muted standard error, held while the terminal
// is the local screen's, control bytes shown, long lines cut.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/dos/diagnostics.h"
#include "tests/support/temp_dir.h"

namespace {

// What the process wrote to its descriptor 2 while this was in scope.
class StandardErrorHere {
 public:
  // The duplicate of descriptor 2 is taken before the body redirects it, so there is something to
  // go back to. dir_ is declared before saved_, so the directory is made first, and the destructor
  // body puts descriptor 2 back before dir_ is destroyed.
  StandardErrorHere() : saved_(dup(2)) {
    const int fd = open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StandardErrorHere() { Restore(); }
  StandardErrorHere(const StandardErrorHere&) = delete;
  StandardErrorHere& operator=(const StandardErrorHere&) = delete;
  // Reading ends the capture: descriptor 2 is put back first, so whatever is written after this
  // call goes to the real standard error and not to the string returned.
  std::string Written() {
    Restore();
    return dir_.Read("stderr");
  }

 private:
  // Runs twice when Written() was called, once there and once from the destructor. Setting saved_
  // to -1 makes the second run do nothing, so a descriptor number reused since is not closed by
  // mistake.
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  testsupport::TempDir dir_;
  int saved_;
};

class Diagnostics : public ::testing::Test {
 protected:
  // The diagnostics settings belong to the process, not to the fixture, so they are reset on both
  // sides: a name, a mute or a capture left by another test must not show here, nor one from here
  // elsewhere.
  void SetUp() override { platform::ResetDiagnostics(); }
  void TearDown() override { platform::ResetDiagnostics(); }
};

TEST_F(Diagnostics, WhatReachesStandardError) {
  const std::string longPath(7000, 'p');
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string written;
  } cases[] = {
      {"nothing before the program names itself", [] { platform::Diagnose({"TACKON_ROWS=24"}); }, ""},
      {"one line behind the name, from its pieces",
       [] {
         platform::StartDiagnostics("tackon");
         platform::Diagnose({"TACKON_ROWS=24", ": not 25, 43 or 50", "; using 25"});
         platform::Diagnose({"second"});
       },
       "tackon: TACKON_ROWS=24: not 25, 43 or 50; using 25\ntackon: second\n"},
      {"quiet says nothing",
       [] {
         platform::StartDiagnostics("bulletin");
         platform::SetDiagnosticsQuiet(true);
         platform::Diagnose({"COM1: refused"});
       },
       ""},
      {"a muted standard error says nothing",
       [] {
         platform::StartDiagnostics("tackon");
         platform::MuteDiagnostics();
         platform::Diagnose({"COM1: refused"});
       },
       ""},
      {"control bytes are shown, never sent",
       [] {
         platform::StartDiagnostics("tackon");
         // Each control byte becomes four visible characters, a backslash, x and two upper-case
         // hex digits: CR comes out as \x0D. The CR LF given here is therefore text, and the line
         // end expected is the one added after it.
         platform::Diagnose({"C:\\BBS\x1B[2J\\X", "\r\n", "\x7F"});
       },
       "tackon: C:\\BBS\\x1B[2J\\X\\x0D\\x0A\\x7F\n"},
      {"a line too long is cut, and still ends",
       [&longPath] {
         platform::StartDiagnostics("tackon");
         // The cut counts the message without the "tackon: " before it: "host path " takes 10 of
         // the 6144 bytes, so 6134 of the 7000 letters stay. The dots come on top, and the last
         // piece is lost whole.
         platform::Diagnose({"host path ", longPath, " (drive C:)"});
       },
       "tackon: host path " + std::string(6144 - 10, 'p') + "...\n"},
      {"held lines wait for the release and come out in order",
       [] {
         platform::StartDiagnostics("tackon");
         platform::HoldDiagnostics();
         platform::Diagnose({"first"});
         platform::Diagnose({"second"});
         // Nothing yet: the release is what writes them.
         if (lseek(2, 0, SEEK_END) != 0) platform::Diagnose({"written while held"});
         // The seek to the end returned the file's size, so a byte written during the hold would
         // have added a line to the result and failed the comparison.
         platform::ReleaseDiagnostics();
         platform::Diagnose({"after"});
       },
       "tackon: first\ntackon: second\ntackon: after\n"},
      {"held lines of a run that turns quiet stay unsaid",
       [] {
         platform::StartDiagnostics("tackon");
         platform::HoldDiagnostics();
         platform::Diagnose({"first"});
         platform::MuteDiagnostics();
         platform::ReleaseDiagnostics();
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so without this reset the name, quiet or mute of one
    // case would still be in force in the next.
    platform::ResetDiagnostics();
    StandardErrorHere stderrHere;
    c.run();
    EXPECT_EQ(stderrHere.Written(), c.written);
  }
}

TEST_F(Diagnostics, ACaptureTakesTheLinesInsteadOfStandardError) {
  std::vector<std::string> lines;
  StandardErrorHere stderrHere;
  // The line arrives as a view, so it is copied into a string of the test's own, which stays valid
  // after the call.
  platform::CaptureDiagnostics([&lines](std::string_view line) { lines.emplace_back(line); });
  platform::Diagnose({"unnamed, ", "yet captured"});
  platform::StartDiagnostics("tackon");
  platform::Diagnose({"without the name"});
  platform::SetDiagnosticsQuiet(true);
  // Quiet silences the capture as well, which is why this line is missing from the two expected
  // below.
  platform::Diagnose({"quiet"});
  platform::CaptureDiagnostics(nullptr);
  platform::SetDiagnosticsQuiet(false);
  platform::Diagnose({"standard error again"});
  EXPECT_EQ(lines, (std::vector<std::string>{"unnamed, yet captured", "without the name"}));
  EXPECT_EQ(stderrHere.Written(), "tackon: standard error again\n");
}

// A diagnostic never changes how a run ends: a standard error whose reader
// has gone takes the line as a failed write, not as the end of the program.
TEST(DiagnosticsDeathTest, AStandardErrorNobodyReadsDoesNotEndTheProgram) {
  // With the read end closed and SIGPIPE at its default, a plain write to descriptor 2 would kill
  // the child. Exit code 0 is reached only when both the direct line and the held one get past
  // that.
  EXPECT_EXIT(
      {
        int fds[2];
        if (pipe(fds) != 0) _exit(3);
        close(fds[0]);
        dup2(fds[1], 2);
        signal(SIGPIPE, SIG_DFL);
        platform::StartDiagnostics("tackon");
        platform::Diagnose({"TACKON_ROWS=24: not 25, 43 or 50; using 25"});
        platform::HoldDiagnostics();
        platform::Diagnose({"held"});
        platform::ReleaseDiagnostics();
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
