// Node files from a board's words: `nodefile make` with options gives the
// very node files and settings that `nodefile import` gives for a drop file
// saying the same, whatever kind of line the caller is on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// A 31-line DOOR.SYS with the port, speed, node, caller, seconds left,
// graphics and conference given, and every counter the options have no
// word for left empty.
std::string DoorSys(const std::string& port, const std::string& speed, const std::string& node, const std::string& name,
                    const std::string& location, const std::string& seconds, const std::string& graphics,
                    const std::string& conference) {
  return Lines({port, speed,   "8", node,     speed, "Y", "Y",     "Y",        "Y", name, location, "", "", "", "", "",
                "",   seconds, "",  graphics, "25",  "N", "1,2,3", conference, "",  "",   "",       "", "", "", ""});
}

struct NodeOnDisk {
  int exitCode = -1;
  std::string settings;
  std::string config, record, conferences;
  std::string configListing, recordListing;
};

class NodeFromWords : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings name the directory, so both runs write into the same
    // one, which has what a shell must not expand in its name.
    nodes = dir / "sam's nodes $HOME";
    fs::create_directories(nodes);
  }

  NodeOnDisk Run(std::vector<std::string> args, const std::string& node) {
    for (const auto& entry : fs::directory_iterator(nodes)) fs::remove(entry.path());
    NodeOnDisk n;
    const testsupport::ProgramResult r = testsupport::RunProgram({"nodefile", std::move(args), dir.path(), {}, -1});
    n.exitCode = r.exitCode;
    n.settings = r.out;
    if (r.exitCode != 0) return n;
    n.config = testsupport::ReadFile(nodes / ("CONFIG." + node));
    n.record = testsupport::ReadFile(nodes / ("SXDOOR." + node));
    n.conferences = testsupport::ReadFile(nodes / ("CONFCFG." + node));
    for (auto [file, listing] : {std::pair{"CONFIG.", &n.configListing}, std::pair{"SXDOOR.", &n.recordListing}}) {
      const testsupport::ProgramResult shown =
          testsupport::RunProgram({"nodefile", {"show", (nodes / (file + node)).string()}, dir.path(), {}, -1});
      EXPECT_EQ(shown.exitCode, 0);
      *listing = shown.out;
    }
    return n;
  }

  testsupport::TempDir dir;
  fs::path nodes;
};

TEST_F(NodeFromWords, OptionsGiveWhatImportGivesForTheSameCaller) {
  const struct {
    const char* trace;
    const char* dropName;
    std::string drop;
    std::vector<std::string> options;
    std::string node;
  } cases[] = {
      {"local caller, every word given",
       "DOOR.SYS",
       DoorSys("COM0:", "0", "3", "Jane O'Caller", "Lisbon, Portugal", "2700", "GR", "2"),
       {"--node", "3", "--name", "Jane O'Caller", "--location", "Lisbon, Portugal", "--time-left", "2700", "--ansi",
        "yes", "--conference", "2"},
       "3"},
      {"the fewest words: node 1, nobody on a line",
       "DOOR.SYS",
       DoorSys("COM0:", "", "1", "", "", "0", "", ""),
       {},
       "1"},
      {"a port, plain text, the = form",
       "DOOR.SYS",
       DoorSys("COM2:", "38400", "7", "JOHN SMITH", "Oslo", "600", "NG", "-1"),
       {"--port=2", "--baud=38400", "--node=7", "--name=JOHN SMITH", "--location=Oslo", "--time-left=600", "--ansi=no",
        "--conference=-1"},
       "7"},
      {"a telnet socket handed over",
       "DOOR32.SYS",
       Lines({"2", "7", "115200", "Some Board", "12", "Jane Caller", "janec", "", "45", "1", "4"}),
       {"--socket", "7", "--baud", "115200", "--name", "Jane Caller", "--time-left", "2700", "--ansi", "yes", "--node",
        "4"},
       "4"},
      {"a serial line handed over",
       "DOOR32.SYS",
       Lines({"1", "4", "9600", "Some Board", "12", "Jane Caller", "janec", "", "1", "0", "2"}),
       {"--serial", "4", "--baud", "9600", "--name", "Jane Caller", "--time-left", "60", "--node", "2"},
       "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    dir.Write(c.dropName, c.drop);
    const NodeOnDisk imported = Run({"import", c.dropName, nodes.string()}, c.node);
    ASSERT_EQ(imported.exitCode, 0);
    std::vector<std::string> words = {"make", nodes.string()};
    words.insert(words.end(), c.options.begin(), c.options.end());
    const NodeOnDisk made = Run(words, c.node);
    ASSERT_EQ(made.exitCode, 0);
    // Field for field first, for a readable difference; then every byte,
    // the reserved ones included.
    EXPECT_EQ(made.configListing, imported.configListing);
    EXPECT_EQ(made.recordListing, imported.recordListing);
    EXPECT_EQ(made.config, imported.config);
    EXPECT_EQ(made.record, imported.record);
    EXPECT_EQ(made.conferences, imported.conferences);
    EXPECT_EQ(made.settings, imported.settings);
  }
}

// The settings are for a shell to evaluate: the line of a socket comes
// back as the door needs it, and the directory whole.
TEST_F(NodeFromWords, PrintedSettingsEvaluateToTheNodeAndTheLine) {
  const NodeOnDisk made = Run({"make", nodes.string(), "--socket", "9"}, "1");
  ASSERT_EQ(made.exitCode, 0);
  dir.Write("settings", made.settings);
  const testsupport::ShellResult r =
      testsupport::RunShell("cd '" + dir.path().string() +
                            "' && set -a && . ./settings && printf '%s|%s|%s' \"$SYSTEM\" \"$TACKON_DRIVE_N\" "
                            "\"$TACKON_COM1\"");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "N:|" + fs::canonical(nodes).string() + "|fd:9,telnet");
}

// A word the tool cannot use is refused before anything is written.
TEST_F(NodeFromWords, BadWordsWriteNothing) {
  const std::vector<std::string> bad[] = {
      {"--node", "0"},
      {"--node", "256"},
      {"--ansi", "maybe"},
      {"--baud", "-1"},
      {"--port", "9"},
      {"--socket", "x"},
      {"--name"},
      {"--colour", "yes"},
      {"--node", "2", "--node", "3"},
      {"--socket", "3", "--port", "1"},
      {"--time-left", "1e3"},
  };
  for (const auto& options : bad) {
    std::vector<std::string> words = {"make", nodes.string()};
    words.insert(words.end(), options.begin(), options.end());
    SCOPED_TRACE(options.front());
    const NodeOnDisk made = Run(words, "1");
    EXPECT_EQ(made.exitCode, 2);
    EXPECT_EQ(made.settings, "");
    EXPECT_TRUE(fs::is_empty(nodes));
  }
  EXPECT_EQ(Run({"make", "--node", "1"}, "1").exitCode, 2);  // the directory forgotten
  EXPECT_EQ(Run({"make", (dir / "none").string()}, "1").exitCode, 1);
}

}  // namespace
