// Where tackon-console looks for consoles: as root, in every user's
// default directory, each only when it is that user's own and closed; and
// what it finds there is what the run says of itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/host/console_socket.h"
#include "platform/pc/wait.h"
#include "tools/console_client.h"

namespace {

namespace fs = std::filesystem;

// A run of another user (uid 65534) with its console in that user's
// default directory, in a child process until killed.
pid_t NobodysRun(const std::string& dir) {
  const pid_t child = fork();
  if (child != 0) return child;
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
  platform::StartConsoleSocket(dir);
  if (!platform::PublishConsole({4, "NOBODY AT ALL", nullptr})) _exit(4);
  for (int i = 0; i < 1000; ++i) platform::IdleWait(20000);
  _exit(0);
}

// The directories the test made, and the run it started, taken away on
// every way out of the test (a failed assertion included), so that none is
// left for the next run to find.
struct MadeForTheTest {
  std::vector<std::string> dirs;
  pid_t run = -1;
  ~MadeForTheTest() {
    if (run > 0) {
      kill(run, SIGKILL);
      waitpid(run, nullptr, 0);
    }
    for (const std::string& dir : dirs) fs::remove_all(dir);
  }
};

TEST(ConsoleDirectories, RootFindsTheConsolesOfEveryUsersOwnClosedDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as uid 65534 and to look as root";
  const std::string nobody = "/tmp/tackon-65534";
  const std::string open = "/tmp/tackon-65533";
  struct stat st {};
  if (lstat(nobody.c_str(), &st) == 0 || lstat(open.c_str(), &st) == 0) {
    GTEST_SKIP() << "a default directory of uid 65534 or 65533 is there already; left alone";
  }
  MadeForTheTest made;
  // The plain and the sanitizer trees run this at the same time: the one
  // that comes second finds the name taken and leaves it to the first.
  if (mkdir(nobody.c_str(), 0700) != 0 && errno == EEXIST) GTEST_SKIP() << nobody << " was made meanwhile; left alone";
  ASSERT_TRUE(fs::is_directory(fs::symlink_status(nobody))) << nobody;
  made.dirs.push_back(nobody);
  ASSERT_EQ(chown(nobody.c_str(), 65534, 65534), 0);
  // One open to others is nobody's to trust: not looked into.
  if (mkdir(open.c_str(), 0700) != 0 && errno == EEXIST) GTEST_SKIP() << open << " was made meanwhile; left alone";
  ASSERT_TRUE(fs::is_directory(fs::symlink_status(open))) << open;
  made.dirs.push_back(open);
  ASSERT_EQ(chown(open.c_str(), 65533, 65533), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  made.run = NobodysRun(nobody);
  for (int i = 0; i < 2000 && !fs::is_socket(fs::symlink_status(nobody + "/4")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  const std::vector<std::string> dirs = tools::ConsoleDirectories("/nonexistent-own", false, true);
  EXPECT_EQ(dirs.front(), "/nonexistent-own");
  EXPECT_NE(std::find(dirs.begin(), dirs.end(), nobody), dirs.end());
  EXPECT_EQ(std::find(dirs.begin(), dirs.end(), open), dirs.end()) << "a directory open to others was looked into";
  // Named with --dir (or TACKON_CONSOLE), only that one.
  EXPECT_EQ(tools::ConsoleDirectories("/srv/consoles", true, true), std::vector<std::string>{"/srv/consoles"});
  EXPECT_EQ(tools::ConsoleDirectories("/srv/consoles", false, false), std::vector<std::string>{"/srv/consoles"});

  // Other runs on this machine (the sysop's own, or another suite's) may be
  // live in root's directories meanwhile: only what lies in the two
  // directories made here is this test's to judge.
  const auto madeHere = [&](const std::vector<tools::LiveConsole>& all) {
    std::vector<tools::LiveConsole> mine;
    for (const tools::LiveConsole& c : all) {
      if (c.dir == nobody || c.dir == open) mine.push_back(c);
    }
    return mine;
  };
  const std::vector<tools::LiveConsole> found = madeHere(tools::FindLiveConsoles(dirs));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].dir, nobody);
  EXPECT_EQ(found[0].info.node, 4);
  EXPECT_EQ(found[0].info.caller, "NOBODY AT ALL");
  const std::string listing = tools::ConsoleListing(found, true);
  EXPECT_NE(listing.find("NOBODY AT ALL"), std::string::npos) << listing;
  EXPECT_NE(listing.find(nobody), std::string::npos) << listing;

  kill(made.run, SIGKILL);
  waitpid(made.run, nullptr, 0);
  made.run = -1;
  // Killed, the run left its socket: listed no more.
  EXPECT_TRUE(madeHere(tools::FindLiveConsoles(dirs)).empty());
}

}  // namespace
