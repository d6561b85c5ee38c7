// The documents as a newcomer meets them: the README is the front door, so
// what it points to must be there, and its first screen must hold what it
// takes to build and try the programs; every document below docs/ that
// names another file of the tree names one that exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path Source = TACKON_SOURCE_DIR;

// The targets of the text's Markdown links and the `docs/...` and `man/...`
// paths it names in passing, without anchors; web addresses are left out.
std::set<std::string> NamedPaths(const std::string& text) {
  std::set<std::string> paths;
  const std::regex link("\\]\\(([^)#\\s]+)[^)]*\\)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it) {
    const std::string target = (*it)[1];
    if (target.find("://") == std::string::npos) paths.insert(target);
  }
  const std::regex named("(?:^|[\\s`(])((?:docs|man)/[A-Za-z0-9_./-]*[A-Za-z0-9_])");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), named); it != std::sregex_iterator(); ++it) {
    paths.insert((*it)[1]);
  }
  return paths;
}

TEST(Documents, EveryFileTheReadmeAndTheDocsNameExists) {
  const std::string readme = testsupport::ReadFile(Source / "README.md");
  const std::set<std::string> fromReadme = NamedPaths(readme);
  // The front door points at the manual, the code's map and the figures.
  for (const char* doc : {"docs/sysop.md", "docs/architecture.md", "docs/performance.md"}) {
    EXPECT_TRUE(fromReadme.contains(doc)) << doc;
  }
  for (const std::string& path : fromReadme) EXPECT_TRUE(fs::exists(Source / path)) << "README.md names " << path;
  for (const auto& entry : fs::directory_iterator(Source / "docs")) {
    if (entry.path().extension() != ".md") continue;
    const std::string text = testsupport::ReadFile(entry.path());
    for (const std::string& path : NamedPaths(text)) {
      // A link inside docs/ is relative to docs/; a path named in the text
      // is relative to the top of the tree.
      const bool there = fs::exists(Source / path) || fs::exists(entry.path().parent_path() / path);
      EXPECT_TRUE(there) << entry.path().filename().string() << " names " << path;
    }
  }
}

// A newcomer's first screen: the set-up commands and the two commands are
// on it, before anything else asks for attention.
TEST(Documents, TheReadmesFirstScreenHoldsTheSetUpAndTheTwoCommands) {
  const std::string readme = testsupport::ReadFile(Source / "README.md");
  constexpr int kScreenRows = 50;
  std::size_t screenEnd = 0;
  for (int row = 0; row < kScreenRows; ++row) {
    screenEnd = readme.find('\n', screenEnd);
    if (screenEnd == std::string::npos) break;
    ++screenEnd;
  }
  const std::string screen = readme.substr(0, screenEnd);
  for (const char* line : {"\n## Set-up\n", "\n    sudo apt-get install cmake",
                           "\n    sudo apt-get install libgtest-dev", "\n    make demo ", "\n    make test "}) {
    EXPECT_NE(screen.find(line), std::string::npos) << line;
  }
}

}  // namespace
