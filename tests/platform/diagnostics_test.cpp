// The sysop's diagnostics as they reach standard error: behind the
// program's name, one line each, silent until the program names itself,
// under TACKON_QUIET and on a muted standard error, held while the terminal
// is the local screen's, control bytes shown, long lines cut; and the door
// log, which has every line whatever standard error does, behind the time,
// program, node and process, refuses what is not a regular file, and ends
// with the run's summary.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/diagnostics.h"
#include "tests/support/special_files.h"
#include "tests/support/temp_dir.h"

namespace {

// What the process wrote to its descriptor 2 while this was in scope.
class StandardErrorHere {
 public:
  // Member order matters here: dir_ is declared before saved_, so the temporary directory exists
  // by the time the body opens a file in it. The duplicate of descriptor 2 keeps the real standard
  // error alive until Restore() puts it back.
  StandardErrorHere() : saved_(dup(2)) {
    const int fd = open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 2);
    // Descriptor 2 now refers to the same open file, so the extra descriptor can go. Because it is
    // one open file, the size that lseek(2, 0, SEEK_END) returns is the number of bytes written so
    // far.
    close(fd);
  }
  // Puts descriptor 2 back even when a failed ASSERT leaves the test early. The members are
  // destroyed after this body, so descriptor 2 has left the temporary directory before that
  // directory goes.
  ~StandardErrorHere() { Restore(); }
  StandardErrorHere(const StandardErrorHere&) = delete;
  StandardErrorHere& operator=(const StandardErrorHere&) = delete;
  // Ends the redirection before reading, so a test calls this once it has said all it wants
  // counted. Whatever the process writes afterwards goes to the real standard error and is not in
  // the result.
  std::string Written() {
    Restore();
    return dir_.Read("stderr");
  }

 private:
  // Runs from both Written() and the destructor. The value -1 marks the work as done, so the
  // second call neither closes a descriptor twice nor closes one that has since been reused.
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  testsupport::TempDir dir_;
  int saved_;
};

// The diagnostics keep their name, quiet, mute and hold settings for the whole process, so a test
// starts from a reset and leaves one behind. Without that, a name or a mute set by one test would
// change what the next one sees.
class Diagnostics : public ::testing::Test {
 protected:
  void SetUp() override { platform::ResetDiagnostics(); }
  void TearDown() override { platform::ResetDiagnostics(); }
};

TEST_F(Diagnostics, WhatReachesStandardError) {
  // Longer than the 6144 bytes at which the cut is expected, so the cut falls inside this piece
  // and not at a border between pieces.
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
         // Backslashes pass unchanged, while ESC, CR, LF and DEL each turn into a backslash, an x
         // and two upper-case hex digits. A line end inside a piece therefore cannot start a
         // second line; the one real line end is the one added after the pieces.
         platform::Diagnose({"C:\\BBS\x1B[2J\\X", "\r\n", "\x7F"});
       },
       "tackon: C:\\BBS\\x1B[2J\\X\\x0D\\x0A\\x7F\n"},
      {"a line too long is cut, and still ends",
       [&longPath] {
         platform::StartDiagnostics("tackon");
         // The cut counts the text without the "tackon: " in front. "host path " takes 10 of the
         // 6144 bytes, so 6134 of the 7000 p's remain; the other 866 and the whole last piece give
         // way to "...", and the line end still follows.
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
         platform::ReleaseDiagnostics();
         platform::Diagnose({"after"});
       },
       "tackon: first\ntackon: second\ntackon: after\n"},
      {"held lines of a run that turns quiet stay unsaid",
       [] {
         platform::StartDiagnostics("tackon");
         platform::HoldDiagnostics();
         platform::Diagnose({"first"});
         // The mute comes after the line was taken in but before the release, which shows that the
         // decision to write is made at the release and not when the line is held.
         platform::MuteDiagnostics();
         platform::ReleaseDiagnostics();
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp() runs once for the test, not once for each case, so the loop resets by itself;
    // otherwise the name set by one case would still be there for the next.
    platform::ResetDiagnostics();
    StandardErrorHere stderrHere;
    c.run();
    EXPECT_EQ(stderrHere.Written(), c.written);
  }
}

// A captured line arrives bare, without the program's name or a line end, and arrives even before
// the program has named itself. Quiet still holds for a capture: "quiet" is in neither result.
TEST_F(Diagnostics, ACaptureTakesTheLinesInsteadOfStandardError) {
  std::vector<std::string> lines;
  StandardErrorHere stderrHere;
  // The callback gets a view, so the text is copied into the vector at once. It also refers to a
  // local vector, which is why the capture has to end before the test returns.
  platform::CaptureDiagnostics([&lines](std::string_view line) { lines.emplace_back(line); });
  platform::Diagnose({"unnamed, ", "yet captured"});
  platform::StartDiagnostics("tackon");
  platform::Diagnose({"without the name"});
  platform::SetDiagnosticsQuiet(true);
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
  // The statement runs in a child process. With the pipe's read end closed and SIGPIPE at its
  // default, a plain write to descriptor 2 would kill the child, so exit code 0 proves that both
  // the direct write and the one made by the release survive it. Code 3 means the pipe could not
  // be made. The empty pattern accepts any output.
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

// The log's lines with their prefixes checked and taken off: each must
// have the local time with its offset, the program, the node and this
// process's id.
std::vector<std::string> LogBodies(const std::string& log, const std::string& program, const std::string& node) {
  // Program and node go into the pattern unescaped, so callers pass plain words. The offset must
  // be numeric, such as +00:00; a bare Z would not match.
  const std::regex prefix("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2} " + program +
                          " node " + node + " pid " + std::to_string(getpid()) + ": ");
  std::vector<std::string> bodies;
  std::size_t at = 0;
  // Moves from line end to line end, leaving `at` just behind the last one. For "a\nb" it stops at
  // 2 while the size is 3, and the check after the loop reports the unfinished line.
  for (std::size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = log.substr(at, end - at);
    std::smatch m;
    if (!std::regex_search(line, m, prefix)) {
      // Reports and goes on, so that one bad line does not hide the others. An ASSERT would not
      // compile here, since the function returns a value.
      ADD_FAILURE() << "not a log line: " << line;
      continue;
    }
    bodies.push_back(m.suffix());
  }
  EXPECT_EQ(at, log.size()) << "the log ends in a whole line";
  return bodies;
}

TEST_F(Diagnostics, TheLogHasEveryLineWhateverStandardErrorDoes) {
  testsupport::TempDir dir;
  const std::string log = (dir / "door.log").string();
  StandardErrorHere stderrHere;
  platform::StartDiagnostics("tackon");
  platform::OpenDiagnosticsLog(log);
  ASSERT_TRUE(platform::DiagnosticsLogOpen());
  // No node is set yet, so this line carries "-" in its place. That is why the log is later split
  // after its first line and the two parts are checked with different nodes.
  platform::Diagnose({"before the node"});
  platform::SetDiagnosticsNode(7);
  platform::Diagnose({"TACKON_ROWS=24", ": not 25, 43 or 50", "; using 25"});
  platform::SetDiagnosticsQuiet(true);
  platform::Diagnose({"quiet"});
  platform::SetDiagnosticsQuiet(false);
  platform::HoldDiagnostics();
  platform::Diagnose({"held"});
  // Muting while "held" is still waiting keeps it off standard error for good, but the log must
  // have it in its place, between "quiet" and the muted line.
  platform::MuteDiagnostics();
  platform::Diagnose({"muted, \x1B[2J"});
  platform::ReleaseDiagnostics();
  // Goes to the log and not to standard error, whatever the settings are.
  platform::LogDiagnostic({"the log's alone"});
  EXPECT_EQ(stderrHere.Written(), "tackon: before the node\ntackon: TACKON_ROWS=24: not 25, 43 or 50; using 25\n");
  const std::string text = dir.Read("door.log");
  EXPECT_EQ(LogBodies(text.substr(0, text.find('\n') + 1), "tackon", "-"),
            (std::vector<std::string>{"before the node"}));
  const std::string rest = text.substr(text.find('\n') + 1);
  EXPECT_EQ(LogBodies(rest, "tackon", "7"),
            (std::vector<std::string>{"TACKON_ROWS=24: not 25, 43 or 50; using 25", "quiet", "held", "muted, \\x1B[2J",
                                      "the log's alone"}));
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u & ~static_cast<mode_t>(umask(umask(0))));
}

TEST_F(Diagnostics, TheLogAppendsToWhatIsThere) {
  testsupport::TempDir dir;
  dir.Write("door.log", "an earlier run's line\n");
  // Differs from the mode a newly made log gets, so the check at the end shows that opening an
  // existing log leaves its mode alone.
  chmod((dir / "door.log").c_str(), 0600);
  StandardErrorHere stderrHere;
  platform::StartDiagnostics("bulletin");
  platform::OpenDiagnosticsLog((dir / "door.log").string());
  platform::Diagnose({"this run's"});
  const std::string text = dir.Read("door.log");
  EXPECT_EQ(text.rfind("an earlier run's line\n", 0), 0u) << text;
  // The earlier line is 22 bytes with its line end, so what follows must be exactly one whole line
  // of this run.
  EXPECT_EQ(LogBodies(text.substr(22), "bulletin", "-"), (std::vector<std::string>{"this run's"}));
  struct stat st {};
  ASSERT_EQ(stat((dir / "door.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the sysop's mode is kept";
}

TEST_F(Diagnostics, ALogThatIsNoRegularFileIsRefusedInOneLineAndLeftAlone) {
  testsupport::TempDir dir;
  dir.Write("real.log", "the sysop's own\n");
  ASSERT_TRUE(testsupport::MakeSymlink(dir / "real.log", dir / "link.log"));
  // Opening this with O_CREAT and following the link would create "nowhere", which the end of the
  // test looks for.
  ASSERT_TRUE(testsupport::MakeSymlink(dir / "nowhere", dir / "dangling.log"));
  // Nobody reads this FIFO, so an open for writing that waits for a reader would hang the test
  // instead of failing it.
  ASSERT_TRUE(testsupport::MakeFifo(dir / "fifo.log"));
  std::filesystem::create_directory(dir / "dir.log");
  const struct {
    const char* name;
    std::string why;
  } cases[] = {
      {"link.log", "a link, not a file"},
      {"dangling.log", "a link, not a file"},
      {"fifo.log", "not a regular file"},
      {"dir.log", "not a regular file"},
      {"no-such-dir/door.log", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ResetDiagnostics();
    StandardErrorHere stderrHere;
    platform::StartDiagnostics("tackon");
    const std::string path = (dir / c.name).string();
    platform::OpenDiagnosticsLog(path);
    EXPECT_FALSE(platform::DiagnosticsLogOpen());
    platform::Diagnose({"the run goes on"});
    // With no log open the summary goes nowhere: the expected text has the refusal and the one
    // diagnostic, and nothing about the run's end.
    platform::LogRunSummary(0, platform::RunCarrier::Kept, 0);
    EXPECT_EQ(stderrHere.Written(),
              "tackon: TACKON_LOG=" + path + ": " + c.why + ": no log kept\ntackon: the run goes on\n");
  }
  EXPECT_EQ(dir.Read("real.log"), "the sysop's own\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  EXPECT_EQ(testsupport::EntryType(dir / "fifo.log"), S_IFIFO);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "dir.log"));
}

TEST_F(Diagnostics, TheSummaryNamesTheRun) {
  testsupport::TempDir dir;
  // The first entry is the program and is left out of the summary's arguments. The last holds
  // quotes and a line end, which must come out as \x22 and \x0A so that the quoted list stays
  // readable and on one line.
  const char* const argv[] = {"tackon", "1", "PACK.TXT", "C:\\BBS\\BBS.ADD", "two words", "say \"hi\"\n"};
  const struct {
    const char* trace;
    int code;
    platform::RunCarrier carrier;
    uint64_t dropped;
    std::string caller;
    std::string said;  // after "exit N after S.mmm s; "
  } cases[] = {
      {"a run that ended well", 0, platform::RunCarrier::Kept, 0, "Jane Caller",
       "caller \"Jane Caller\"; arguments \"1\" \"PACK.TXT\" \"C:\\BBS\\BBS.ADD\" \"two words\" "
       "\"say \\x22hi\\x22\\x0A\"; carrier kept; 0 bytes dropped for the caller"},
      {"a hang-up that dropped output", 129, platform::RunCarrier::Lost, 4096, "Sam \"the\" \x1B",
       "caller \"Sam \\x22the\\x22 \\x1B\"; arguments \"1\" \"PACK.TXT\" \"C:\\BBS\\BBS.ADD\" \"two "
       "words\" \"say \\x22hi\\x22\\x0A\"; carrier lost; 4096 bytes dropped for the caller"},
      {"a local run", 3, platform::RunCarrier::NoLine, 0, "",
       "caller \"\"; arguments \"1\" \"PACK.TXT\" \"C:\\BBS\\BBS.ADD\" \"two words\" "
       "\"say \\x22hi\\x22\\x0A\"; no caller's line; 0 bytes dropped for the caller"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    platform::ResetDiagnostics();
    // The log appends, so a file left by the previous case would give two summaries where one is
    // expected.
    std::filesystem::remove(dir / "door.log");
    platform::StartDiagnostics("tackon", 6, argv);
    platform::OpenDiagnosticsLog((dir / "door.log").string());
    platform::SetDiagnosticsNode(3);
    platform::SetDiagnosticsCaller(c.caller);
    // Sleeps between the start and the summary, so the reported time has a known lower bound of 20
    // ms.
    usleep(20'000);
    platform::LogRunSummary(c.code, c.carrier, c.dropped);
    const std::vector<std::string> bodies = LogBodies(dir.Read("door.log"), "tackon", "3");
    ASSERT_EQ(bodies.size(), 1u);
    const std::regex form("^run ended: exit " + std::to_string(c.code) + " after ([0-9]+)\\.([0-9]{3}) s; (.*)$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(bodies[0], m, form)) << bodies[0];
    // Seconds and milliseconds are matched apart: "0.021" gives 0 * 1000 + 21. There is no upper
    // bound, since a busy machine may take longer.
    EXPECT_GE(std::stoi(m[1]) * 1000 + std::stoi(m[2]), 20) << "the time since the start";
    EXPECT_EQ(m[3], c.said);
  }
}

// A log that stops taking lines (a full disk, the file-size limit) is said
// once on standard error, and the run goes on as it would have.
TEST(DiagnosticsDeathTest, ALogThatStopsTakingLinesIsSaidOnceAndChangesNothingElse) {
  testsupport::TempDir dir;
  // Far longer than the test's own standard error will be, so that only
  // the log meets the limit.
  dir.Write("door.log", std::string(20000, 'x') + "\n");
  const std::string log = (dir / "door.log").string();
  // The file holds 20001 bytes and the limit is 20100, so "fits" goes in behind its prefix and the
  // next line does not. That write may fail outright or stop part way, hence the two reasons in
  // the pattern; the stale EISDIR must not show up as either. SIGXFSZ at its default would kill
  // the child, so code 0 also shows the signal does no harm. Code 4 would mean the log still
  // counts as open.
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_DFL);
        platform::StartDiagnostics("tackon");
        platform::OpenDiagnosticsLog(log);
        platform::Diagnose({"fits"});
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 20100;
        setrlimit(RLIMIT_FSIZE, &limit);
        // Left over from something earlier: not what the log's write met.
        errno = EISDIR;
        platform::Diagnose({"a line that takes the log past its limit"});
        platform::Diagnose({"still said on standard error"});
        _exit(platform::DiagnosticsLogOpen() ? 4 : 0);
      },
      ::testing::ExitedWithCode(0),
      "tackon: a line that takes the log past its limit\ntackon: TACKON_LOG=.*door.log: the log takes no more: "
      "(File too large|a short write)\ntackon: still said on standard error\n$");
}

}  // namespace
