// Host files of the board: what a read refuses without blocking, what a
// replacement keeps (mode, owner) and refuses (links, anything not a
// regular file), and that a refused or failed replacement leaves nothing
// behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/host_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Names in dir other than the listed ones: a replacement must leave no
// temporary file behind.
std::vector<std::string> Others(const testsupport::TempDir& dir, const std::vector<std::string>& known) {
  // Names come back bare, without the directory, and only from the top level, because the iterator
  // does not descend. The order is unspecified, so callers test the result for emptiness only.
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
  }
  return others;
}

// Looks at the entry itself and not at a link's target, because it uses lstat. The mask drops the
// file type and keeps the permission, set-id and sticky bits. If lstat fails, the zeroed struct
// yields 0 and the test goes on with a recorded failure.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(HostFiles, ReadTakesRegularFilesOnly) {
  testsupport::TempDir dir;
  dir.Write("DOOR.SYS", "COM1:\r\n");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "DOOR.SYS", dir / "link");
  dir.Write("big", std::string(101, 'x'));
  const struct {
    const char* name;
    bool ok;
    const char* content;
    const char* why;
  } cases[] = {
      {"DOOR.SYS", true, "COM1:\r\n", ""},
      // A link could hand over any file the runner may read, and put its
      // bytes into a drop file or a message.
      {"link", false, "", "is a link"},
      {"fifo", false, "", "not a regular file"},  // refused at once, not waited on
      {"sub", false, "", "not a regular file"},
      {"big", false, "", "longer than 100 bytes"},
      {"missing", false, "", "No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = "stale", error;
    EXPECT_EQ(platform::ReadHostFile((dir / c.name).string(), 100, bytes, error), c.ok) << error;
    EXPECT_EQ(bytes, c.content);
    if (!c.ok) {
      EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
  }
}

TEST(HostFiles, ReplacementKeepsTheModeAndMakesNewFilesAsAnOpenWould) {
  testsupport::TempDir dir;
  dir.Write("DOOR.SYS", "old");
  // Set explicitly so that the umask plays no part; a plain new file under the common umask 022
  // would get 0644, which the check below tells apart from 0640.
  chmod((dir / "DOOR.SYS").c_str(), 0640);
  std::string error;
  ASSERT_TRUE(platform::ReplaceHostFile((dir / "DOOR.SYS").string(), "new content", error)) << error;
  EXPECT_EQ(dir.Read("DOOR.SYS"), "new content");
  EXPECT_EQ(ModeOf(dir / "DOOR.SYS"), 0640u);

  // With this mask an ordinary creation gives 0666 & ~027 = 0640. The umask belongs to the whole
  // process, so it is put back before the assertion, which would leave the function on failure.
  const mode_t mask = umask(027);
  const bool made = platform::ReplaceHostFile((dir / "CONFIG.1").string(), "record", error);
  umask(mask);
  ASSERT_TRUE(made) << error;
  EXPECT_EQ(dir.Read("CONFIG.1"), "record");
  EXPECT_EQ(ModeOf(dir / "CONFIG.1"), 0640u);
  EXPECT_TRUE(Others(dir, {"DOOR.SYS", "CONFIG.1"}).empty());
}

TEST(HostFiles, ReplacementKeepsTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  testsupport::TempDir dir;
  dir.Write("DOOR.SYS", "old");
  // A file newly made by root would belong to user 0, so these ids survive only if the replacement
  // carries them over.
  ASSERT_EQ(chown((dir / "DOOR.SYS").c_str(), 4321, 8765), 0);
  std::string error;
  ASSERT_TRUE(platform::ReplaceHostFile((dir / "DOOR.SYS").string(), "new", error)) << error;
  struct stat st {};
  ASSERT_EQ(stat((dir / "DOOR.SYS").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
}

TEST(HostFiles, ReplacementRefusesLinksAndOtherKindsAndChangesNothing) {
  testsupport::TempDir dir;
  dir.Write("elsewhere", "the board's own file");
  fs::create_symlink(dir / "elsewhere", dir / "SXDOOR.1");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "sub");
  // Read-only for everyone, root included, as the DOS layer holds it.
  dir.Write("DOOR.SYS", "the board's read-only drop file");
  ASSERT_EQ(chmod((dir / "DOOR.SYS").c_str(), 0444), 0);
  const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"SXDOOR.1", "is a link"},
      {"dangling", "is a link"},
      {"fifo", "not a regular file"},
      {"sub", "not a regular file"},
      {"nodir/CONFIG.1", "No such file"},
      {"DOOR.SYS", "File access denied (DOS error 5): read-only (no owner-write bit)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(platform::ReplaceHostFile((dir / c.name).string(), "written", error));
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
  EXPECT_EQ(dir.Read("elsewhere"), "the board's own file");
  EXPECT_TRUE(fs::is_symlink(dir / "SXDOOR.1"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
  EXPECT_EQ(dir.Read("DOOR.SYS"), "the board's read-only drop file");
  EXPECT_TRUE(Others(dir, {"elsewhere", "SXDOOR.1", "dangling", "fifo", "sub", "DOOR.SYS"}).empty());
}

TEST(HostFiles, EntriesAreFoundWhateverTheirCase) {
  testsupport::TempDir dir;
  dir.Write("door32.sys", "x");
  dir.Write("DORINFO1.DEF", "x");
  const struct {
    const char* asked;
    const char* found;
  } cases[] = {
      {"DOOR32.SYS", "door32.sys"},
      {"door32.sys", "door32.sys"},
      {"dorinfo1.def", "DORINFO1.DEF"},
      {"DOOR.SYS", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    std::string error;
    EXPECT_EQ(platform::FindHostEntry(dir.path().string(), c.asked, error), c.found);
    EXPECT_EQ(error, "");
  }
}

int FailWithOverflow(const std::string&) { return EOVERFLOW; }

// A directory that cannot be read to its end may hold the name in other
// letters: that is no "none", or a tool would write a second file beside
// the board's.
TEST(HostFiles, ADirectoryThatCannotBeReadIsAnErrorNotAMissingEntry) {
  testsupport::TempDir dir;
  dir.Write("door32.sys", "x");
  platform::SetDirectoryReadFault(FailWithOverflow);
  std::string error;
  // The exact name needs no read of the directory.
  EXPECT_EQ(platform::FindHostEntry(dir.path().string(), "door32.sys", error), "door32.sys");
  EXPECT_EQ(error, "");
  EXPECT_EQ(platform::FindHostEntry(dir.path().string(), "DOOR32.SYS", error), "");
  EXPECT_NE(error.find(dir.path().string()), std::string::npos) << error;
  EXPECT_NE(error.find(std::strerror(EOVERFLOW)), std::string::npos) << error;
  std::string found = "stale";
  EXPECT_EQ(platform::FindCaselessEntry(dir.path().string(), "DOOR32.SYS", found), EOVERFLOW);
  EXPECT_EQ(found, "");
  platform::SetDirectoryReadFault(nullptr);
  // No such directory is an answer: nothing there.
  EXPECT_EQ(platform::FindCaselessEntry((dir / "nowhere").string(), "X", found), 0);
  EXPECT_EQ(found, "");
}

TEST(HostFiles, CanonicalPathsResolveDotsAndLinks) {
  testsupport::TempDir dir;
  fs::create_directories(dir / "real" / "node1");
  fs::create_symlink(dir / "real", dir / "link");
  // Taken from the library rather than joined by hand, since the temporary directory's own path
  // may run through a link.
  const std::string real = fs::canonical(dir / "real" / "node1").string();
  const struct {
    std::string path;
    std::string canonical;
  } cases[] = {
      {(dir / "real" / "node1").string() + "/", real},
      {(dir / "real" / "." / ".." / "real" / "node1").string(), real},
      {(dir / "link" / "node1").string(), real},
      {(dir / "missing").string(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(platform::CanonicalHostPath(c.path, error), c.canonical);
    // Exactly one of the two is filled: a path on success, an error on failure.
    EXPECT_EQ(error.empty(), !c.canonical.empty()) << error;
  }
}

}  // namespace
