// One door log shared by many runs at once, as a board with many nodes
// keeps it: every line whole and in its run's order, each run's summary
// there, whatever else the other runs write at the same moment.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/node_on_disk.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int Runs = 16;

TEST(DoorLog, RunsAtOnceWriteWholeLinesAndEachItsSummary) {
  testsupport::TempDir shared;
  const std::string log = (shared / "door.log").string();
  // Long lines, so that a line written in pieces would show: a screen
  // dump that cannot be written, at a path of a few kilobytes.
  const std::string longDump = (shared / "no-such-dir").string() + "/" + std::string(200, 'd') + "/" +
                               std::string(200, 'u') + "/" + std::string(200, 'm') + "/" + std::string(200, 'p');
  struct Node {
    std::unique_ptr<testsupport::TempDir> dir;
    std::unique_ptr<testsupport::NodeOnDisk> node;
    testsupport::RunningProgram running;
  };
  std::vector<Node> nodes(Runs);
  for (int i = 0; i < Runs; ++i) {
    Node& n = nodes[static_cast<std::size_t>(i)];
    n.dir = std::make_unique<testsupport::TempDir>();
    n.node = std::make_unique<testsupport::NodeOnDisk>(*n.dir);
    n.node->record.SetUserName("CALLER " + std::to_string(i));
    n.node->record.SetTimeLeft(600);
    n.node->Write();
    n.node->WriteConferences("CONFERENCE     1   Main_Board\r\n");
    n.node->WriteAddFile("By @UPLOADER    @\r\n");
    n.node->WriteText("old text\r\n");
  }
  for (Node& n : nodes) {
    testsupport::ProgramRun run = n.node->Run("tackon", {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"});
    testsupport::SetVariable(run.env, "TACKON_LOG", log);
    testsupport::SetVariable(run.env, "TACKON_ROWS", "24");
    testsupport::SetVariable(run.env, "TACKON_VIDEO", "vgaa");
    testsupport::SetVariable(run.env, "TACKON_SCREEN_DUMP", longDump);
    testsupport::SetVariable(run.env, "TACKON_QUIET", "1");
    // The runs are all node 1 at once: with their consoles at the default
    // place, all but one would also log that another holds the console.
    testsupport::SetVariable(run.env, "TACKON_CONSOLE", "off");
    n.running = testsupport::StartProgram(run);
  }
  std::map<pid_t, std::string> callerOf;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    callerOf[nodes[i].running.pid] = "CALLER " + std::to_string(i);
    const testsupport::ProgramResult r = testsupport::WaitProgram(nodes[i].running);
    EXPECT_EQ(r.exitCode, 0) << i;
  }

  const std::string text = shared.Read("door.log");
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text.back(), '\n');
  const std::regex line(
      "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2} tackon node (-|1) pid ([0-9]+): "
      "(.*)$");
  const std::string videoLine = "TACKON_VIDEO=vgaa: not vga, ega, ega-mono, mcga, cga or mono; using vga";
  const std::string dumpLine =
      "TACKON_SCREEN_DUMP=" + longDump + ": cannot write the screen there: No such file or directory";
  const std::string rowsLine = "TACKON_ROWS=24: not 25, 43 or 50; using 25";
  std::map<pid_t, std::vector<std::string>> linesOf;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string one = text.substr(at, end - at);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(one, m, line)) << "a line not whole: " << one.substr(0, 300);
    const pid_t pid = static_cast<pid_t>(std::stol(m[2]));
    ASSERT_EQ(callerOf.count(pid), 1u) << one.substr(0, 300);
    linesOf[pid].push_back(m[3]);
  }
  ASSERT_EQ(linesOf.size(), static_cast<std::size_t>(Runs));
  for (const auto& [pid, lines] : linesOf) {
    SCOPED_TRACE(callerOf[pid]);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], videoLine);
    EXPECT_EQ(lines[1], rowsLine);
    EXPECT_EQ(lines[2], dumpLine);
    const std::regex summary("^run ended: exit 0 after [0-9]+\\.[0-9]{3} s; caller \"" + callerOf[pid] +
                             "\"; arguments \"1\" \"PACK.TXT\" \"C:\\\\BBS\\\\BBS.ADD\"; carrier kept; 0 "
                             "bytes dropped for the caller$");
    EXPECT_TRUE(std::regex_match(lines[3], summary)) << lines[3];
  }
}

}  // namespace
