// Arguments, environment, date and time, the run-time error report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/dos/diagnostics.h"
#include "platform/dos/dos_env.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/stdout.h"
#include "platform/pc/clock.h"

namespace {

std::string captured;
// The sink keeps its bytes in the file-wide string above. It only appends, so a test that compares
// the string clears it first.
void Capture(std::string_view bytes) { captured += bytes; }

// The program's own name is not counted, so four words give a count of 3 and number 1 is "01". A
// word with a space stays one word, 300 letters are cut to 255, and a number past the end or below
// zero gives an empty string.
TEST(DosEnv, ArgumentsAreWordsAsGivenCutAt255) {
  const std::string longWord(300, 'w');
  const char* argv[] = {"tackon", "01", "C:\\MY FILES\\PACK.TXT", longWord.c_str()};
  platform::SetProgramArguments(4, argv);
  EXPECT_EQ(platform::ParamCount(), 3);
  EXPECT_EQ(platform::ParamStr(1), "01");
  EXPECT_EQ(platform::ParamStr(2), "C:\\MY FILES\\PACK.TXT");
  EXPECT_EQ(platform::ParamStr(3).Length(), 255u);
  EXPECT_EQ(platform::ParamStr(4), "");
  EXPECT_EQ(platform::ParamStr(-1), "");
}

// The name asked for is upper-cased before the lookup, so a mixed-case spelling reaches the same
// variable. A variable that is not set reads as an empty string, not as an error.
TEST(DosEnv, EnvironmentIsLookedUpByTheUpperCasedName) {
  setenv("TACKONTESTVAR", "C:\\BBS", 1);
  EXPECT_EQ(platform::GetEnv("TackOnTestVar"), "C:\\BBS");
  EXPECT_EQ(platform::GetEnv("TACKONTESTVAR"), "C:\\BBS");
  unsetenv("TACKONTESTVAR");
  EXPECT_EQ(platform::GetEnv("tackontestvar"), "");
}

TEST(DosEnv, DateAndTimeComeFromTheInstalledClock) {
  platform::LocalDateTime at;
  at.year = 2005;
  at.month = 3;
  at.day = 5;
  at.dayOfWeek = 6;
  at.hour = 9;
  at.minute = 5;
  at.second = 3;
  at.microsecond = 470000;
  platform::ManualClock clock(at);
  platform::SetClock(&clock);
  const platform::DosDate d = platform::GetDate();
  const platform::DosTime t = platform::GetTime();
  // The clock is a local of this test, so it is taken out before the test can end and leave the
  // process with a dangling pointer.
  platform::SetClock(nullptr);
  EXPECT_EQ(d.year, 2005);
  EXPECT_EQ(d.month, 3);
  EXPECT_EQ(d.day, 5);
  EXPECT_EQ(d.dayOfWeek, 6);
  EXPECT_EQ(t.hour, 9);
  EXPECT_EQ(t.minute, 5);
  EXPECT_EQ(t.second, 3);
  // Hundredths come from the microseconds: 470000 / 10000 = 47.
  EXPECT_EQ(t.hundredths, 47);
}

TEST(DosEnvDeathTest, RunTimeErrorReportsOnStdoutAndExitsWithTheErrorNumber) {
  EXPECT_EXIT(
      {
        platform::SetStdoutSink(Capture);
        captured.clear();
        platform::RunTimeError(5, "PACK.TXT");
      },
      ::testing::ExitedWithCode(5), "");
  // The child's captured string is lost with the child, so the wording is checked here through the
  // function that builds it, in the test's own process.
  EXPECT_EQ(platform::RunTimeErrorText(5, "PACK.TXT"), "Runtime error 5: File access denied (PACK.TXT)\r\n");
  EXPECT_EQ(platform::RunTimeErrorText(101, "TACKON.TMP"), "Runtime error 101: Disk write error (TACKON.TMP)\r\n");
}

// The sysop's copy of the report, on standard error, says where the file
// was on the host; the console's report stays as it is.
TEST(DosEnvDeathTest, RunTimeErrorTellsTheSysopTheHostPath) {
  // The patterns are regular expressions matched against the child's standard error, hence the
  // escaped brackets and backslashes. An empty file name, as with error 203, leaves out both the
  // name in brackets and the host path. The Z: case needs TACKON_DRIVE_Z to be unset where the
  // tests run.
  const struct {
    int error;
    const char* file;
    const char* stderrPattern;
  } cases[] = {
      {5, "PACK.TXT",
       "^tackon: Runtime error 5: File access denied \\(PACK.TXT\\); host path /.*/PACK.TXT, which does not exist\n$"},
      {3, "Z:\\BBS\\BBS.ADD",
       "tackon: Runtime error 3: Path not found \\(Z:\\\\BBS\\\\BBS.ADD\\); no host path: drive Z: is not mapped "
       "\\(TACKON_DRIVE_Z is not set\\)\n$"},
      {203, "", "^tackon: Runtime error 203: Out of memory\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EXIT(
        {
          platform::SetStdoutSink(Capture);
          platform::StartDiagnostics("tackon");
          platform::RunTimeError(c.error, c.file);
        },
        ::testing::ExitedWithCode(c.error), c.stderrPattern);
  }
}

// The one check every program makes after a file operation: success goes
// on, any DOS error ends the program with that error as its exit code.
TEST(DosEnvDeathTest, CheckPassesSuccessAndEndsTheProgramOnAnyError) {
  // Called in the test process itself: if success did not return, the whole test program would end
  // here. The errors below need a child for the same reason.
  platform::Check(platform::DosOk, "PACK.TXT");
  for (int error : {2, 3, 5, 100, 101}) {
    SCOPED_TRACE(error);
    EXPECT_EXIT(platform::Check(error, "PACK.TXT"), ::testing::ExitedWithCode(error), "");
  }
}

TEST(Stdout, SinkCanBeReplacedAndRestored) {
  captured.clear();
  platform::SetStdoutSink(Capture);
  platform::WriteStdout("abc");
  platform::SetStdoutSink(nullptr);
  // The string still holds what the sink took while it was in place, and it was cleared first
  // because other tests append to it.
  EXPECT_EQ(captured, "abc");
}

}  // namespace
