// The host display modes of a real program run: text mode turns the
// console's code page 437 into UTF-8 lines, none shows nothing, and the
// screen dump holds the page at the end whatever the mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

testsupport::ProgramResult RunDemo(const testsupport::TempDir& dir, const std::string& mode,
                                   const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  testsupport::ProgramRun run;
  run.program = "screen_demo";
  run.cwd = dir.path();
  run.env = {{"TACKON_DISPLAY", mode}, {"TACKON_SCREEN_DUMP", (dir / "dump").string()}, {"SCREEN_DEMO_EXIT", "1"}};
  for (auto& e : extra) run.env.push_back(e);
  return testsupport::RunProgram(run);
}

TEST(DisplayModes, TextModeWritesTheConsoleAsUtf8Lines) {
  testsupport::TempDir dir;
  const testsupport::ProgramResult r = RunDemo(dir, "text");
  EXPECT_EQ(r.exitCode, 0);
  // Only what went through the console: the ANSI text without its escape
  // sequences and standard output; the door texts and the bar went
  // straight into video memory.
  EXPECT_EQ(r.out, "ansi plain blink\nstdout: \u2554\u2550\u2557 caf\u00e9\n\n");
  const std::string dump = dir.Read("dump");
  EXPECT_EQ(dump.substr(0, dump.find('\n')),
            "SYSOP DEMO                   SecLvl:[100] Left: 60          Flags:[Ascqf-] 421kb");
  EXPECT_NE(dump.find("\u2551 SCREEN \u2551 \u2588\u2588\u2593\u2592\u2591 \u25A0 done\n"), std::string::npos);
  EXPECT_NE(dump.find("\nPress keys; q ends.\n"), std::string::npos);
}

TEST(DisplayModes, NoneShowsNothingButTheDumpIsWritten) {
  testsupport::TempDir dir;
  const testsupport::ProgramResult r = RunDemo(dir, "none");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(dir.Read("dump").find("Press keys"), std::string::npos);
}

TEST(DisplayModes, TerminalWithoutATerminalFallsBackToText) {
  testsupport::TempDir dir;
  const testsupport::ProgramResult r = RunDemo(dir, "terminal");
  EXPECT_NE(r.out.find("ansi plain blink\n"), std::string::npos);
}

TEST(DisplayModes, CallerOnStandardOutputKeepsTheLocalScreenOffIt) {
  testsupport::TempDir dir;
  // No controlling terminal in the test run: the local display goes nowhere,
  // and nothing of it reaches the caller's side.
  const testsupport::ProgramResult r = RunDemo(dir, "text", {{"TACKON_COM1", "stdio"}});
  EXPECT_EQ(r.out.find("ansi plain blink"), std::string::npos);
}

TEST(DisplayModes, FortyThreeRowsAndAMonochromeAdapter) {
  testsupport::TempDir dir;
  const testsupport::ProgramResult r = RunDemo(dir, "none", {{"TACKON_ROWS", "43"}, {"TACKON_VIDEO", "mono"}});
  EXPECT_EQ(r.exitCode, 0);
  const std::string dump = dir.Read("dump");
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 43);
  // The monochrome page is shown: the bar went to the colour page.
  EXPECT_EQ(dump.find("SYSOP DEMO"), std::string::npos);
  EXPECT_NE(dump.find("Press keys"), std::string::npos);
}

}  // namespace
