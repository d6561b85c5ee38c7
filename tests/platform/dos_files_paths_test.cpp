// The DOS file layer: drives, the way from a DOS name to a host path, what
// stands at a name, and what the sysop is told of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "platform/dos/host_files.h"
#include "platform/pc/clock.h"
#include "tests/platform/dos_files_fixture.h"
#include "tests/support/special_files.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::DosFile;
using testsupport::EntryType;

using namespace dosfilestest;

TEST_F(DosFiles, DriveLettersBackslashesAndCaseAreDosLike) {
  std::filesystem::create_directories(dir / "Bbs" / "Adds");
  dir.Write("Bbs/Adds/Bbs.Add", "hello\r\n");
  MapDriveQ(dir.path().string());
  for (const char* name : {"Q:\\BBS\\ADDS\\BBS.ADD", "q:/bbs/adds/bbs.add", "Q:\\Bbs/ADDS\\bbs.ADD"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(platform::FileExists(name));
    EXPECT_EQ(ReadAllLines(name), std::vector<std::string>{"hello"});
  }
  EXPECT_FALSE(platform::FileExists("Q:\\BBS\\ADDS"));  // a directory is no file
  EXPECT_FALSE(platform::FileExists("Q:\\BBS\\ADDS\\BBS.AD"));
  // A new file takes its name as given, in the directory found caselessly.
  DosFile f;
  platform::AssignFile(f, "Q:\\BBS\\ADDS\\New.Txt");
  ASSERT_EQ(platform::RewriteText(f), 0);
  platform::CloseFile(f);
  EXPECT_TRUE(std::filesystem::exists(dir / "Bbs" / "Adds" / "New.Txt"));
  // An existing file of another case is the same file, not a second one.
  ASSERT_EQ(platform::RewriteText(f), 0);
  platform::AssignFile(f, "Q:\\BBS\\ADDS\\NEW.TXT");
  ASSERT_EQ(platform::RewriteText(f), 0);
  platform::CloseFile(f);
  EXPECT_FALSE(std::filesystem::exists(dir / "Bbs" / "Adds" / "NEW.TXT"));
}

// What the sysop is told of a name that failed: the host path from the
// root, what is wrong there, and the mapping of its drive.
TEST_F(DosFiles, DescriptionOfANameGivesItsHostPathWhatIsThereAndTheDriveMapping) {
  std::filesystem::create_directories(dir / "Bbs" / "Doors");
  dir.Write("Bbs/Config.1", "x");
  dir.Write("Bbs/Plain", "x");
  ASSERT_TRUE(testsupport::MakeFifo(dir / "Bbs" / "Fifo"));
  platform::DriveRoots roots;
  roots['Q' - 'A'] = dir.path().string();
  roots['R' - 'A'] = (dir / "gone").string();
  platform::SetDriveRoots(roots);
  const std::string root = dir.path().string();
  const std::string onQ = " (drive Q: is " + root + ", from TACKON_DRIVE_Q)";
  const std::string here = std::filesystem::current_path().string();
  const struct {
    std::string name;
    std::string said;
  } cases[] = {
      {"q:\\bbs\\config.1", "host path " + root + "/Bbs/Config.1" + onQ},
      {"Q:\\BBS\\CONFIG.2", "host path " + root + "/Bbs/CONFIG.2, which does not exist" + onQ},
      {"Q:\\BBS\\NODES\\SXDOOR.1",
       "host path " + root + "/Bbs/NODES/SXDOOR.1, but " + root + "/Bbs/NODES does not exist" + onQ},
      {"Q:\\BBS\\PLAIN\\SXDOOR.1",
       "host path " + root + "/Bbs/Plain/SXDOOR.1, but " + root + "/Bbs/Plain is a file, not a directory" + onQ},
      {"Q:\\BBS\\DOORS", "host path " + root + "/Bbs/Doors, which is a directory" + onQ},
      {"Q:\\BBS\\FIFO", "host path " + root + "/Bbs/Fifo, which is a FIFO" + onQ},
      {"R:\\X.ADD", "host path " + root + "/gone/X.ADD, but " + root + "/gone does not exist (drive R: is " + root +
                        "/gone, from TACKON_DRIVE_R)"},
      {"S:\\X.ADD", "no host path: drive S: is not mapped (TACKON_DRIVE_S is not set)"},
      {root + "/Bbs/Config.1", "host path " + root + "/Bbs/Config.1"},
      {"NO-SUCH-FILE.TXT", "host path " + here + "/NO-SUCH-FILE.TXT, which does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::DescribeDosPath(c.name), c.said);
  }
}

TEST_F(DosFiles, ADriveThatCannotHoldAFileIsSaidOnceWhenANameFirstUsesIt) {
  dir.Write("plain", "x");
  platform::DriveRoots roots;
  roots['Q' - 'A'] = dir.path().string();
  roots['R' - 'A'] = (dir / "gone").string();
  roots['T' - 'A'] = (dir / "plain").string();
  std::vector<std::string> lines;
  platform::CaptureDiagnostics([&lines](std::string_view line) { lines.emplace_back(line); });
  const struct {
    const char* name;
    std::vector<std::string> said;
  } cases[] = {
      {"Q:\\CONFIG.1", {}},
      {"S:\\CONFIG.1", {"drive S: is not mapped: TACKON_DRIVE_S is not set, so paths on S: are not found"}},
      {"R:\\CONFIG.1",
       {"drive R: is TACKON_DRIVE_R=" + (dir / "gone").string() +
        ", which does not exist, so paths on R: are not found"}},
      {"t:\\CONFIG.1",
       {"drive T: is TACKON_DRIVE_T=" + (dir / "plain").string() +
        ", which is not a directory, so paths on T: are not found"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SetDriveRoots(roots);
    lines.clear();
    EXPECT_FALSE(platform::FileExists(c.name));
    EXPECT_FALSE(platform::FileExists(c.name)) << "a second name on the drive";
    EXPECT_EQ(lines, c.said);
  }
  platform::ResetDiagnostics();
}

// A drive's directory that is there but cannot be looked at (here a link
// that leads to itself) is not said to be missing: the name that fails on
// it is, with the host's reason.
TEST_F(DosFiles, ADriveThatCannotBeLookedAtIsNoMissingOne) {
  ASSERT_TRUE(testsupport::MakeSymlink("loop", dir / "loop"));
  platform::DriveRoots roots;
  roots['L' - 'A'] = (dir / "loop").string();
  platform::SetDriveRoots(roots);
  std::vector<std::string> lines;
  platform::CaptureDiagnostics([&lines](std::string_view line) { lines.emplace_back(line); });
  std::string host;
  bool exists = true;
  EXPECT_EQ(platform::ResolveDosPath("L:\\CONFIG.1", host, exists), platform::DosPathNotFound);
  EXPECT_TRUE(platform::FileExists("L:\\CONFIG.1")) << "the open that follows the question says why";
  DosFile f;
  platform::AssignFile(f, "L:\\CONFIG.1");
  EXPECT_EQ(platform::ResetText(f), platform::DosPathNotFound);
  EXPECT_EQ(lines, std::vector<std::string>{});
  const std::string said = platform::DescribeDosPath("L:\\CONFIG.1");
  EXPECT_NE(said.find("cannot be looked at (" + std::string(std::strerror(ELOOP)) + ")"), std::string::npos) << said;
  platform::ResetDiagnostics();
}

TEST_F(DosFiles, SearchRenameAndErase) {
  dir.Write("A.TXT", "12345");
  platform::SearchResult found;
  EXPECT_EQ(platform::FindFile(Path(dir, "a.txt"), found), 0);
  EXPECT_EQ(found.size, 5);
  EXPECT_EQ(platform::FindFile(Path(dir, "b.txt"), found), platform::DosNoMoreFiles);
  std::filesystem::create_directory(dir / "D");
  EXPECT_EQ(platform::FindFile(Path(dir, "D"), found), platform::DosNoMoreFiles);
  dir.Write("C.TXT", "c");
  EXPECT_EQ(platform::RenameFile(Path(dir, "A.TXT"), Path(dir, "C.TXT")), platform::DosAccessDenied);
  EXPECT_EQ(platform::RenameFile(Path(dir, "A.TXT"), Path(dir, "B.TXT")), 0);
  EXPECT_EQ(platform::RenameFile(Path(dir, "A.TXT"), Path(dir, "E.TXT")), platform::DosFileNotFound);
  EXPECT_EQ(platform::EraseFile(Path(dir, "B.TXT")), 0);
  EXPECT_EQ(platform::EraseFile(Path(dir, "B.TXT")), platform::DosFileNotFound);
}

// A program asks whether its file is there and opens it; what stands at
// the name by the time of the open is what the open meets: a file gone
// since is not found, and whatever else came in its place is refused and
// left as it is.
TEST_F(DosFiles, AnOpenRightAfterTheQuestionMeetsWhatStandsThereThen) {
  const auto name = dir / "NODE.DAT";
  {
    SCOPED_TRACE("removed");
    dir.Write("NODE.DAT", "record");
    ASSERT_TRUE(platform::FileExists(name.string()));
    std::filesystem::remove(name);
    DosFile f;
    platform::AssignFile(f, name.string());
    EXPECT_EQ(platform::ResetRecords(f, 6, platform::OpenReadWrite), platform::DosFileNotFound);
  }
  {
    // An open that creates its file makes it anew where it went since the
    // question, as it would have without the question.
    SCOPED_TRACE("removed, then rewritten");
    const struct {
      const char* trace;
      int (*rewrite)(DosFile&);
    } rewrites[] = {
        {"text", [](DosFile& f) { return platform::RewriteText(f); }},
        {"records", [](DosFile& f) { return platform::RewriteRecords(f, 6); }},
        {"own", [](DosFile& f) { return platform::RewriteOwnText(f); }},
    };
    for (const auto& r : rewrites) {
      SCOPED_TRACE(r.trace);
      dir.Write("NODE.DAT", "record");
      ASSERT_TRUE(platform::FileExists(name.string()));
      std::filesystem::remove(name);
      DosFile f;
      platform::AssignFile(f, name.string());
      ASSERT_EQ(r.rewrite(f), 0);
      EXPECT_EQ(
          f.kind == DosFile::Kind::Records ? platform::WriteRecord(f, "fresh!") : platform::WriteText(f, "fresh!"), 0);
      EXPECT_EQ(platform::CloseFile(f), 0);
      EXPECT_EQ(dir.Read("NODE.DAT"), "fresh!");
    }
  }
  for (const Special& special : Specials) {
    SCOPED_TRACE(special.trace);
    dir.Write("NODE.DAT", "record");
    ASSERT_TRUE(platform::FileExists(name.string()));
    std::filesystem::remove(name);
    if (!special.make(name)) continue;  // device nodes need root
    DosFile f;
    platform::AssignFile(f, name.string());
    EXPECT_EQ(platform::ResetRecords(f, 6, platform::OpenReadWrite), platform::DosAccessDenied);
    EXPECT_EQ(f.kind, DosFile::Kind::Closed);
    EXPECT_EQ(EntryType(name), special.type);
    std::filesystem::remove_all(name);
  }
  // The text file refuses a link at its name, also one that came after the
  // question.
  dir.Write("TARGET", "elsewhere");
  dir.Write("NODE.DAT", "record");
  ASSERT_TRUE(platform::FileExists(name.string()));
  std::filesystem::remove(name);
  ASSERT_TRUE(testsupport::MakeSymlink("TARGET", name));
  DosFile f;
  platform::AssignFile(f, name.string());
  f.refuseLinks = true;
  EXPECT_EQ(platform::ResetRecords(f, 6, platform::OpenReadWrite), platform::DosAccessDenied);
  EXPECT_EQ(dir.Read("TARGET"), "elsewhere");
}

TEST_F(DosFiles, DotDotAtADrivesRootStaysThereAsOnDos) {
  std::filesystem::create_directories(dir / "DRIVE" / "BBS" / "DOORS");
  dir.Write("DRIVE/INSIDE.TXT", "in");
  dir.Write("OUTSIDE.TXT", "out");
  dir.Write("DRIVE/BBS/DOORS/SXDOOR.1", "door");
  MapDriveQ((dir / "DRIVE").string());
  const std::string root = (dir / "DRIVE").string();
  struct {
    const char* name;
    int code;
    std::string host;  // "" for the drive's root itself
  } cases[] = {
      {"Q:\\..\\INSIDE.TXT", 0, "/INSIDE.TXT"},
      {"Q:\\..\\..\\..\\INSIDE.TXT", 0, "/INSIDE.TXT"},
      {"Q:..\\INSIDE.TXT", 0, "/INSIDE.TXT"},
      {"Q:\\BBS\\..\\..\\INSIDE.TXT", 0, "/INSIDE.TXT"},
      {"Q:\\BBS\\.\\DOORS\\..\\DOORS\\SXDOOR.1", 0, "/BBS/DOORS/SXDOOR.1"},
      {"Q:\\..\\..\\BBS\\DOORS\\SXDOOR.1", 0, "/BBS/DOORS/SXDOOR.1"},
      {"Q:\\..\\OUTSIDE.TXT", 0, "/OUTSIDE.TXT"},
      {"Q:\\..\\..", 0, ""},
      {"Q:\\INSIDE.TXT\\..\\INSIDE.TXT", platform::DosPathNotFound, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string host;
    bool exists = false;
    ASSERT_EQ(platform::ResolveDosPath(c.name, host, exists), c.code);
    if (c.code != 0) continue;
    EXPECT_EQ(host, root + c.host);
  }
  EXPECT_TRUE(platform::FileExists("Q:\\..\\INSIDE.TXT"));
  EXPECT_FALSE(platform::FileExists("Q:\\..\\OUTSIDE.TXT"));
  EXPECT_FALSE(platform::FileExists("Q:\\..\\DRIVE\\INSIDE.TXT"));
}

TEST_F(DosFiles, SameEntryComparesTheDirectoryAndTheNameApartFromCase) {
  std::filesystem::create_directory(dir / "UP");
  dir.Write("UP/TACKON.TMP", "x");
  std::filesystem::create_hard_link(dir / "UP" / "TACKON.TMP", dir / "UP" / "OTHER.TXT");
  testsupport::MakeSymlink("UP", dir / "VIA");
  MapDriveQ(dir.path().string());
  const std::string up = Path(dir, "UP");
  struct {
    std::string a;
    bool same;
  } cases[] = {
      {up + "/TACKON.TMP", true},
      {up + "/tackon.tmp", true},
      {up + "/./sub/../TACKON.TMP", false},  // sub is missing: no entry at all
      {"Q:\\UP\\TaCkOn.TmP", true},
      {"Q:\\VIA\\TACKON.TMP", true},           // the same directory by another path
      {"Q:\\BBS\\..\\UP\\TACKON.TMP", false},  // BBS is missing
      {up + "/OTHER.TXT", false},              // the same file, another entry
      {up + "/TACKON.TM", false},
      {Path(dir, "TACKON.TMP"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(platform::SameEntry(c.a, up + "/TACKON.TMP"), c.same);
  }
  // Where no file stands at the names yet, as before a run makes its
  // TACKON.TMP: the directory and the name still decide.
  struct {
    std::string a;
    bool same;
  } absent[] = {
      {up + "/new.tmp", true},
      {"Q:\\up\\NEW.TMP", true},
      {"Q:\\VIA\\.\\New.Tmp", true},
      {"Q:NEW.TMP", false},                 // the drive's root
      {up + "/TACKON.TMP/NEW.TMP", false},  // a file is no directory
      {"Q:\\GONE\\NEW.TMP", false},
      {up + "/NEW.TM", false},
  };
  for (const auto& c : absent) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(platform::SameEntry(c.a, up + "/NEW.TMP"), c.same);
    EXPECT_EQ(platform::SameEntry(up + "/NEW.TMP", c.a), c.same);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "UP" / "NEW.TMP"));
}

int FailDirectoryReads(const std::string&) { return EIO; }

// A look at the host that fails for another reason than a missing name is
// the DOS error for it, never "not found", "no more files" or "nothing
// there"; the sysop's description of the name says where and why.
TEST_F(DosFiles, ALookThatFailsIsAnErrorNeverANameThatIsNotThere) {
  std::filesystem::create_directory(dir / "BBS");
  dir.Write("BBS/CONFIG.1", "c");
  MapDriveQ(dir.path().string());
  platform::SetDirectoryReadFault(FailDirectoryReads);
  struct {
    const char* name;
  } cases[] = {{"Q:\\bbs\\CONFIG.1"}, {"Q:\\BBS\\config.1"}, {"Q:\\BBS\\NEW.TXT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string host;
    bool exists = false;
    EXPECT_EQ(platform::ResolveDosPath(c.name, host, exists), platform::DosDiskReadError);
    // Asked whether it is there, the answer leads to the open, which
    // reports the failure.
    EXPECT_TRUE(platform::FileExists(c.name));
    DosFile f;
    platform::AssignFile(f, c.name);
    EXPECT_EQ(platform::ResetText(f), platform::DosDiskReadError);
    EXPECT_EQ(platform::RewriteText(f), platform::DosDiskReadError);
    platform::SearchResult found;
    EXPECT_EQ(platform::FindFile(c.name, found), platform::DosDiskReadError);
    const std::string said = platform::DescribeDosPath(c.name);
    EXPECT_NE(said.find("cannot be looked at (" + std::string(std::strerror(EIO)) + ")"), std::string::npos) << said;
    EXPECT_NE(said.find(dir.path().string()), std::string::npos) << said;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "BBS" / "NEW.TXT"));
  platform::SetDirectoryReadFault(nullptr);
  // Names as they stand need no read of a directory; a search that finds
  // nothing is still "no more files".
  platform::SearchResult found;
  EXPECT_EQ(platform::FindFile("Q:\\BBS\\CONFIG.1", found), platform::DosOk);
  EXPECT_EQ(platform::FindFile("Q:\\BBS\\NONE.TXT", found), platform::DosNoMoreFiles);
}

}  // namespace
