// make install's rules, run into a scratch DESTDIR as make install runs
// them (stripped): every file the sysop's manual's install table names is there
// under the prefix, the programs run without their symbols, man renders each
// page without a warning, and the sample node with its scripts is there and
// works from where it was installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

// The paths in the sysop's manual's install table, relative to the prefix.
std::vector<std::string> ManualInstallPaths() {
  const std::string manual = testsupport::ReadFile(std::filesystem::path(TACKON_SOURCE_DIR) / "docs" / "sysop.md");
  const std::size_t start = manual.find("## Installing");
  const std::size_t end = manual.find("\n## ", start + 1);
  const std::string section = manual.substr(start, end - start);
  std::vector<std::string> paths;
  const std::regex row("\\n\\| `([^`]+)` \\|");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), row); it != std::sregex_iterator(); ++it) {
    paths.push_back((*it)[1]);
  }
  return paths;
}

using testsupport::RunShell;
using Shell = testsupport::ShellResult;

TEST(Install, PutsEveryFileWhereTheManualSaysAndTheManPagesRender) {
  testsupport::TempDir dest;
  const std::string build = std::filesystem::path(TACKON_BIN_DIR).parent_path().string();
  const Shell install = RunShell("DESTDIR='" + dest.path().string() + "' cmake --install '" + build +
                                 "' --prefix /usr/local --strip 2>&1");
  ASSERT_EQ(install.status, 0) << install.out;

  const std::vector<std::string> paths = ManualInstallPaths();
  ASSERT_FALSE(paths.empty()) << "no install table in docs/sysop.md";
  const std::filesystem::path prefix = dest.path() / "usr" / "local";
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::filesystem::path file = prefix / path;
    if (path.ends_with("/")) {
      ASSERT_TRUE(std::filesystem::is_directory(file));
      continue;
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    if (path.starts_with("bin/")) {
      EXPECT_NE(std::filesystem::status(file).permissions() & std::filesystem::perms::owner_exec,
                std::filesystem::perms::none);
      // Stripped: no symbol table left for a debugger.
      const Shell sections = RunShell("readelf -S '" + file.string() + "' 2>&1");
      ASSERT_EQ(sections.status, 0) << sections.out;
      EXPECT_EQ(sections.out.find(".symtab"), std::string::npos);
      EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos);
    }
    if (path.ends_with(".1")) {
      const std::string name = std::filesystem::path(path).stem().string();
      const Shell man = RunShell("MANWIDTH=80 man --warnings -l '" + file.string() + "' 2>&1");
      EXPECT_EQ(man.status, 0) << man.out;
      for (const char* section :
           {"NAME", "SYNOPSIS", "DESCRIPTION", "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES", "SEE ALSO"}) {
        EXPECT_NE(man.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
      }
      EXPECT_NE(man.out.find("\n       " + name + " "), std::string::npos) << "the NAME line names the program";
      EXPECT_EQ(man.out.find("warning"), std::string::npos) << man.out;
    }
  }
  // Every installed program has its page.
  for (const auto& entry : std::filesystem::directory_iterator(prefix / "bin")) {
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_TRUE(std::filesystem::exists(prefix / "share" / "man" / "man1" / (entry.path().filename().string() + ".1")));
  }
  // The installed door runs: with no words it shows how it is called.
  const Shell usage = RunShell("TACKON_DISPLAY=text '" + (prefix / "bin" / "tackon").string() + "'");
  EXPECT_EQ(usage.status, 0);
  EXPECT_NE(usage.out.find("Usage: TACKON <Node>"), std::string::npos) << usage.out;

  // Every file of examples/ is installed as it is, the scripts runnable.
  const std::filesystem::path source = std::filesystem::path(TACKON_SOURCE_DIR) / "examples";
  const std::filesystem::path examples = prefix / "share" / "doc" / "tackon" / "examples";
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
    if (!entry.is_regular_file()) continue;
    const std::filesystem::path relative = std::filesystem::relative(entry.path(), source);
    SCOPED_TRACE(relative.string());
    ++files;
    ASSERT_TRUE(std::filesystem::is_regular_file(examples / relative));
    EXPECT_EQ(testsupport::ReadFile(examples / relative), testsupport::ReadFile(entry.path()));
    if (relative.extension() == ".sh") {
      EXPECT_NE(std::filesystem::status(examples / relative).permissions() & std::filesystem::perms::owner_exec,
                std::filesystem::perms::none);
    }
  }
  EXPECT_GT(files, 0);
  // The installed demo runs the installed programs on the installed node,
  // in a scratch directory of its user's choosing.
  testsupport::TempDir scratch;
  const Shell demo = RunShell("sh '" + (examples / "demo.sh").string() + "' '" + (prefix / "bin").string() + "' '" +
                              scratch.path().string() + "' 2>&1");
  EXPECT_EQ(demo.status, 0) << demo.out;
  EXPECT_NE(demo.out.find("== exit code 0"), std::string::npos) << demo.out;
  const std::string merged = testsupport::ReadFile(scratch / "demo-run" / "UPLOAD" / "PACK.TXT");
  EXPECT_NE(merged.find("Uploaded by JOHN SMITH"), std::string::npos) << merged;
}

}  // namespace
