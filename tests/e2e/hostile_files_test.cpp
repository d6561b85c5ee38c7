// The real tackon and bulletin programs among files a careless or hostile
// user left where the BBS expects its own: FIFOs, sockets, device nodes and
// directories at the names of the text file, the add-file, the node files,
// the conference and capture files; links and second hard links at the
// text file's name, at TACKON.TMP and at SXDOOR$.<node>; door directories
// that lead out of their drive; text files owned by someone else or on
// another file system; many runs on one text file at once. Each device node
// is made in the test's own temporary directory (the null device's numbers),
// never the machine's. Every run must end by itself within its bound; one
// still running then is killed and the case fails.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <random>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "session/records.h"
#include "tests/support/node_on_disk.h"
#include "tests/support/program.h"
#include "tests/support/special_files.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::EntryStat;
using testsupport::EntryType;
using testsupport::ProgramResult;
using testsupport::ProgramRun;

const std::string Trailer = testsupport::MergeTrailer();
// One pass of the fixture's add-file.
const std::string Pass = "\r\nBy JOHN SMITH     in Amiga Demos  " + Trailer;
const std::string OldText = "old text\r\n";

// Far longer than any of these runs takes; a run that hangs is killed then.
constexpr int RunBoundMs = 20000;

std::string Report(int code, const std::string& name) {
  const char* meaning = code == 5 ? "File access denied" : code == 101 ? "Disk write error" : "?";
  return "Runtime error " + std::to_string(code) + ": " + meaning + " (" + name + ")\n";
}

class HostileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const testsupport::NodeOnDisk node = MakeNode("1");
    node.WriteConferences("CONFERENCE     2   Amiga_Demos\r\n");
    node.WriteAddFile("By @UPLOADER    @ in @AREA       @\r\n");
    node.WriteText(OldText);
  }

  testsupport::NodeOnDisk MakeNode(const std::string& number, bool capture = false,
                                   const std::string& doorDir = "C:\\BBS\\DOORS",
                                   const std::string& user = "JOHN SMITH") {
    testsupport::NodeOnDisk node(dir, number);
    node.config.SetDoorDir(doorDir);
    node.record.SetUserName(user);
    node.record.SetConference(2);
    node.record.SetCaptureOn(capture);
    node.Write();
    return node;
  }

  ProgramRun Run(std::vector<std::string> args = {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
                 const std::filesystem::path& cwd = {}) {
    return testsupport::NodeRun("tackon", std::move(args), cwd.empty() ? dir / "UP" : cwd, dir.path());
  }
  // Runs and waits, at most RunBoundMs.
  static ProgramResult Bounded(const ProgramRun& run) {
    testsupport::RunningProgram running = testsupport::StartProgram(run);
    ProgramResult r;
    EXPECT_TRUE(testsupport::WaitProgramWithin(running, RunBoundMs, r)) << "the run did not end by itself";
    return r;
  }
  ProgramResult Tack(std::vector<std::string> args = {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"}) {
    return Bounded(Run(std::move(args)));
  }

  void ExpectMerged(const ProgramResult& r, const std::string& name = "UP/PACK.TXT") {
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find("Runtime error"), std::string::npos) << r.out;
    EXPECT_EQ(dir.Read(name), Pass + OldText + Pass);
  }
  void ExpectRefused(const ProgramResult& r, int code, const std::string& named) {
    EXPECT_EQ(r.exitCode, code) << r.out;
    EXPECT_TRUE(r.out.ends_with(Report(code, named))) << r.out;
  }

  testsupport::TempDir dir;
};

// The kinds of things a name may hold that are no regular file.
struct Kind {
  const char* trace;
  bool (*make)(const std::filesystem::path&);
};
const Kind Kinds[] = {
    {"FIFO", testsupport::MakeFifo},
    {"socket", testsupport::MakeSocket},
    {"character device", testsupport::MakeCharDevice},
};

TEST_F(HostileFiles, WhatIsNoRegularFileIsRefusedAtOnceAndLeftAsItWas) {
  struct Role {
    const char* trace;
    std::string path;  // under dir
    std::vector<std::string> args;
    std::string named;  // as the report names it
    std::function<void()> arrange;
    bool inTheMerge = false;  // met once TACKON.TMP is begun, which then stays
  } roles[] = {
      {"the text file", "UP/SPECIAL", {"1", "SPECIAL", "C:\\BBS\\BBS.ADD"}, "SPECIAL", [] {}},
      {"the text file by a drive path",
       "UP/SPECIAL",
       {"1", "c:\\up\\special", "C:\\BBS\\BBS.ADD"},
       "c:\\up\\special",
       [] {}},
      {"the add-file", "BBS/SPECIAL.ADD", {"1", "PACK.TXT", "C:\\BBS\\SPECIAL.ADD"}, "C:\\BBS\\SPECIAL.ADD", [] {}},
      {"the conference file",
       "BBS/CONFCFG.1",
       {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       "C:\\BBS\\CONFCFG.1",
       [] {},
       true},
      {"CONFIG of the door's start-up",
       "BBS/CONFIG.1",
       {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       "C:\\BBS\\CONFIG.1",
       [] {}},
      // The main logic reads the node files under the node word as typed.
      {"CONFIG of the main logic",
       "BBS/CONFIG.01",
       {"01", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       "C:\\BBS\\CONFIG.01",
       [] {}},
      {"SXDOOR of the main logic",
       "BBS/DOORS/SXDOOR.01",
       {"01", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       "C:\\BBS\\DOORS\\SXDOOR.01",
       [this] { MakeNode("01"); }},
      {"the capture file",
       "BBS/CAP/SXCAP1.CAP",
       {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       "C:\\BBS\\CAP\\SXCAP1.CAP",
       [this] { MakeNode("1", true); }},
  };
  for (const Role& role : roles) {
    for (const Kind& kind : Kinds) {
      SCOPED_TRACE(std::string(role.trace) + " is a " + kind.trace);
      // The last case's FIFO must not be written to by the set-up.
      std::filesystem::remove(dir / role.path);
      std::filesystem::remove(dir / "UP" / "TACKON.TMP");
      SetUp();
      role.arrange();
      std::filesystem::remove(dir / role.path);
      if (!kind.make(dir / role.path)) {
        EXPECT_NE(geteuid(), 0u) << "root could not make a " << kind.trace;
        continue;
      }
      const struct stat before = EntryStat(dir / role.path);
      const ProgramResult r = Bounded(Run(role.args));
      ExpectRefused(r, 5, role.named);
      const struct stat after = EntryStat(dir / role.path);
      EXPECT_EQ(after.st_mode, before.st_mode) << "what stood there was replaced";
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_rdev, before.st_rdev);
      EXPECT_EQ(dir.Read("UP/PACK.TXT"), OldText);
      EXPECT_EQ(std::filesystem::exists(dir / "UP" / "TACKON.TMP"), role.inTheMerge);
      std::filesystem::remove(dir / role.path);
    }
  }
}

TEST_F(HostileFiles, ATextFileThatIsALinkIsRefusedAndWhatItNamesIsLeftAlone) {
  dir.Write("BBS/SECRET", "the sysop's own file\r\n");
  const std::string targets[] = {"../BBS/SECRET", "PACK.TXT", "../BBS/NOTHING"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    std::filesystem::remove(dir / "UP" / "LINK.TXT");
    ASSERT_TRUE(testsupport::MakeSymlink(target, dir / "UP" / "LINK.TXT"));
    ExpectRefused(Tack({"1", "LINK.TXT", "C:\\BBS\\BBS.ADD"}), 5, "LINK.TXT");
    EXPECT_EQ(EntryType(dir / "UP" / "LINK.TXT"), static_cast<mode_t>(S_IFLNK));
    EXPECT_EQ(dir.Read("BBS/SECRET"), "the sysop's own file\r\n");
    EXPECT_EQ(dir.Read("UP/PACK.TXT"), OldText);
    EXPECT_FALSE(std::filesystem::exists(dir / "BBS" / "NOTHING"));
  }
  // Directories on the way are followed as usual.
  std::filesystem::create_directories(dir / "STORE" / "AREA1");
  dir.Write("STORE/AREA1/PACK.TXT", OldText);
  ASSERT_TRUE(testsupport::MakeSymlink("../STORE/AREA1", dir / "UP" / "AREA1"));
  ExpectMerged(Tack({"1", "AREA1\\PACK.TXT", "C:\\BBS\\BBS.ADD"}), "STORE/AREA1/PACK.TXT");
}

TEST_F(HostileFiles, WhateverStandsAtTackonTmpIsReplacedAndNothingIsWrittenThroughIt) {
  const uid_t other = geteuid() == 0 ? 4321 : geteuid();
  struct Case {
    const char* trace;
    std::function<void()> plant;
  } cases[] = {
      {"a link to another file", [&] { testsupport::MakeSymlink("../BBS/VICTIM", dir / "UP" / "TACKON.TMP"); }},
      {"a link to a missing file", [&] { testsupport::MakeSymlink("../BBS/CREATED", dir / "UP" / "TACKON.TMP"); }},
      {"a second hard link of another file",
       [&] { std::filesystem::create_hard_link(dir / "BBS" / "VICTIM", dir / "UP" / "TACKON.TMP"); }},
      {"another user's file",
       [&] {
         dir.Write("UP/TACKON.TMP", "planted");
         chmod((dir / "UP" / "TACKON.TMP").c_str(), 0666);
         ASSERT_EQ(chown((dir / "UP" / "TACKON.TMP").c_str(), other, other), 0);
       }},
      {"a FIFO", [&] { testsupport::MakeFifo(dir / "UP" / "TACKON.TMP"); }},
      {"a leftover of a killed run, in lower case", [&] { dir.Write("UP/tackon.tmp", "half a merge"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    std::filesystem::remove(dir / "UP" / "TACKON.TMP");
    std::filesystem::remove(dir / "UP" / "tackon.tmp");
    SetUp();
    dir.Write("BBS/VICTIM", "keys\r\n");
    chmod((dir / "BBS" / "VICTIM").c_str(), 0600);
    c.plant();
    // Held open, the planted inode cannot be freed and its number reused.
    const std::string plantedName = std::filesystem::exists(dir / "UP" / "tackon.tmp") ? "tackon.tmp" : "TACKON.TMP";
    const int plantedFd = open((dir / "UP" / plantedName).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(plantedFd, 0);
    const ino_t planted = EntryStat(dir / "UP" / plantedName).st_ino;
    const struct stat text = EntryStat(dir / "UP" / "PACK.TXT");
    ExpectMerged(Tack());
    EXPECT_EQ(dir.Read("BBS/VICTIM"), "keys\r\n");
    EXPECT_EQ(EntryStat(dir / "BBS" / "VICTIM").st_mode & 07777, 0600u) << "the text file's mode was given away";
    EXPECT_EQ(EntryStat(dir / "BBS" / "VICTIM").st_nlink, 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "BBS" / "CREATED"));
    const struct stat now = EntryStat(dir / "UP" / "PACK.TXT");
    EXPECT_NE(now.st_ino, planted) << "the planted file became the text file";
    close(plantedFd);
    EXPECT_EQ(now.st_uid, text.st_uid);
    EXPECT_FALSE(std::filesystem::exists(dir / "UP" / "TACKON.TMP"));
    EXPECT_FALSE(std::filesystem::exists(dir / "UP" / "tackon.tmp"));
  }
}

TEST_F(HostileFiles, ATextFileThatIsThisDirectorysTackonTmpIsRefused) {
  for (const char* name : {"TACKON.TMP", "tackon.tmp", ".\\TaCkOn.TmP", "C:\\UP\\TACKON.TMP", "..\\UP\\TACKON.TMP"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove(dir / "UP" / "TACKON.TMP");
    dir.Write("UP/TACKON.TMP", OldText);
    ExpectRefused(Tack({"1", name, "C:\\BBS\\BBS.ADD"}), 5, name);
    EXPECT_EQ(dir.Read("UP/TACKON.TMP"), OldText);
  }
  // The same name in another directory is an ordinary text file.
  std::filesystem::create_directory(dir / "ELSE");
  dir.Write("ELSE/TACKON.TMP", OldText);
  ExpectMerged(Tack({"1", "..\\ELSE\\TACKON.TMP", "C:\\BBS\\BBS.ADD"}), "ELSE/TACKON.TMP");
}

// The file system the temporary directories are not on; empty when there
// is none at hand.
std::string OtherFileSystemDir(const testsupport::TempDir& dir) {
  struct stat shm {
  }, here{};
  if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) return {};
  char pattern[] = "/dev/shm/tackon-e2e-XXXXXX";
  return mkdtemp(pattern) != nullptr ? pattern : "";
}

TEST_F(HostileFiles, TheReplacedTextKeepsItsOwnerAndGroupOnThisAndOnAnotherFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  const std::string far = OtherFileSystemDir(dir);
  struct {
    const char* trace;
    std::string host;  // the text file
    std::string dosName;
  } cases[] = {
      {"this file system", (dir / "UP" / "PACK.TXT").string(), "PACK.TXT"},
      {"another file system", far.empty() ? "" : far + "/PACK.TXT", "D:\\PACK.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    if (c.host.empty()) continue;
    testsupport::WriteFile(c.host, OldText);
    ASSERT_EQ(chown(c.host.c_str(), 4321, 8765), 0);
    ASSERT_EQ(chmod(c.host.c_str(), 0640), 0);
    ProgramRun run = Run({"1", c.dosName, "C:\\BBS\\BBS.ADD"});
    run.env.emplace_back("TACKON_DRIVE_D", far);
    const ProgramResult r = Bounded(run);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(testsupport::ReadFile(c.host), Pass + OldText + Pass);
    const struct stat st = EntryStat(c.host);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  if (!far.empty()) std::filesystem::remove_all(far);
}

TEST_F(HostileFiles, RunsKilledDuringTheCopyAcrossFileSystemsLeaveNoCopyBehind) {
#ifdef __SANITIZE_ADDRESS__
  // What a kill can leave behind is decided by the file layer's steps, which
  // the plain build runs the same; the sanitizer build would spend half a
  // minute copying fourteen 16 MiB texts for no other finding.
  GTEST_SKIP() << "the plain build runs this";
#endif
  const std::string far = OtherFileSystemDir(dir);
  if (far.empty()) GTEST_SKIP() << "no second file system at hand";
  std::string text;
  for (int i = 0; text.size() < std::size_t{16} * 1024 * 1024; ++i) text += "line " + std::to_string(i) + "\r\n";
  const std::string merged = Pass + text + Pass;
  ProgramRun run = Run({"1", "D:\\PACK.TXT", "C:\\BBS\\BBS.ADD"});
  run.env.emplace_back("TACKON_DRIVE_D", far);

  testsupport::WriteFile(far + "/PACK.TXT", text);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Bounded(run).exitCode, 0);
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

  std::mt19937 random(20260304);
  std::uniform_int_distribution<int64_t> when(0, full.count() * 11 / 10);
  int killed = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    testsupport::WriteFile(far + "/PACK.TXT", text);
    testsupport::RunningProgram running = testsupport::StartProgram(run);
    std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
    kill(running.pid, SIGKILL);
    if (testsupport::WaitProgram(running).signal == SIGKILL) ++killed;
    const std::string now = testsupport::ReadFile(far + "/PACK.TXT");
    EXPECT_TRUE(now == text || now == merged) << "size " << now.size();
    // Nothing besides the text file, but for a copy killed in the instant
    // between its naming and its rename, under the one name kept for it.
    std::vector<std::string> others;
    for (const auto& e : std::filesystem::directory_iterator(far)) {
      if (e.path().filename() != "PACK.TXT") others.push_back(e.path().filename().string());
    }
    EXPECT_LE(others.size(), 1u);
    for (const std::string& name : others) EXPECT_TRUE(name.starts_with(".TACKON-")) << name;
  }
  EXPECT_GT(killed, 0);
  // The next complete run leaves the text file alone in its directory.
  testsupport::WriteFile(far + "/PACK.TXT", text);
  ASSERT_EQ(Bounded(run).exitCode, 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(far), std::filesystem::directory_iterator()), 1);
  std::filesystem::remove_all(far);
}

TEST_F(HostileFiles, SixteenRunsOnOneTextFileFromSixteenDirectoriesKeepEveryUpdate) {
  constexpr int Runs = 16;
  std::vector<testsupport::RunningProgram> running;
  for (int i = 0; i < Runs; ++i) {
    const auto cwd = dir / ("CWD" + std::to_string(i));
    std::filesystem::create_directory(cwd);
    running.push_back(testsupport::StartProgram(Run({"1", "C:\\UP\\PACK.TXT", "C:\\BBS\\BBS.ADD"}, cwd)));
  }
  for (auto& r : running) {
    ProgramResult result;
    ASSERT_TRUE(testsupport::WaitProgramWithin(r, RunBoundMs * 2, result));
    EXPECT_EQ(result.exitCode, 0) << result.out;
  }
  std::string expected = OldText;
  for (int i = 0; i < Runs; ++i) expected = Pass + expected + Pass;
  EXPECT_EQ(dir.Read("UP/PACK.TXT"), expected);
}

TEST_F(HostileFiles, ARunWaitsWhileAnotherHoldsTheTextFileAndThenMergesItsResult) {
  // Another run holds the text file (this test, in its place) and, when it
  // is done, has put a new text there.
  struct Held {
    int fd;
    ~Held() {
      if (fd >= 0) close(fd);
    }
  } held{open((dir / "UP" / "PACK.TXT").c_str(), O_RDONLY | O_CLOEXEC)};
  ASSERT_EQ(flock(held.fd, LOCK_EX | LOCK_NB), 0);
  testsupport::RunningProgram running = testsupport::StartProgram(Run());
  // Not a measure of speed: however long it is given, the run cannot end
  // while the lock is held.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int status = 0;
  EXPECT_EQ(waitpid(running.pid, &status, WNOHANG), 0) << "the run did not wait for the lock";
  EXPECT_EQ(dir.Read("UP/PACK.TXT"), OldText);
  dir.Write("UP/NEW.TXT", "newer text\r\n");
  std::filesystem::rename(dir / "UP" / "NEW.TXT", dir / "UP" / "PACK.TXT");
  close(held.fd);
  held.fd = -1;
  ProgramResult r;
  ASSERT_TRUE(testsupport::WaitProgramWithin(running, RunBoundMs, r));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(dir.Read("UP/PACK.TXT"), Pass + "newer text\r\n" + Pass);
}

TEST_F(HostileFiles, DotDotInANodesDirectoriesStaysInsideTheDrive) {
  // C: is a directory two levels down; a copy of each node file waits
  // above it, where C:\..\.. used to lead.
  const auto drive = dir / "HOST" / "DRIVE";
  testsupport::NodeOnDisk node(drive);
  node.config.SetConferenceDir("C:\\..\\..\\");
  node.config.SetDoorDir("C:\\..\\..");
  node.WriteConfig();
  for (const auto& [where, user, area] : {std::tuple{drive, "INSIDE", "Inside"},
                                          {dir / "HOST", "ABOVE", "Above"},
                                          std::tuple{dir.path(), "OUTSIDE", "Outside"}}) {
    session::DoorRecord record;
    record.SetUserName(user);
    record.SetConference(2);
    testsupport::WriteFile(where / "SXDOOR.1", std::string(record.bytes.begin(), record.bytes.end()));
    testsupport::WriteFile(where / "CONFCFG.1", std::string("CONFERENCE     2   ") + area + "\r\n");
  }
  node.WriteAddFile("@UPLOADER@|@AREA   @\r\n");
  node.WriteText(OldText);
  const ProgramResult r = Bounded(node.Run("tackon", {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"}));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::string pass = "\r\nINSIDE    |Inside   " + Trailer;
  EXPECT_EQ(testsupport::ReadFile(drive / "UP" / "PACK.TXT"), pass + OldText + pass);
}

TEST_F(HostileFiles, ACaptureThatCannotBeWrittenEndsTheRunWith101BeforeTheMerge) {
  MakeNode("1", true);
  const std::string earlier(20000, 'c');
  dir.Write("BBS/CAP/SXCAP1.CAP", earlier);
  for (long long room : {0LL, 10LL, 40LL}) {
    SCOPED_TRACE(room);
    dir.Write("BBS/CAP/SXCAP1.CAP", earlier);
    ProgramRun run = Run();
    // The capture file fills the disk's room after a few bytes of the
    // banner; the merge's own files would fit.
    run.fileSizeLimit = static_cast<long long>(earlier.size()) + room;
    const ProgramResult r = Bounded(run);
    ExpectRefused(r, 101, "C:\\BBS\\CAP\\SXCAP1.CAP");
    EXPECT_EQ(dir.Read("UP/PACK.TXT"), OldText);
    EXPECT_FALSE(std::filesystem::exists(dir / "UP" / "TACKON.TMP"));
    const std::string capture = dir.Read("BBS/CAP/SXCAP1.CAP");
    EXPECT_TRUE(capture.starts_with(earlier));
    EXPECT_LE(capture.size(), earlier.size() + static_cast<std::size_t>(room));
  }
  // With room for the banner the run is whole, and so is the capture.
  dir.Write("BBS/CAP/SXCAP1.CAP", earlier);
  ExpectMerged(Tack());
  EXPECT_NE(dir.Read("BBS/CAP/SXCAP1.CAP").find("KeLPiE Tack-On V1.0"), std::string::npos);
}

// The door record's write-back, by the bulletin door on a local node whose
// caller has no time left: it shows its file, reaches its last pause and
// ends the session itself. The old record carries bytes past its first
// record, which a written-back file no longer has.
class DoorRecordWriteBack : public ::testing::Test {
 protected:
  void SetUp() override {
    node.record.SetLocalMode(true);
    node.record.SetTimeLeft(0);
    oldBytes = node.RecordBytes() + "older format's tail";
    node.WriteConfig();
    dir.Write("BULLETIN.TXT", "News of the week\r\n");
  }
  ProgramResult Session() {
    testsupport::RunningProgram running =
        testsupport::StartProgram(node.Run("bulletin", {"7", "C:\\BULLETIN.TXT"}, dir.path()));
    ProgramResult r;
    EXPECT_TRUE(testsupport::WaitProgramWithin(running, RunBoundMs, r)) << "the session did not end by itself";
    return r;
  }
  // The record written back: one record, the old one's bytes but its time.
  void ExpectWrittenBack(const std::filesystem::path& file) {
    const std::string bytes = testsupport::ReadFile(file);
    ASSERT_EQ(bytes.size(), session::DoorRecordSize) << "the record was not written back there";
    EXPECT_EQ(bytes.substr(0, 368), oldBytes.substr(0, 368));
    EXPECT_EQ(bytes.substr(372), oldBytes.substr(372, session::DoorRecordSize - 372));
  }

  testsupport::TempDir dir;
  testsupport::NodeOnDisk node{dir, "7"};
  std::string oldBytes;
};

TEST_F(DoorRecordWriteBack, ALinkedRecordIsWrittenIntoTheFileItNamesAndStaysALink) {
  for (const char* target : {"../REAL/SXDOOR.7", "SXDOOR.REAL"}) {
    SCOPED_TRACE(target);
    std::filesystem::remove_all(dir / "BBS" / "REAL");
    std::filesystem::create_directories(dir / "BBS" / "REAL");
    std::filesystem::remove(dir / "BBS" / "DOORS" / "SXDOOR.7");
    const auto real = (dir / "BBS" / "DOORS" / target).lexically_normal();
    testsupport::WriteFile(real, oldBytes);
    chmod(real.c_str(), 0664);
    ASSERT_TRUE(testsupport::MakeSymlink(target, dir / "BBS" / "DOORS" / "SXDOOR.7"));
    const ProgramResult r = Session();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(EntryType(dir / "BBS" / "DOORS" / "SXDOOR.7"), static_cast<mode_t>(S_IFLNK));
    EXPECT_EQ(std::filesystem::read_symlink(dir / "BBS" / "DOORS" / "SXDOOR.7"), target);
    ExpectWrittenBack(real);
    EXPECT_EQ(EntryStat(real).st_mode & 07777, 0664u);
    EXPECT_FALSE(std::filesystem::exists(dir / "BBS" / "DOORS" / "SXDOOR$.7"));
  }
}

TEST_F(DoorRecordWriteBack, APlantedTemporaryNameNeverReceivesTheRecord) {
  const auto temp = dir / "BBS" / "DOORS" / "SXDOOR$.7";
  struct Case {
    const char* trace;
    std::function<void()> plant;
  } cases[] = {
      {"a link to another file", [&] { testsupport::MakeSymlink("../VICTIM", temp); }},
      {"a link to a missing file", [&] { testsupport::MakeSymlink("../CREATED", temp); }},
      {"a second hard link of another file", [&] { std::filesystem::create_hard_link(dir / "BBS" / "VICTIM", temp); }},
      {"a FIFO", [&] { testsupport::MakeFifo(temp); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    std::filesystem::remove(temp);
    dir.Write("BBS/DOORS/SXDOOR.7", oldBytes);
    dir.Write("BBS/VICTIM", "someone's keys\r\n");
    c.plant();
    const ProgramResult r = Session();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    ExpectWrittenBack(dir / "BBS" / "DOORS" / "SXDOOR.7");
    EXPECT_EQ(dir.Read("BBS/VICTIM"), "someone's keys\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "BBS" / "CREATED"));
    EXPECT_EQ(EntryType(temp), 0u) << "the temporary name is left holding something";
  }
}

TEST_F(DoorRecordWriteBack, TheRecordKeepsItsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  const auto record = dir / "BBS" / "DOORS" / "SXDOOR.7";
  testsupport::WriteFile(record, oldBytes);
  ASSERT_EQ(chown(record.c_str(), 4321, 8765), 0);
  ASSERT_EQ(chmod(record.c_str(), 0660), 0);
  const ProgramResult r = Session();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  ExpectWrittenBack(record);
  const struct stat st = EntryStat(record);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

// Sets or clears the immutable attribute of a directory: nothing may be
// added to it or removed from it, while its files stay writable, even for
// root. False where the file system or the runner cannot.
bool SetImmutable(const std::filesystem::path& directory, bool on) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return done;
}

TEST_F(DoorRecordWriteBack, ADoorDirectoryThatTakesNoNewFileGetsTheRecordInPlace) {
  const auto record = dir / "BBS" / "DOORS" / "SXDOOR.7";
  testsupport::WriteFile(record, oldBytes);
  const ino_t inode = EntryStat(record).st_ino;
  if (!SetImmutable(dir / "BBS" / "DOORS", true)) {
    GTEST_SKIP() << "this file system or runner cannot make a directory that takes no new file";
  }
  const ProgramResult r = Session();
  SetImmutable(dir / "BBS" / "DOORS", false);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  ExpectWrittenBack(record);
  EXPECT_EQ(EntryStat(record).st_ino, inode) << "written in place means into the same file";
  EXPECT_FALSE(std::filesystem::exists(dir / "BBS" / "DOORS" / "SXDOOR$.7"));
}

TEST_F(DoorRecordWriteBack, ACaptureStillOpenAtAFatalSignalKeepsWhatWasSent) {
  // A caller with time left: the door waits at its closing pause until the
  // signal ends it. On a signal the capture file is closed with calls safe
  // in a signal handler, and what was sent is still written out.
  node.record.SetLocalMode(true);
  node.record.SetTimeLeft(600);
  node.record.SetCaptureOn(true);
  node.Write();
  testsupport::RunningProgram running =
      testsupport::StartProgram(node.Run("bulletin", {"7", "C:\\BULLETIN.TXT"}, dir.path()));
  // The file is shown in a few milliseconds; the pause then waits for ever.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(kill(running.pid, SIGTERM), 0);
  ProgramResult r;
  ASSERT_TRUE(testsupport::WaitProgramWithin(running, RunBoundMs, r));
  EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.out;
  EXPECT_NE(dir.Read("BBS/CAP/SXCAP7.CAP").find("News of the week\r\n"), std::string::npos);
  // The session did not end, so its record stays as it was.
  EXPECT_EQ(node.DoorFile(), node.RecordBytes());
}

}  // namespace
