// The programs on a machine that has only the build tools: with every test,
// benchmark and lint package hidden (tests/support/without_packages.sh, a
// mount namespace that shows /usr and dpkg's record without them), the
// source configures for the programs alone, as make demo and make install
// configure it, and setup.sh stops a user who asks for the tests with the
// command that installs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

const std::filesystem::path Source = TACKON_SOURCE_DIR;

std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Exit code of without_packages.sh when this machine cannot simulate.
constexpr int CannotSimulate = 77;

TEST(FreshMachine, ProgramsConfigureWithoutTheTestPackages) {
  testsupport::ShellResult hidden =
      testsupport::RunShell("sh " + Quoted(Source / "setup.sh") + " --list check fuzz bench lint");
  ASSERT_EQ(hidden.status, 0);
  ASSERT_NE(hidden.out.find("libgtest-dev"), std::string::npos) << hidden.out;
  while (!hidden.out.empty() && hidden.out.back() == '\n') hidden.out.pop_back();

  testsupport::TempDir dir;
  // Inside: the program configure and its target list; a configure with the
  // suites, which must fail there, or nothing was hidden; setup.sh as a user.
  dir.Write(
      "inside.sh",
      "set -u\n"
      "cmake -S \"$1\" -B \"$2/programs\" -DCMAKE_BUILD_TYPE=RelWithDebInfo >\"$2/programs.log\" 2>&1 || exit 10\n"
      "cmake --build \"$2/programs\" --target help >\"$2/targets\" 2>&1 || exit 11\n"
      "cmake -S \"$1\" -B \"$2/suites\" -DTACKON_TESTS=ON >\"$2/suites.log\" 2>&1 && exit 12\n"
      "if command -v setpriv >/dev/null; then\n"
      "  setpriv --reuid=65534 --regid=65534 --clear-groups sh \"$1/setup.sh\" check >\"$2/setup.log\" 2>&1\n"
      "  echo $? >\"$2/setup.status\"\n"
      "fi\n"
      "exit 0\n");
  const testsupport::ShellResult run = testsupport::RunShell(
      "sh " + Quoted(Source / "tests/support/without_packages.sh") + " " + hidden.out + " -- sh " +
      Quoted(dir / "inside.sh") + " " + Quoted(Source) + " " + Quoted(dir.path()) + " 2>&1");
  if (run.status == CannotSimulate) GTEST_SKIP() << run.out;
  ASSERT_NE(run.status, 10) << testsupport::ReadFile(dir / "programs.log");
  ASSERT_NE(run.status, 11) << testsupport::ReadFile(dir / "targets");
  ASSERT_NE(run.status, 12) << "the suites configured: the test packages were not hidden";
  ASSERT_EQ(run.status, 0) << run.out;

  // Only the programs: no suite, benchmark or fuzz target in the build.
  const std::string targets = testsupport::ReadFile(dir / "targets");
  for (const char* target : {"... tackon\n", "... nodefile\n", "... bulletin\n", "... programs\n"}) {
    EXPECT_NE(targets.find(target), std::string::npos) << target << targets;
  }
  for (const char* target : {"tests_", "bench_", "_fuzz", "screen_demo"}) {
    EXPECT_EQ(targets.find(target), std::string::npos) << target << targets;
  }
  EXPECT_NE(testsupport::ReadFile(dir / "suites.log").find("GTest"), std::string::npos);

  if (std::filesystem::exists(dir / "setup.status")) {
    const std::string log = testsupport::ReadFile(dir / "setup.log");
    EXPECT_EQ(testsupport::ReadFile(dir / "setup.status"), "1\n") << log;
    EXPECT_NE(log.find("\n  sudo apt-get install libgtest-dev libgmock-dev pkg-config libvterm-dev"), std::string::npos)
        << log;
  }
}

// The README's install lines are the sets that setup.sh checks: a package
// added to one and not the other leaves a fresh machine short.
TEST(FreshMachine, ReadmeSetUpNamesThePackagesSetupChecks) {
  const std::string readme = testsupport::ReadFile(Source / "README.md");
  const std::size_t start = readme.find("\n## Set-up\n");
  ASSERT_NE(start, std::string::npos) << "no Set-up section";
  const std::string section = readme.substr(start, readme.find("\n## ", start + 1) - start);
  std::vector<std::string> lines;
  const std::string command = "    sudo apt-get install ";
  for (std::size_t at = section.find(command); at != std::string::npos; at = section.find(command, at + 1)) {
    const std::size_t from = at + command.size();
    lines.push_back(section.substr(from, section.find('\n', from) - from) + "\n");
  }
  ASSERT_EQ(lines.size(), 3u) << section;
  EXPECT_EQ(lines[0], testsupport::RunShell("sh " + Quoted(Source / "setup.sh") + " --list build").out);
  EXPECT_EQ(lines[1], testsupport::RunShell("sh " + Quoted(Source / "setup.sh") + " --list test").out);
  EXPECT_EQ(lines[2], testsupport::RunShell("sh " + Quoted(Source / "setup.sh") + " --list cross").out);
}

}  // namespace
