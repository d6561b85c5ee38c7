// Terminal mode in a real terminal: screen_demo runs in a tmux pane; what
// tmux shows (characters and colours) must be the emulated page, keys typed
// there must arrive as PC keys, and after the program ends, normally or by
// any signal that ends it, the terminal must be back in its normal modes
// with the last page left readable on its normal screen. Stopped from
// outside, it gives the terminal back until it is continued.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/dos/cp437.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"
#include "tests/support/vterm_screen.h"

namespace {

using testsupport::HaveTmux;
using testsupport::TmuxPane;

bool WaitForFile(const std::filesystem::path& path, int seconds = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class TerminalMode : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  }
  // The shell line run in the pane: the terminal's modes before and after
  // the program, its exit status, then a pause so the pane stays to be read.
  std::string Command() const {
    const std::string d = dir_.path().string();
    return "stty -a > " + d + "/before; TACKON_DISPLAY=terminal TACKON_SCREEN_DUMP=" + d +
           "/dump SCREEN_DEMO_CELLS=" + d + "/cells SCREEN_DEMO_PID=" + d + "/pid " + std::string(TACKON_BIN_DIR) +
           "/screen_demo; echo $? > " + d + "/status; stty -a > " + d + "/after; echo AFTER; sleep 30";
  }
  std::string File(const char* name) const { return testsupport::ReadFile(dir_ / name); }

  // A capture-pane -e copy replayed into an independent emulator: rows come
  // one per line (colours carry over from the line before); the last line
  // end must not scroll the emulator.
  static void Replay(const std::string& shown, testsupport::VtermScreen& term) {
    std::string replay;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (shown[i] == '\n') {
        if (i + 1 < shown.size()) replay += "\r\n";
      } else {
        replay.push_back(shown[i]);
      }
    }
    term.Feed(replay);
  }

  // Cells of the first `rows` rows that differ between the terminal and the
  // page the program left (SCREEN_DEMO_CELLS). With visibleOnly, a blank on
  // black may show in any colour: the terminal need not draw it at all.
  int PageMismatches(const testsupport::VtermScreen& term, int rows, bool visibleOnly) {
    std::istringstream cells(File("cells"));
    int mismatches = 0;
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < 80; ++column) {
        std::string hex;
        if (!(cells >> hex)) {
          ADD_FAILURE() << "no cell " << row << "," << column;
          return mismatches + 1;
        }
        const auto value = std::stoul(hex, nullptr, 16);
        const auto ch = static_cast<uint8_t>(value >> 8);
        const auto attr = static_cast<uint8_t>(value & 0xFF);
        const char32_t glyph = platform::Cp437ToUnicode(ch);
        const bool blank = glyph == U' ' || glyph == U'\u00A0';
        const testsupport::VtermCell cell = term.At(row, column);
        const bool chOk = blank ? cell.ch == U' ' || cell.ch == glyph : cell.ch == glyph;
        const bool attrOk = cell.attr == attr || (visibleOnly && blank && (attr & 0x70) == 0);
        if (!chOk || !attrOk) {
          if (mismatches++ < 3) {
            ADD_FAILURE() << row << "," << column << ": pane U+" << std::hex << static_cast<uint32_t>(cell.ch) << "/"
                          << int{cell.attr} << ", page " << int{ch} << "/" << int{attr};
          }
        }
      }
    }
    return mismatches;
  }

  // The pane's rows after the program ended, trailing blanks removed.
  static std::vector<std::string> PaneRows(const TmuxPane& pane) {
    std::vector<std::string> rows;
    std::istringstream lines(pane.Capture(false));
    for (std::string line; std::getline(lines, line);) {
      line.erase(line.find_last_not_of(' ') + 1);
      rows.push_back(line);
    }
    return rows;
  }

  // Modes as before the run, the alternate screen left and the cursor
  // shown; on the normal screen the page as the program left it, in its
  // colours, trailing empty rows dropped, and the shell's next line right
  // below it in the terminal's own colours.
  // A shell that reports how the program ended (a crash) puts its note
  // between the page and the next line.
  void ExpectRestored(const TmuxPane& pane, const char* status, const std::string& shellNote = "") {
    ASSERT_TRUE(pane.WaitFor("AFTER"));
    EXPECT_EQ(File("status"), std::string(status) + "\n");
    EXPECT_EQ(File("after"), File("before"));
    EXPECT_EQ(pane.Tmux("display -p '#{alternate_on} #{cursor_flag}'"), "0 1\n");

    const std::vector<std::string> rows = PaneRows(pane);
    std::vector<std::string> page;
    std::istringstream dump(File("dump"));
    for (std::string line; std::getline(dump, line);) page.push_back(line);
    while (!page.empty() && page.back().empty()) page.pop_back();
    ASSERT_FALSE(page.empty());
    ASSERT_GT(rows.size(), page.size());
    for (std::size_t row = 0; row < page.size(); ++row) {
      SCOPED_TRACE(row);
      EXPECT_EQ(rows[row], page[row]);
    }
    std::size_t next = page.size();
    if (!shellNote.empty()) {
      // The note, with the command line it names, may take several rows.
      EXPECT_NE(rows[next].find(shellNote), std::string::npos) << rows[next];
      while (next + 1 < rows.size() && rows[next] != "AFTER") ++next;
    }
    EXPECT_EQ(rows[next], "AFTER");

    testsupport::VtermScreen term(25, 80);
    Replay(pane.Capture(true), term);
    EXPECT_EQ(PageMismatches(term, static_cast<int>(page.size()), true), 0);
    EXPECT_EQ(term.At(static_cast<int>(page.size()), 0).attr, 0x07);
  }
  testsupport::TempDir dir_;
};

TEST_F(TerminalMode, PaneShowsThePageAndKeysArriveAsPcKeys) {
  TmuxPane pane(Command());
  ASSERT_TRUE(pane.WaitFor("Press keys"));
  pane.Tmux("send-keys F1");
  ASSERT_TRUE(pane.WaitFor("key 0 59"));
  pane.Tmux("send-keys M-a");
  ASSERT_TRUE(pane.WaitFor("key 0 30"));
  pane.Tmux("send-keys C-F2");
  ASSERT_TRUE(pane.WaitFor("key 0 95"));
  pane.Tmux("send-keys Escape");
  ASSERT_TRUE(pane.WaitFor("key 27"));
  pane.Tmux("send-keys PageDown");
  ASSERT_TRUE(pane.WaitFor("key 0 81"));
  pane.Tmux("send-keys C-z");  // a key for a DOS program, not a suspend
  ASSERT_TRUE(pane.WaitFor("key 26"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string shown = pane.Capture(true);
  pane.Tmux("send-keys q");
  ExpectRestored(pane, "0");

  // The page as the program left it, cell by cell, against the pane.
  testsupport::VtermScreen term(25, 80);
  Replay(shown, term);
  EXPECT_EQ(PageMismatches(term, 25, false), 0);
  EXPECT_NE(File("dump").find("\u2554\u2550\u2550"), std::string::npos);  // the box, as UTF-8
}

TEST_F(TerminalMode, SigtermRestoresTheTerminal) {
  TmuxPane pane(Command());
  ASSERT_TRUE(pane.WaitFor("Press keys"));
  ASSERT_TRUE(WaitForFile(dir_ / "pid"));
  const int pid = std::stoi(File("pid"));
  ASSERT_GT(pid, 1);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ExpectRestored(pane, "143");
  EXPECT_NE(File("dump").find("Press keys"), std::string::npos);
}

// Every signal whose default action ends the process ends it as SIGTERM
// does: through the exit chain, which gives the terminal back.
TEST_F(TerminalMode, EveryEndingSignalRestoresTheTerminal) {
  struct Case {
    const char* trace;
    int signo;
    const char* shellNote;
  } cases[] = {
      {"SIGQUIT", SIGQUIT, ""},
      {"SIGUSR1", SIGUSR1, ""},
      {"SIGUSR2", SIGUSR2, ""},
      {"SIGALRM", SIGALRM, ""},
      {"SIGHUP", SIGHUP, ""},
      {"a real-time signal", SIGRTMIN + 3, ""},
#ifndef __SANITIZE_ADDRESS__
      // A crash (here a SIGSEGV sent from outside) still ends as a crash,
      // which the shell reports. The sanitizer build keeps its own handler
      // for it, which reports instead.
      {"SIGSEGV", SIGSEGV, "Segmentation fault"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    std::filesystem::remove(dir_ / "pid");
    std::filesystem::remove(dir_ / "status");
    TmuxPane pane(Command());
    ASSERT_TRUE(pane.WaitFor("Press keys"));
    ASSERT_TRUE(WaitForFile(dir_ / "pid"));
    const int pid = std::stoi(File("pid"));
    ASSERT_GT(pid, 1);
    ASSERT_EQ(kill(pid, c.signo), 0);
    ExpectRestored(pane, std::to_string(128 + c.signo).c_str(), c.shellNote);
    EXPECT_NE(File("dump").find("Press keys"), std::string::npos);
  }
}

// Under a shell with job control, as a sysop runs it: stopped with SIGTSTP
// (Ctrl-Z is a key for the program; the signal comes from outside), the
// shell gets its terminal back in its own modes, off the alternate screen;
// brought back with fg, the program has its modes and its page again.
TEST_F(TerminalMode, StoppedFromOutsideItGivesTheTerminalBackUntilContinued) {
  const std::string d = dir_.path().string();
  dir_.Write("run.sh", "set -m\nstty -a > " + d + "/before\nTACKON_DISPLAY=terminal SCREEN_DEMO_PID=" + d + "/pid " +
                           std::string(TACKON_BIN_DIR) + "/screen_demo\necho $? > " + d +
                           "/stopped_status\nstty -a > " + d + "/stopped\necho STOPPED\nread line\nfg\necho $? > " + d +
                           "/status\nstty -a > " + d + "/after\necho AFTER\nsleep 30\n");
  TmuxPane pane("sh " + d + "/run.sh");
  ASSERT_TRUE(pane.WaitFor("Press keys"));
  ASSERT_TRUE(WaitForFile(dir_ / "pid"));
  const int pid = std::stoi(File("pid"));
  ASSERT_GT(pid, 1);
  ASSERT_EQ(pane.Tmux("display -p '#{alternate_on}'"), "1\n");

  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(pane.WaitFor("STOPPED"));
  EXPECT_EQ(File("stopped_status"), std::to_string(128 + SIGTSTP) + "\n");
  EXPECT_EQ(File("stopped"), File("before"));
  EXPECT_EQ(pane.Tmux("display -p '#{alternate_on} #{cursor_flag}'"), "0 1\n");
  const std::string stat = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t state = stat.rfind(") ");
  ASSERT_NE(state, std::string::npos);
  EXPECT_EQ(stat[state + 2], 'T') << "not stopped";

  pane.Tmux("send-keys Enter");  // the script's fg continues it
  ASSERT_TRUE(pane.WaitFor("Press keys"));
  EXPECT_EQ(pane.Tmux("display -p '#{alternate_on}'"), "1\n");
  std::string tty = pane.Tmux("display -p '#{pane_tty}'");
  if (tty.ends_with("\n")) tty.pop_back();
  EXPECT_NE(testsupport::Shell("stty -a -F " + tty), File("before")) << "the modes are not the program's again";
  pane.Tmux("send-keys F1");
  ASSERT_TRUE(pane.WaitFor("key 0 59")) << "keys no longer arrive as PC keys";
  pane.Tmux("send-keys q");
  ASSERT_TRUE(pane.WaitFor("AFTER"));
  EXPECT_EQ(File("status"), "0\n");
  EXPECT_EQ(File("after"), File("before"));
  EXPECT_EQ(pane.Tmux("display -p '#{alternate_on} #{cursor_flag}'"), "0 1\n");
}

}  // namespace
