// The DOS file layer: a finished file put in another's place, and the
// locks between runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos/diagnostics.h"
#include "platform/dos/dos_files.h"
#include "platform/pc/clock.h"
#include "tests/platform/dos_files_fixture.h"
#include "tests/support/special_files.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::EntryType;

using namespace dosfilestest;

TEST_F(DosFiles, ReplaceFileKeepsTheTargetsPermissionBits) {
  dir.Write("OLD.TXT", "old");
  chmod(Path(dir, "OLD.TXT").c_str(), 0640);
  dir.Write("NEW.TMP", "new content");
  chmod(Path(dir, "NEW.TMP").c_str(), 0600);
  ASSERT_EQ(platform::ReplaceFile(Path(dir, "NEW.TMP"), Path(dir, "OLD.TXT"), platform::TargetLink::Refuse), 0);
  EXPECT_EQ(dir.Read("OLD.TXT"), "new content");
  EXPECT_FALSE(std::filesystem::exists(dir / "NEW.TMP"));
  struct stat st {};
  stat(Path(dir, "OLD.TXT").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(DosFiles, ReplaceFileWorksAcrossFileSystems) {
  // /dev/shm is a separate file system on most Linux hosts; elsewhere the
  // plain rename path is all there is to test.
  struct stat shm {
  }, tmp{};
  if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second file system at hand";
  }
  char pattern[] = "/dev/shm/tackon-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string target = std::string(pattern) + "/TEXT.TXT";
  testsupport::WriteFile(target, "old");
  chmod(target.c_str(), 0604);
  dir.Write("TACKON.TMP", "new content");
  EXPECT_EQ(platform::ReplaceFile(Path(dir, "TACKON.TMP"), target, platform::TargetLink::Refuse), 0);
  EXPECT_EQ(testsupport::ReadFile(target), "new content");
  EXPECT_FALSE(std::filesystem::exists(dir / "TACKON.TMP"));
  struct stat st {};
  stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  // Nothing of the intermediate copy stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pattern), std::filesystem::directory_iterator()), 1);
  std::filesystem::remove_all(pattern);
}

TEST_F(DosFiles, ReplacementKeepsOwnerAndGroupWhereTheRunnerMaySetThem) {
  dir.Write("OLD.TXT", "old");
  chmod(Path(dir, "OLD.TXT").c_str(), 02640);
  // Root may give the file to anyone; anyone else keeps it as it is made.
  const uid_t owner = geteuid() == 0 ? 4321 : geteuid();
  const gid_t group = geteuid() == 0 ? 8765 : getegid();
  ASSERT_EQ(chown(Path(dir, "OLD.TXT").c_str(), owner, group), 0);
  dir.Write("NEW.TMP", "new");
  ASSERT_EQ(platform::ReplaceFile(Path(dir, "NEW.TMP"), Path(dir, "OLD.TXT"), platform::TargetLink::Refuse), 0);
  const struct stat st = testsupport::EntryStat(dir / "OLD.TXT");
  EXPECT_EQ(dir.Read("OLD.TXT"), "new");
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, group);
  // The change of owner clears the set-group-ID bit; the mode puts it back.
  EXPECT_EQ(st.st_mode & 07777, 02640u);
}

TEST_F(DosFiles, ARunnerThatMayNotGiveTheFileAwayStillReplacesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set the scene for an ordinary user";
  // Another user's text file in a directory an ordinary user may write.
  constexpr uid_t Runner = 65534;
  chmod(dir.path().c_str(), 0777);
  dir.Write("OLD.TXT", "old");
  chmod(Path(dir, "OLD.TXT").c_str(), 0666);
  ASSERT_EQ(chown(Path(dir, "OLD.TXT").c_str(), 4321, 8765), 0);
  dir.Write("NEW.TMP", "new");
  ASSERT_EQ(chown(Path(dir, "NEW.TMP").c_str(), Runner, Runner), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(Runner) != 0 || setuid(Runner) != 0) _exit(90);
    _exit(platform::ReplaceFile(Path(dir, "NEW.TMP"), Path(dir, "OLD.TXT"), platform::TargetLink::Refuse));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.Read("OLD.TXT"), "new");
  // Neither owner nor group could be set: the file stays the runner's.
  const struct stat st = testsupport::EntryStat(dir / "OLD.TXT");
  EXPECT_EQ(st.st_uid, Runner);
  EXPECT_EQ(st.st_gid, Runner);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

TEST_F(DosFiles, ReplacementGoesThroughALinkOnlyWhereAskedAndOnlyToAFile) {
  std::filesystem::create_directory(dir / "REAL");
  struct Case {
    const char* trace;
    std::function<void()> plant;  // what stands at TARGET
    platform::TargetLink link;
    int code;
    std::string target;  // where the new content must be, or "" for nowhere
  } cases[] = {
      {"a link refused", [&] { testsupport::MakeSymlink("REAL/FILE", dir / "TARGET"); }, platform::TargetLink::Refuse,
       platform::DosAccessDenied, ""},
      {"a link followed", [&] { testsupport::MakeSymlink("REAL/FILE", dir / "TARGET"); }, platform::TargetLink::Follow,
       0, "REAL/FILE"},
      {"a link to a missing file", [&] { testsupport::MakeSymlink("REAL/NONE", dir / "TARGET"); },
       platform::TargetLink::Follow, platform::DosAccessDenied, ""},
      {"a FIFO", [&] { testsupport::MakeFifo(dir / "TARGET"); }, platform::TargetLink::Follow,
       platform::DosAccessDenied, ""},
      {"a directory", [&] { std::filesystem::create_directory(dir / "TARGET"); }, platform::TargetLink::Follow,
       platform::DosAccessDenied, ""},
      {"a file", [&] { dir.Write("TARGET", "old"); }, platform::TargetLink::Refuse, 0, "TARGET"},
      {"nothing", [] {}, platform::TargetLink::Refuse, 0, "TARGET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    std::filesystem::remove_all(dir / "TARGET");
    dir.Write("REAL/FILE", "old");
    chmod(Path(dir, "REAL/FILE").c_str(), 0604);
    c.plant();
    const mode_t planted = EntryType(dir / "TARGET");
    dir.Write("NEW.TMP", "new");
    EXPECT_EQ(platform::ReplaceFile(Path(dir, "NEW.TMP"), Path(dir, "TARGET"), c.link), c.code);
    EXPECT_EQ(std::filesystem::exists(dir / "NEW.TMP"), c.code != 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "REAL" / "NONE"));
    EXPECT_EQ(dir.Read("REAL/FILE"), c.target == "REAL/FILE" ? "new" : "old");
    if (c.target == "TARGET") {
      EXPECT_EQ(dir.Read("TARGET"), "new");
    } else {
      EXPECT_EQ(EntryType(dir / "TARGET"), planted) << "what stood at the name was replaced";
    }
    if (c.target == "REAL/FILE") {
      EXPECT_EQ(testsupport::EntryStat(dir / "REAL/FILE").st_mode & 07777, 0604u);
    }
  }
}

// The file system the tests' temporary directories are not on, for the
// copy across file systems; empty when the host has none at hand.
std::string OtherFileSystemDir(const testsupport::TempDir& dir) {
  struct stat shm {
  }, tmp{};
  if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev) return {};
  char pattern[] = "/dev/shm/tackon-test-XXXXXX";
  return mkdtemp(pattern) != nullptr ? pattern : "";
}

std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(directory)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(DosFiles, CopyAcrossFileSystemsKilledMidwayLeavesNothingThatLasts) {
  const std::string far = OtherFileSystemDir(dir);
  if (far.empty()) GTEST_SKIP() << "no second file system at hand";
  const std::string target = far + "/TEXT.TXT";
  const std::string content(std::size_t{512} * 1024, 'n');
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed copy" : "named copy, as where the host has no unnamed files");
    testsupport::WriteFile(target, "old");
    dir.Write("TACKON.TMP", content);
    std::fflush(nullptr);
    // A child that the kernel kills in the middle of the copy: past the
    // file-size limit, a write raises SIGXFSZ, whose default ends it.
    const pid_t child = fork();
    if (child == 0) {
      signal(SIGXFSZ, SIG_DFL);
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      const rlimit limit{std::size_t{64} * 1024, std::size_t{64} * 1024};
      setrlimit(RLIMIT_FSIZE, &limit);
      platform::UseUnnamedTemporaryFiles(unnamed);
      platform::ReplaceFile(Path(dir, "TACKON.TMP"), target, platform::TargetLink::Refuse);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the copy was not cut short";
    EXPECT_EQ(testsupport::ReadFile(target), "old");
    const std::vector<std::string> left = Entries(far);
    if (unnamed) {
      EXPECT_EQ(left, std::vector<std::string>{"TEXT.TXT"});
    } else {
      // The half copy has the one name kept for copies to this target...
      EXPECT_EQ(left.size(), 2u);
    }
    // ...which the next replacement of the same target clears.
    platform::UseUnnamedTemporaryFiles(unnamed);
    EXPECT_EQ(platform::ReplaceFile(Path(dir, "TACKON.TMP"), target, platform::TargetLink::Refuse), 0);
    platform::UseUnnamedTemporaryFiles(true);
    EXPECT_EQ(Entries(far), std::vector<std::string>{"TEXT.TXT"});
    EXPECT_EQ(testsupport::ReadFile(target), content);
  }
  std::filesystem::remove_all(far);
}

// A clock that stands still until waited on, and at a chosen moment of the
// waiting does what another run would do.
class ScriptedClock : public platform::ManualClock {
 public:
  int Idle(pollfd* fds, int count, int64_t timeoutMicros) override {
    const int ready = ManualClock::Idle(fds, count, timeoutMicros);
    if (action && MonotonicMicros() >= at) {
      auto run = std::move(action);
      action = nullptr;
      run();
    }
    return ready;
  }
  int64_t at = 0;
  std::function<void()> action;
};

class DosFileLocks : public DosFiles {
 protected:
  void SetUp() override { platform::SetClock(&clock); }
  void TearDown() override {
    platform::SetClock(nullptr);
    if (held >= 0) close(held);
    DosFiles::TearDown();
  }
  // Another run's lock, on what stands at the name now.
  void HoldLock(const std::filesystem::path& path) {
    held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  }
  ScriptedClock clock;
  int held = -1;
};

TEST_F(DosFileLocks, AWaitForAnotherRunsLockEndsAfterItsBoundWithAccessDenied) {
  dir.Write("PACK.TXT", "text");
  struct {
    const char* trace;
    std::filesystem::path held;
    int (*lock)(platform::FileLock&, std::string_view);
  } cases[] = {
      {"the text file", dir / "PACK.TXT", platform::LockFile},
      {"the directory of TACKON.TMP", dir.path(), platform::LockDirectoryOf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    HoldLock(c.held);
    const int64_t start = clock.MonotonicMicros();
    platform::FileLock lock;
    EXPECT_EQ(c.lock(lock, Path(dir, "PACK.TXT")), platform::DosAccessDenied);
    EXPECT_EQ(lock.handle, -1);
    const int64_t waited = clock.MonotonicMicros() - start;
    EXPECT_GE(waited, platform::LockWaitMicros);
    EXPECT_LT(waited, platform::LockWaitMicros + 1000000);
    close(held);
    held = -1;
    // Free again: taken at once.
    EXPECT_EQ(c.lock(lock, Path(dir, "PACK.TXT")), 0);
    EXPECT_EQ(clock.MonotonicMicros(), start + waited);
    platform::Unlock(lock);
  }
}

// The directory's lock is on the directory the name's last component is
// in, found whatever the case of the way there, whether or not anything
// stands at the name yet; a way that is missing, or leads through a file,
// fails as the name itself would, with 3.
TEST_F(DosFileLocks, TheDirectorysLockIsOnTheDirectoryThatHoldsTheName) {
  std::filesystem::create_directories(dir / "UP" / "SUB");
  dir.Write("UP/FILE", "x");
  MapDriveQ(dir.path().string());
  struct {
    const char* name;
    int error;
    std::filesystem::path locked;
  } cases[] = {
      {"Q:\\up\\TACKON.TMP", 0, dir / "UP"},
      {"Q:\\Up\\Sub\\..\\TACKON.TMP", 0, dir / "UP"},
      {"Q:TACKON.TMP", 0, dir.path()},
      {"Q:\\UP\\SUB\\", 0, dir / "UP"},
      {"Q:\\GONE\\TACKON.TMP", platform::DosPathNotFound, {}},
      {"Q:\\UP\\FILE\\TACKON.TMP", platform::DosPathNotFound, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FileLock lock;
    EXPECT_EQ(platform::LockDirectoryOf(lock, c.name), c.error);
    if (c.error == 0) {
      struct stat locked {};
      ASSERT_EQ(fstat(lock.handle, &locked), 0);
      EXPECT_EQ(locked.st_ino, testsupport::EntryStat(c.locked).st_ino);
    } else {
      EXPECT_EQ(lock.handle, -1);
    }
    platform::Unlock(lock);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "UP" / "TACKON.TMP"));
}

TEST_F(DosFileLocks, AWaitingRunTakesTheLockOnTheFileThatHasTheNameWhenItsTurnComes) {
  dir.Write("PACK.TXT", "first");
  HoldLock(dir / "PACK.TXT");
  // Five seconds on, the holder puts its result in the text file's place
  // and ends.
  clock.at = 5000000;
  clock.action = [this] {
    dir.Write("NEW.TXT", "second");
    std::filesystem::rename(dir / "NEW.TXT", dir / "PACK.TXT");
    close(held);
    held = -1;
  };
  platform::FileLock lock;
  ASSERT_EQ(platform::LockFile(lock, Path(dir, "PACK.TXT")), 0);
  EXPECT_GE(clock.MonotonicMicros(), 5000000);
  EXPECT_LT(clock.MonotonicMicros(), 6000000);
  struct stat locked {};
  ASSERT_EQ(fstat(lock.handle, &locked), 0);
  EXPECT_EQ(locked.st_ino, testsupport::EntryStat(dir / "PACK.TXT").st_ino);
  // Any other name of the same file is the same lock.
  std::filesystem::create_directory(dir / "ELSEWHERE");
  std::filesystem::create_hard_link(dir / "PACK.TXT", dir / "ELSEWHERE" / "OTHER.TXT");
  const int other = open((dir / "ELSEWHERE" / "OTHER.TXT").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  platform::Unlock(lock);
}

TEST_F(DosFileLocks, TheTextFilesLockRefusesWhatIsNoRegularFile) {
  dir.Write("REAL.TXT", "x");
  testsupport::MakeSymlink("REAL.TXT", dir / "LINK.TXT");
  testsupport::MakeFifo(dir / "FIFO.TXT");
  std::filesystem::create_directory(dir / "DIR.TXT");
  struct {
    const char* name;
    int code;
  } cases[] = {
      {"LINK.TXT", platform::DosAccessDenied}, {"FIFO.TXT", platform::DosAccessDenied},
      {"DIR.TXT", platform::DosAccessDenied},  {"NONE.TXT", platform::DosFileNotFound},
      {"REAL.TXT", platform::DosOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FileLock lock;
    EXPECT_EQ(platform::LockFile(lock, Path(dir, c.name)), c.code);
    EXPECT_EQ(lock.handle >= 0, c.code == 0);
    platform::Unlock(lock);
  }
  EXPECT_EQ(clock.MonotonicMicros(), 0) << "a refusal waited";
}

}  // namespace
