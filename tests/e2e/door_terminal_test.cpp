// The real tackon in a real terminal: a tmux pane of 80 by 25 in which the
// program draws the local screen. What it writes into the pane is recorded
// and replayed into an independent terminal emulator up to the point where
// the program gives the terminal back: the status bar in rows 1 and 2 in
// the node's colours with the caller's data, the banner in its colours
// below it, or the usage screen; then the terminal's modes as before, and
// on the normal screen, as the sysop reads it after the run, that last
// screen's text.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "session/records.h"
#include "tests/support/node_on_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"
#include "tests/support/vterm_screen.h"

namespace {

// What terminal mode writes when it gives the terminal back.
constexpr std::string_view RestoreSequence = "\x1B[0m\x1B[0 q\x1B[?25h\x1B[?1049l";

class DoorInTerminal : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    testsupport::NodeOnDisk node(dir);
    node.config.SetBarForeground(14);
    node.config.SetBarBackground(1);
    node.record.SetLocation("Amsterdam");
    node.record.SetSecurityLevel(50);
    node.record.SetConference(1);
    node.record.SetGraphics("ANS");
    node.record.SetStatusBarOn(true);
    node.record.SetTimeLeft(1800);
    node.Write();
    node.WriteConferences("CONFERENCE     1   Main_Board\r\n");
    node.WriteAddFile("By @UPLOADER    @\r\n");
    node.WriteText("old text\r\n");
  }

  // Runs tackon with these words in a fresh pane; returns the screen the
  // program had drawn when it gave the terminal back. Its diagnostics go to
  // a file, unless they are to reach the pane as well.
  void RunInPane(const std::string& words, bool diagnosticsOnThePane = false) {
    const std::string d = dir.path().string();
    // A run before this one in the same test leaves its files behind.
    for (const char* name : {"go", "stream", "status", "before", "after", "stderr"}) {
      std::filesystem::remove(dir / name);
    }
    left.clear();
    // The pane waits for the recording to start before the program runs.
    testsupport::Environment env = testsupport::NodeEnvironment(dir.path());
    testsupport::SetVariable(env, "TACKON_DISPLAY", "terminal");
    dir.Write("run.sh", "while [ ! -e " + d + "/go ]; do sleep 0.02; done\n" + "stty -a > " + d + "/before\n" + "cd " +
                            d + "/UP && " + testsupport::ShellAssignments(env) + std::string(TACKON_BIN_DIR) +
                            "/tackon " + words + (diagnosticsOnThePane ? "" : " 2>" + d + "/stderr") + "\n" +
                            "echo $? > " + d + "/status\n" + "stty -a > " + d + "/after\n" + "echo AFTER\n" +
                            "sleep 30\n");
    testsupport::TmuxPane pane("sh " + d + "/run.sh");
    pane.Tmux("pipe-pane -o 'cat > " + d + "/stream'");
    dir.Write("go", "");
    ASSERT_TRUE(pane.WaitFor("AFTER"));
    status = dir.Read("status");
    EXPECT_EQ(dir.Read("after"), dir.Read("before"));
    EXPECT_EQ(pane.Tmux("display -p '#{alternate_on} #{cursor_flag}'"), "0 1\n");
    // The recorder may still be writing what the pane already shows.
    std::string stream;
    std::size_t restore = std::string::npos;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (restore == std::string::npos && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      stream = dir.Read("stream");
      restore = stream.rfind(RestoreSequence);
    }
    ASSERT_NE(restore, std::string::npos) << "terminal mode never gave the terminal back";
    drawn = stream.substr(0, restore);
    screen.Feed(drawn);
    // What stays on the terminal: its rows, scrolled-off ones included, up
    // to the shell's next line.
    std::istringstream lines(pane.Capture(false, true));
    for (std::string line; std::getline(lines, line) && line.rfind("AFTER", 0) != 0;) {
      line.erase(line.find_last_not_of(' ') + 1);
      left.push_back(line);
    }
    while (!left.empty() && left.front().empty()) left.erase(left.begin());
  }

  // The row left on the terminal after the run that holds this text
  // (UTF-8), or -1.
  int LeftRowWith(const std::string& text) const {
    for (std::size_t row = 0; row < left.size(); ++row) {
      if (left[row].find(text) != std::string::npos) return static_cast<int>(row);
    }
    return -1;
  }

  std::string Row(int row) const {
    std::string text;
    for (int column = 0; column < 80; ++column) {
      const char32_t ch = screen.At(row, column).ch;
      text.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
    }
    return text;
  }
  int RowWith(const std::string& text) const {
    for (int row = 0; row < 25; ++row) {
      if (Row(row).find(text) != std::string::npos) return row;
    }
    return -1;
  }
  uint8_t Attr(int row, int column) const { return screen.At(row, column).attr; }

  void ExpectStatusBar() {
    EXPECT_EQ(Row(0).rfind("JOHN SMITH", 0), 0u) << Row(0);
    EXPECT_EQ(Row(1).rfind("Amsterdam", 0), 0u) << Row(1);
    EXPECT_NE(Row(0).find("SecLvl:[50 ]"), std::string::npos) << Row(0);
    for (int column : {0, 40, 79}) {
      SCOPED_TRACE(column);
      EXPECT_EQ(Attr(0, column) & 0x7F, 0x1E);  // yellow on blue, the node's bar colours
      EXPECT_EQ(Attr(1, column) & 0x7F, 0x1E);
    }
  }

  testsupport::TempDir dir;
  testsupport::VtermScreen screen{25, 80};
  std::string drawn;  // what the program wrote to the pane while it was its
  std::string status;
  std::vector<std::string> left;
};

TEST_F(DoorInTerminal, StatusBarAndBannerInTheirColours) {
  RunInPane("1 PACK.TXT C:\\\\BBS\\\\BBS.ADD");
  EXPECT_EQ(status, "0\n");
  ExpectStatusBar();
  const int row = RowWith("KeLPiE Tack-On V1.0 By ZeNuBi/KeLPiE");
  ASSERT_GE(row, 2);
  EXPECT_EQ(Row(row), std::string(14, ' ') + "--*-- KeLPiE Tack-On V1.0 By ZeNuBi/KeLPiE --*--" + std::string(18, ' '));
  // Dashes magenta, stars light magenta, words light grey, all on black.
  const struct {
    int column;
    uint8_t attr;
  } cells[] = {{14, 0x05}, {15, 0x05}, {16, 0x0D}, {17, 0x05}, {20, 0x07}, {40, 0x07}, {57, 0x05}, {59, 0x0D}};
  for (const auto& c : cells) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(Attr(row, c.column), c.attr);
  }
  EXPECT_NE(dir.Read("UP/PACK.TXT"), "old text\r\n");
  // After the run the sysop still reads the bar and the banner.
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(LeftRowWith("JOHN SMITH"), 0);
  EXPECT_EQ(LeftRowWith("Amsterdam"), 1);
  EXPECT_EQ(LeftRowWith("--*-- KeLPiE Tack-On V1.0 By ZeNuBi/KeLPiE --*--"), row);
  EXPECT_EQ(left.back(), std::string(14, ' ') + "--*-- KeLPiE Tack-On V1.0 By ZeNuBi/KeLPiE --*--");
}

TEST_F(DoorInTerminal, UsageScreenBelowTheStatusBar) {
  RunInPane("1 PACK.TXT");
  EXPECT_EQ(status, "0\n");
  ExpectStatusBar();
  // 23 lines and their line ends in the 23 rows under the bar: the window
  // has scrolled once, so usage line k stands in screen row k + 1.
  EXPECT_EQ(RowWith("  Usage: TACKON <Node> <Textfile> <Add-File>"), 3);
  EXPECT_EQ(RowWith("UPLOADER        TIME         AREA       NODE"), 16);
  EXPECT_EQ(RowWith(">>--[KeLPiE Tack-On V1.0 By ZeNuBi/KeLPiE]"), 23);
  EXPECT_EQ(dir.Read("UP/PACK.TXT"), "old text\r\n");
  // The screen stays on the terminal but for its last row, left empty by
  // the last line end.
  ASSERT_EQ(left.size(), 24u);
  EXPECT_EQ(LeftRowWith("JOHN SMITH"), 0);
  EXPECT_EQ(LeftRowWith("  Usage: TACKON <Node> <Textfile> <Add-File>"), 3);
  EXPECT_EQ(LeftRowWith(">>--[KeLPiE Tack-On V1.0 By ZeNuBi/KeLPiE]"), 23);
}

TEST_F(DoorInTerminal, FatalStartUpMessageStaysReadableAfterTheRun) {
  const struct {
    const char* words;
    const char* message;  // UTF-8, as the terminal shows it
  } cases[] = {
      {"0 PACK.TXT", "\u25A0 Invalid Node Number!"},
      {"7 PACK.TXT", "\u25A0 File Not Found: C:\\BBS\\CONFIG.7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    RunInPane(c.words);
    EXPECT_EQ(status, "0\n");
    ASSERT_FALSE(left.empty());
    const int row = LeftRowWith(c.message);
    EXPECT_GE(row, 0);
    EXPECT_LE(row, 2);  // the message alone at the top, nothing of the run below it
    EXPECT_EQ(left.size(), 3u);
  }
}

// The sysop's diagnostics go to standard error, here the very terminal
// the local screen is drawn on: they wait until the program has given the
// terminal back and come out below the last screen, never inside the page.
TEST_F(DoorInTerminal, DiagnosticsComeOutBelowTheLastScreen) {
  RunInPane("0 PACK.TXT", true);
  EXPECT_EQ(status, "0\n");
  EXPECT_EQ(drawn.find("tackon:"), std::string::npos) << "a diagnostic was written into the page";
  ASSERT_GE(left.size(), 4u);
  EXPECT_EQ(LeftRowWith("\u25A0 Invalid Node Number!"), 2);
  std::string below;
  for (std::size_t row = 3; row < left.size(); ++row) below += left[row];
  EXPECT_EQ(below,
            "tackon: Invalid Node Number!; \"0\" is not a node number from 1 to 255 (decimal, or $ and "
            "hexadecimal)");
}

}  // namespace
