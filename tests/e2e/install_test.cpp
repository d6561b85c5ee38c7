// make install's rules, run into a scratch DESTDIR: every file the README's
// install table names is there under the prefix, the programs run, and
// man renders each page without a warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

// The paths in the README's install table, relative to the prefix.
std::vector<std::string> ReadmeInstallPaths() {
  const std::string readme = testsupport::ReadFile(std::filesystem::path(TACKON_SOURCE_DIR) / "README.md");
  const std::size_t start = readme.find("## Installing");
  const std::size_t end = readme.find("\n## ", start + 1);
  const std::string section = readme.substr(start, end - start);
  std::vector<std::string> paths;
  const std::regex row("\\n\\| `([^`]+)` \\|");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), row); it != std::sregex_iterator(); ++it) {
    paths.push_back((*it)[1]);
  }
  return paths;
}

struct Shell {
  int status = -1;
  std::string out;
};
Shell RunShell(const std::string& command) {
  Shell result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(Install, PutsEveryFileWhereTheReadmeSaysAndTheManPagesRender) {
  testsupport::TempDir dest;
  const std::string build = std::filesystem::path(TACKON_BIN_DIR).parent_path().string();
  const Shell install =
      RunShell("DESTDIR='" + dest.path().string() + "' cmake --install '" + build + "' --prefix /usr/local 2>&1");
  ASSERT_EQ(install.status, 0) << install.out;

  const std::vector<std::string> paths = ReadmeInstallPaths();
  ASSERT_FALSE(paths.empty()) << "no install table in the README";
  const std::filesystem::path prefix = dest.path() / "usr" / "local";
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::filesystem::path file = prefix / path;
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    if (path.starts_with("bin/")) {
      EXPECT_NE(std::filesystem::status(file).permissions() & std::filesystem::perms::owner_exec,
                std::filesystem::perms::none);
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
}

}  // namespace
