// The manual pages and the sysop's manual (docs/sysop.md) against the programs themselves: every
// setting, line and modifier the configuration reader and the line parser
// take is named in them, and the diagnostics they show as examples are the
// lines the programs print, word for word.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/host/line_spec.h"
#include "platform/machine_config.h"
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

// A word a sysop may write in the settings; whether nodefile takes it too
// (its manual page then names it); and whether it is a form with
// placeholders (TACKON_COM<n>, connect:HOST:PORT), which the manual pages
// set in italics and only the sysop's manual writes as it is.
struct SettingWord {
  std::string word;
  bool nodefile = false;
  bool form = false;
  bool operator<(const SettingWord& other) const {
    return std::tie(word, nodefile, form) < std::tie(other.word, other.nodefile, other.form);
  }
};

// The words a sysop may write in the settings, from the program's own
// tables of settings, lines, modifiers and chips, so that one added there
// and not to the documents fails here.
std::set<SettingWord> SettingWords() {
  std::set<SettingWord> words;
  for (const platform::Setting& setting : platform::MachineSettings()) {
    const std::string name(setting.name);
    words.insert({name.substr(0, name.find('<')), setting.nodefile});
    if (name.find('<') != std::string::npos) words.insert({name, setting.nodefile, true});
    for (const platform::SettingChoice& choice : setting.choices) {
      if (choice.shown) words.insert({std::string(choice.word), setting.nodefile});
    }
  }
  for (const platform::LineKindWord& kind : platform::LineKinds) {
    words.insert({std::string(kind.name)});
    words.insert({std::string(kind.form), false, kind.form != kind.name});
  }
  for (const platform::LineModifierWord& mod : platform::LineModifiers) {
    words.insert({std::string(mod.name)});
    words.insert({std::string(mod.form), false, mod.modifier != platform::LineModifier::Uart && mod.form != mod.name});
  }
  for (const platform::UartChipWord& chip : platform::UartChips) words.insert({std::string(chip.name)});
  return words;
}

TEST(Manual, EverySettingLineAndModifierTheProgramTakesIsDocumented) {
  const std::set<SettingWord> words = SettingWords();
  // The tables hold what the programs take.
  for (const SettingWord& known :
       {SettingWord{"TACKON_COM"}, SettingWord{"TACKON_COM<n>", false, true}, SettingWord{"TACKON_DRIVE_", true},
        SettingWord{"TACKON_QUIET", true}, SettingWord{"listen:"}, SettingWord{"listen:[HOST:]PORT", false, true},
        SettingWord{"telnet"}, SettingWord{"irq=N", false, true}, SettingWord{"uart=8250b|16450|16550|16550a"},
        SettingWord{"ega-mono"}, SettingWord{"16550a"}, SettingWord{"terminal"}}) {
    EXPECT_TRUE(words.contains(known)) << known.word;
  }
  const struct {
    const char* document;
    std::string text;
    bool everything;  // else only what nodefile takes
    bool forms;       // the forms as they are written
  } documents[] = {
      {"docs/sysop.md", Source("docs/sysop.md"), true, true},
      {"tackon.1", Rendered("tackon.1"), true, false},
      {"bulletin.1", Rendered("bulletin.1"), true, false},
      {"nodefile.1", Rendered("nodefile.1"), false, false},
  };
  for (const auto& d : documents) {
    SCOPED_TRACE(d.document);
    for (const SettingWord& word : words) {
      if ((!d.everything && !word.nodefile) || (!d.forms && word.form)) continue;
      EXPECT_NE(d.text.find(word.word), std::string::npos) << word.word;
    }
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
