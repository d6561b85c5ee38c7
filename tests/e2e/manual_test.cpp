// The manual pages and the sysop's manual (docs/sysop.md) against the programs themselves: every
// setting, line and modifier the configuration reader and the line parser
// take is named in them, and the diagnostics they show as examples are the
// lines the programs print, word for word.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/node_on_disk.h"
#include "tests/support/program.h"
#include "tests/support/tcp_caller.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Source(const std::string& name) { return testsupport::ReadFile(fs::path(TACKON_SOURCE_DIR) / name); }

// A manual page as man shows it, in UTF-8 (so that a "-" written where
// "\-" belongs shows as the hyphen it then is), on lines long enough that
// no example is folded.
std::string Rendered(const std::string& page) {
  const testsupport::ShellResult man = testsupport::RunShell(
      "LC_ALL=C.UTF-8 MANWIDTH=250 man -l '" + (fs::path(TACKON_SOURCE_DIR) / "man" / page).string() + "' 2>&1");
  EXPECT_EQ(man.status, 0) << man.out;
  return man.out;
}

// Every match of the pattern's first group in the text.
std::set<std::string> Matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    found.insert((*it)[1]);
  }
  return found;
}

// The words a sysop may write in the settings, taken from the code that
// reads them, so that a setting or modifier added there and not to the
// documents fails here.
std::set<std::string> SettingWords() {
  std::set<std::string> words;
  const std::string config = Source("platform/machine_config.cpp");
  // Setting names, and the values the reader compares a setting with.
  for (const std::string& pattern : {std::string("\"(TACKON_[A-Z_]+)"), std::string("\\*value == \"([^\"]+)\"")}) {
    for (const std::string& word : Matches(config, pattern)) words.insert(word);
  }
  // Lines, modifiers and chips of TACKON_COM<n>.
  for (const std::string& word :
       Matches(Source("platform/host/line_spec.cpp"), "(?:EqualsNoCase|StartsWithNoCase)\\([a-z]+, \"([^\"]+)\"\\)")) {
    words.insert(word);
  }
  // The adapters of TACKON_VIDEO.
  const std::string video = Source("platform/pc/video.cpp");
  const std::size_t table = video.find("bool ParseVideoAdapter");
  for (const std::string& word :
       Matches(video.substr(table, video.find("return false", table) - table), "\\{\"([a-z-]+)\", VideoAdapter")) {
    words.insert(word);
  }
  return words;
}

TEST(Manual, EverySettingLineAndModifierTheProgramTakesIsDocumented) {
  const std::set<std::string> words = SettingWords();
  // The reader and the parser were found and read.
  for (const char* known :
       {"TACKON_COM", "TACKON_DRIVE_", "TACKON_QUIET", "listen:", "telnet", "irq=", "ega-mono", "16550a", "terminal"}) {
    EXPECT_TRUE(words.contains(known)) << known;
  }
  const struct {
    const char* document;
    std::string text;
    bool everything;  // else only the drives and the quiet setting
  } documents[] = {
      {"docs/sysop.md", Source("docs/sysop.md"), true},
      {"tackon.1", Rendered("tackon.1"), true},
      {"bulletin.1", Rendered("bulletin.1"), true},
      {"nodefile.1", Rendered("nodefile.1"), false},
  };
  for (const auto& d : documents) {
    SCOPED_TRACE(d.document);
    for (const std::string& word : words) {
      if (!d.everything && word != "TACKON_DRIVE_" && word != "TACKON_QUIET") continue;
      EXPECT_NE(d.text.find(word), std::string::npos) << word;
    }
  }
  // The forms of the lines, as a sysop writes them.
  for (const char* form : {"connect:HOST:PORT", "listen:[HOST:]PORT", "fd:N", "tty:PATH",
                           "uart=8250b|16450|16550|16550a", "base=0xHHHH", "irq=N"}) {
    EXPECT_NE(Source("docs/sysop.md").find(form), std::string::npos) << form;
  }
}

std::string Replaced(std::string text, const std::string& what, const std::string& by) {
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += by.size()) {
    text.replace(at, what.size(), by);
  }
  return text;
}

// The section of the text from the heading to the next of its level.
std::string Section(const std::string& text, const std::string& heading, const std::string& next) {
  const std::size_t start = text.find(heading);
  EXPECT_NE(start, std::string::npos) << heading;
  if (start == std::string::npos) return {};
  return text.substr(start, text.find(next, start + heading.size()) - start);
}

// The examples are a board in /srv/bbs, its uploads in /srv/bbs/UPLOADS and
// a caller expected on port 2323: the runs here are that board in a
// temporary directory, and their lines are compared with its paths.
TEST(Manual, TheDiagnosticsShownAreTheLinesTheProgramsPrint) {
  testsupport::TempDir dir;
  testsupport::NodeOnDisk node(dir);
  node.record.SetStatusBarOn(true);
  node.Write();
  fs::create_directories(dir / "BBS" / "ADDS");
  dir.Write("BBS/ADDS/BBS.ADD", "By @UPLOADER    @\r\n");
  fs::create_directories(dir / "UPLOADS");
  dir.Write("UPLOADS/PACK.TXT", "old text\r\n");
  const int port = testsupport::FreeLoopbackPort();  // nobody listens there
  ASSERT_NE(port, 0);
  const std::string connect = "connect:127.0.0.1:" + std::to_string(port);
  const std::string sysop = Section(Source("docs/sysop.md"), "\n## When something goes wrong", "\n## ");
  const std::string tackon = Section(Rendered("tackon.1"), "\nDIAGNOSTICS", "\nEXIT STATUS");
  const std::string bulletin = Section(Rendered("bulletin.1"), "\nDIAGNOSTICS", "\nFILES");
  const std::string nodefile = Section(Rendered("nodefile.1"), "\nDIAGNOSTICS", "\nFILES");
  const std::vector<std::string> pack = {"1", "PACK.TXT", "C:\\BBS\\ADDS\\BBS.ADD"};
  const struct {
    const char* program;
    std::vector<std::string> args;
    testsupport::Environment set;
    std::vector<std::string> unset;
    uint8_t comPort;
    // Where the lines are shown: in the sysop's manual's code blocks, indented, and in
    // the manual pages' examples.
    std::vector<const std::string*> inSysop, inManual;
  } runs[] = {
      {"tackon", pack, {{"TACKON_COM1", "conect:127.0.0.1:2323"}, {"TACKON_ROWS", "24"}}, {}, 1, {&sysop}, {&tackon}},
      {"tackon", pack, {{"TACKON_COM1", connect + ",telnet"}}, {}, 1, {&sysop}, {&tackon}},
      {"tackon", pack, {}, {}, 2, {&sysop}, {&tackon}},
      {"tackon", pack, {{"SYSTEM", "C:\\BSS"}}, {}, 1, {&sysop}, {&tackon}},
      {"tackon", {"1", "PACK.TXT", "D:\\ADDS\\BBS.ADD"}, {}, {}, 1, {&sysop}, {&tackon}},
      {"tackon", pack, {{"TACKON_COM1", "none"}}, {}, 1, {&sysop}, {&tackon}},
      {"bulletin", {"1", "C:\\NONE.TXT"}, {{"TACKON_ROWS", "24"}}, {}, 1, {}, {&bulletin}},
      {"nodefile", {"show", "C:\\BBS\\CONFIG.1"}, {{"TACKON_DRIVE_D", ""}}, {"TACKON_DRIVE_C"}, 1, {}, {&nodefile}},
  };
  for (const auto& r : runs) {
    node.config.SetComPort(r.comPort);
    node.Write();
    testsupport::ProgramRun run = node.Run(r.program, r.args, dir / "UPLOADS");
    for (const auto& [name, value] : r.set) testsupport::SetVariable(run.env, name, value);
    for (const std::string& name : r.unset) testsupport::UnsetVariable(run.env, name);
    run.stderrFile = dir / "stderr";
    testsupport::RunProgram(run);
    std::string said = Replaced(dir.Read("stderr"), dir.path().string(), "/srv/bbs");
    said = Replaced(said, ":" + std::to_string(port), ":2323");
    EXPECT_NE(said, "") << r.program << " said nothing";
    for (std::size_t at = 0, end; (end = said.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = said.substr(at, end - at);
      SCOPED_TRACE(line);
      for (const std::string* section : r.inSysop) EXPECT_NE(section->find("    " + line + "\n"), std::string::npos);
      for (const std::string* section : r.inManual) EXPECT_NE(section->find(line + "\n"), std::string::npos);
    }
  }
}

}  // namespace
