// The DOS file layer over host files: names, text lines, records, errors.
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
#include "tests/support/special_files.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::DosFile;

std::string Path(const testsupport::TempDir& dir, const std::string& name) { return (dir / name).string(); }

class DosFiles : public ::testing::Test {
 protected:
  // The fault hook and the drive table are process-wide, so they are cleared after each test. A
  // fixture that overrides this must call it too, as DosFileLocks does.
  void TearDown() override {
    platform::SetFileFaultHook(nullptr);
    platform::SetDriveRoots({});
  }
  // Drive Q: stands for the host directory, as the machine's configuration
  // would have it.
  static void MapDriveQ(const std::string& hostDir) {
    // The table is indexed by the letter's distance from A, so Q is entry 16. It is set as a
    // whole: a test that calls this has Q: mapped and no other drive.
    platform::DriveRoots roots;
    roots['Q' - 'A'] = hostDir;
    platform::SetDriveRoots(roots);
  }
  testsupport::TempDir dir;
};

// Reads a file through the DOS layer the way a program would, asking for the end before each line.
// The helper returns a value, so it can use only the EXPECT checks, which note a failure and go
// on.
std::vector<std::string> ReadAllLines(const std::string& path) {
  DosFile f;
  platform::AssignFile(f, path);
  EXPECT_EQ(platform::ResetText(f), 0);
  std::vector<std::string> lines;
  bool atEnd = false;
  // The return value is the DOS error and the end is told through atEnd. An error also stops the
  // loop, so a file that cannot be read does not keep it turning; it shows as missing lines.
  while (platform::TextEof(f, atEnd) == 0 && !atEnd) {
    platform::ShortString line;
    EXPECT_EQ(platform::ReadLine(f, line), 0);
    lines.push_back(line.Str());
  }
  platform::CloseFile(f);
  return lines;
}

TEST_F(DosFiles, TextLinesFollowTheDosConventions) {
  // In "a\r\r\nb" the first CR ends "a", the second with its LF ends an empty line, and "b" is
  // left. The literals with Ctrl-Z are split because a hex escape takes in as many hex digits as
  // follow it: written together, the letters "ef" would become part of the number.
  struct {
    const char* trace;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF ends a line", "ab\r\ncd\r\n", {"ab", "cd"}},
      {"CR alone ends a line", "ab\rcd", {"ab", "cd"}},
      {"lone LF is ordinary", "a\nb\r\n", {"a\nb"}},
      {"LF only right after CR", "a\r\n\nb", {"a", "\nb"}},
      {"CR CR LF is an empty line", "a\r\r\nb", {"a", "", "b"}},
      {"no final line end", "abc", {"abc"}},
      {"Ctrl-Z ends the file",
       "ab\r\ncd\x1A"
       "ef\r\ngh",
       {"ab", "cd"}},
      {"Ctrl-Z first",
       "\x1A"
       "ab",
       {}},
      {"empty file", "", {}},
      {"NUL is an ordinary character", std::string("a\0b", 3), {std::string("a\0b", 3)}},
      {"long line cut at 255, rest skipped", std::string(300, 'x') + "\r\nnext", {std::string(255, 'x'), "next"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    dir.Write("t.txt", c.bytes);
    EXPECT_EQ(ReadAllLines(Path(dir, "t.txt")), c.lines);
  }
}

TEST_F(DosFiles, LongLinesAcrossTheBufferBoundaryStayIntact) {
  // Lines straddling the host read buffer must come out whole.
  std::string bytes;
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    // Lengths run from 40 to 239, under the cut at 255, so a line that comes out short can only be
    // a fault at a buffer edge. The changing length moves the CR LF pairs to different offsets,
    // and the changing letter shows a line taken from the wrong place.
    std::string line(static_cast<std::size_t>(40 + i % 200), static_cast<char>('a' + i % 26));
    bytes += line + "\r\n";
    expected.push_back(line);
  }
  dir.Write("big.txt", bytes);
  EXPECT_EQ(ReadAllLines(Path(dir, "big.txt")), expected);
}

// A small file is read through a buffer of about its size; one that grows
// after its open is still read to its new end, by lines and by records,
// and a reopen of it reads it all again.
TEST_F(DosFiles, AFileThatGrowsAfterItsOpenIsReadToItsNewEnd) {
  std::string text;
  std::vector<std::string> lines;
  for (int i = 0; text.size() < 300000; ++i) {
    lines.push_back("line " + std::to_string(i) + " of a file that grew");
    text += lines.back() + "\r\n";
  }
  // Only the first line is there at the open, so a buffer sized to the file is far smaller than
  // the 300000 bytes that follow.
  dir.Write("GROW.TXT", lines[0] + "\r\n");
  DosFile f;
  platform::AssignFile(f, Path(dir, "GROW.TXT"));
  ASSERT_EQ(platform::ResetText(f), 0);
  // Written over while f is still open. The new text begins with the same first line, so what the
  // handle may already have taken in remains right.
  dir.Write("GROW.TXT", text);
  const auto readLines = [&f] {
    std::vector<std::string> got;
    bool atEnd = false;
    while (platform::TextEof(f, atEnd) == 0 && !atEnd) {
      platform::ShortString line;
      EXPECT_EQ(platform::ReadLine(f, line), 0);
      got.push_back(line.Str());
    }
    return got;
  };
  EXPECT_EQ(readLines(), lines);
  // A reset without a close in between goes back to the start, now with the file at its full size.
  ASSERT_EQ(platform::ResetText(f), 0);
  EXPECT_EQ(readLines(), lines);
  platform::CloseFile(f);

  std::string records;
  // Each record is 1000 times one letter and neighbours differ, so a record that is skipped,
  // doubled or read from a shifted place shows in the comparison.
  for (int i = 0; records.size() < 300000; ++i) records += std::string(1000, static_cast<char>('a' + i % 26));
  dir.Write("GROW.DAT", records.substr(0, 1000));
  DosFile r;
  platform::AssignFile(r, Path(dir, "GROW.DAT"));
  ASSERT_EQ(platform::ResetRecords(r, 1000, platform::OpenReadWrite), 0);
  dir.Write("GROW.DAT", records);
  // The first read that does not fill a record returns an error and ends the loop. Nothing of that
  // read is appended, so the result is made of whole records.
  const auto readRecords = [&r] {
    std::string got;
    std::vector<char> record(1000);
    while (platform::ReadRecord(r, record.data()) == 0) got.append(record.data(), record.size());
    return got;
  };
  EXPECT_EQ(readRecords(), records);
  ASSERT_EQ(platform::ResetRecords(r, 1000, platform::OpenReadWrite), 0);
  EXPECT_EQ(readRecords(), records);
  platform::CloseFile(r);
}

TEST_F(DosFiles, WrittenTextLandsWithCrLfAndAppendGoesToTheEnd) {
  DosFile f;
  platform::AssignFile(f, Path(dir, "OUT.TXT"));
  ASSERT_EQ(platform::RewriteText(f), 0);
  ASSERT_EQ(platform::WriteText(f, "one"), 0);
  ASSERT_EQ(platform::WriteLineEnd(f), 0);
  ASSERT_EQ(platform::CloseFile(f), 0);
  // The name given by AssignFile outlasts the close, so the same DosFile can be opened again in
  // another way. Closing adds no line end of its own, which is why the file ends in "two" with
  // nothing after it.
  ASSERT_EQ(platform::AppendText(f), 0);
  ASSERT_EQ(platform::WriteText(f, "two"), 0);
  ASSERT_EQ(platform::CloseFile(f), 0);
  EXPECT_EQ(dir.Read("OUT.TXT"), "one\r\ntwo");
  // Rewrite truncates.
  ASSERT_EQ(platform::RewriteText(f), 0);
  ASSERT_EQ(platform::CloseFile(f), 0);
  EXPECT_EQ(dir.Read("OUT.TXT"), "");
}

TEST_F(DosFiles, RecordsReadWholeOrFailWithError100) {
  dir.Write("REC", std::string(2500, 'r'));
  DosFile f;
  platform::AssignFile(f, Path(dir, "REC"));
  ASSERT_EQ(platform::ResetRecords(f, 1000, platform::OpenReadWrite), 0);
  std::vector<char> buffer(1000);
  EXPECT_EQ(platform::ReadRecord(f, buffer.data()), 0);
  EXPECT_EQ(platform::ReadRecord(f, buffer.data()), 0);
  // The 2500 bytes hold two records of 1000 and a half one. The third read finds only 500 bytes
  // and fails instead of handing out part of a record.
  EXPECT_EQ(platform::ReadRecord(f, buffer.data()), platform::DosDiskReadError);
  int64_t size = 0;
  EXPECT_EQ(platform::FileSizeBytes(f, size), 0);
  EXPECT_EQ(size, 2500);
  // Reopening starts again at the first record.
  ASSERT_EQ(platform::ResetRecords(f, 1000, platform::OpenReadWrite), 0);
  // BlockRead takes its count in records but reports in bytes: one record asked for gives 1000.
  std::size_t got = 0;
  EXPECT_EQ(platform::BlockRead(f, buffer.data(), 1, got), 0);
  EXPECT_EQ(got, 1000u);
  std::vector<char> record(1000, 'w');
  EXPECT_EQ(platform::WriteRecord(f, record.data()), 0);  // the second record, not past the read-ahead
  platform::CloseFile(f);
  // The write went to byte 1000, right after the one record read, even if the layer had read
  // further ahead from the host. Bytes 2000 to 2499 are untouched, so the file keeps its length.
  EXPECT_EQ(dir.Read("REC"), std::string(1000, 'r') + std::string(1000, 'w') + std::string(500, 'r'));
}

TEST_F(DosFiles, OpenFailuresMapToDosErrors) {
  dir.Write("ro.txt", "x");
  // Without write permission the file counts as read-only for DOS: opens for writing, rewriting
  // and erasing are all refused with access denied, while reading succeeds.
  chmod(Path(dir, "ro.txt").c_str(), 0444);
  std::filesystem::create_directory(dir / "sub");
  struct {
    std::string name;
    uint8_t mode;
    int expected;
  } cases[] = {
      {Path(dir, "missing.txt"), platform::OpenReadOnly, platform::DosFileNotFound},
      {Path(dir, "nodir/missing.txt"), platform::OpenReadOnly, platform::DosPathNotFound},
      {Path(dir, "ro.txt/x"), platform::OpenReadOnly, platform::DosPathNotFound},
      // Read-only in the DOS sense even when the tests run as root.
      {Path(dir, "ro.txt"), platform::OpenReadWrite, platform::DosAccessDenied},
      {Path(dir, "ro.txt"), platform::OpenReadWriteDenyNone, platform::DosAccessDenied},
      {Path(dir, "ro.txt"), platform::OpenReadOnly, platform::DosOk},
      {Path(dir, "sub"), platform::OpenReadOnly, platform::DosAccessDenied},
      {"Q:\\ANY.TXT", platform::OpenReadOnly, platform::DosPathNotFound},  // unmapped drive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DosFile f;
    platform::AssignFile(f, c.name);
    EXPECT_EQ(platform::ResetRecords(f, 1, c.mode), c.expected);
    // After a failed open this close fails too, and its result is left unchecked on purpose: it is
    // here for the one case that opens.
    platform::CloseFile(f);
  }
  DosFile f;
  platform::AssignFile(f, Path(dir, "ro.txt"));
  EXPECT_EQ(platform::RewriteText(f), platform::DosAccessDenied);
  // The host would let a file be removed by anyone who may write its directory, whatever the
  // file's own mode. The DOS layer has to look at the mode itself to refuse this.
  EXPECT_EQ(platform::EraseFile(Path(dir, "ro.txt")), platform::DosAccessDenied);
  EXPECT_EQ(dir.Read("ro.txt"), "x");
}

TEST_F(DosFiles, DriveLettersBackslashesAndCaseAreDosLike) {
  std::filesystem::create_directories(dir / "Bbs" / "Adds");
  dir.Write("Bbs/Adds/Bbs.Add", "hello\r\n");
  MapDriveQ(dir.path().string());
  // Three spellings of one path: either slash, either case, and both mixed. The host names are in
  // yet another case, so an exact lookup would find none of them.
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
  // The rewrite found New.Txt for NEW.TXT. Had it taken the name as given, the host directory
  // would now hold two files that DOS cannot tell apart.
  EXPECT_FALSE(std::filesystem::exists(dir / "Bbs" / "Adds" / "NEW.TXT"));
}

TEST_F(DosFiles, AReopenTakesTheFileItOpenedAndAFreshOpenLooksForTheNameAgain) {
  // The merge reads its add-file twice: both passes must read one file,
  // whatever appears at the name in between; a file once closed is looked
  // for anew.
  dir.Write("bbs.add", "first\r\n");
  DosFile f;
  platform::AssignFile(f, Path(dir, "BBS.ADD"));
  ASSERT_EQ(platform::ResetText(f), 0);
  // Both spellings now stand side by side. An exact match wins over one that differs in case, so a
  // new search would find this file and not the one already open.
  dir.Write("BBS.ADD", "exact\r\n");  // now a better match for the name
  const auto firstLine = [&f] {
    platform::ShortString line;
    EXPECT_EQ(platform::ReadLine(f, line), 0);
    return line.Str();
  };
  EXPECT_EQ(firstLine(), "first");
  // No close before this reset, so the file stays the one that was opened. The close further down
  // is what makes the next reset search by name again and meet "exact".
  ASSERT_EQ(platform::ResetText(f), 0);
  EXPECT_EQ(firstLine(), "first");
  ASSERT_EQ(platform::CloseFile(f), 0);
  ASSERT_EQ(platform::ResetText(f), 0);
  EXPECT_EQ(firstLine(), "exact");
  ASSERT_EQ(platform::CloseFile(f), 0);
}

// What the sysop is told of a name that failed: the host path from the
// root, what is wrong there, and the mapping of its drive.
TEST_F(DosFiles, DescriptionOfANameGivesItsHostPathWhatIsThereAndTheDriveMapping) {
  std::filesystem::create_directories(dir / "Bbs" / "Doors");
  dir.Write("Bbs/Config.1", "x");
  dir.Write("Bbs/Plain", "x");
  ASSERT_TRUE(testsupport::MakeFifo(dir / "Bbs" / "Fifo"));
  // Q: leads to a real directory, R: to one that does not exist, and S: has no entry, so the cases
  // cover a drive that works, one mapped to nothing and one not mapped.
  platform::DriveRoots roots;
  roots['Q' - 'A'] = dir.path().string();
  roots['R' - 'A'] = (dir / "gone").string();
  platform::SetDriveRoots(roots);
  const std::string root = dir.path().string();
  // The drive's mapping ends the description whenever the name had a mapped drive letter. A host
  // path or a plain relative name has no drive and goes without it.
  const std::string onQ = " (drive Q: is " + root + ", from TACKON_DRIVE_Q)";
  const std::string here = std::filesystem::current_path().string();
  // Parts that are found appear in the host's case and parts that are missing as they were given:
  // Q:\BBS\CONFIG.2 becomes Bbs/CONFIG.2. When the way there breaks off, the text names the first
  // part that is missing or is a file, not just the full path.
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
    // Asked twice on purpose: both calls answer that the file is not there, but the list must hold
    // a single line about the drive. For Q:, whose root is a directory, a missing file gives no
    // line at all.
    EXPECT_FALSE(platform::FileExists(c.name));
    EXPECT_FALSE(platform::FileExists(c.name)) << "a second name on the drive";
    EXPECT_EQ(lines, c.said);
  }
  // The capture refers to the local list of lines, so it has to go before the test returns; the
  // fixture's TearDown does not see to it.
  platform::ResetDiagnostics();
}

// A search that finds nothing answers "no more files", where erasing or renaming a missing name
// answers "file not found". Directories are passed over by the search as if they were not there.
TEST_F(DosFiles, SearchRenameAndErase) {
  dir.Write("A.TXT", "12345");
  platform::SearchResult found;
  EXPECT_EQ(platform::FindFile(Path(dir, "a.txt"), found), 0);
  EXPECT_EQ(found.size, 5);
  EXPECT_EQ(platform::FindFile(Path(dir, "b.txt"), found), platform::DosNoMoreFiles);
  std::filesystem::create_directory(dir / "D");
  EXPECT_EQ(platform::FindFile(Path(dir, "D"), found), platform::DosNoMoreFiles);
  dir.Write("C.TXT", "c");
  // The host's own rename would replace C.TXT without a word. DOS refuses a target that exists, so
  // the layer must check for it and leave both files alone.
  EXPECT_EQ(platform::RenameFile(Path(dir, "A.TXT"), Path(dir, "C.TXT")), platform::DosAccessDenied);
  EXPECT_EQ(platform::RenameFile(Path(dir, "A.TXT"), Path(dir, "B.TXT")), 0);
  EXPECT_EQ(platform::RenameFile(Path(dir, "A.TXT"), Path(dir, "E.TXT")), platform::DosFileNotFound);
  EXPECT_EQ(platform::EraseFile(Path(dir, "B.TXT")), 0);
  EXPECT_EQ(platform::EraseFile(Path(dir, "B.TXT")), platform::DosFileNotFound);
}

TEST_F(DosFiles, ReplaceFileKeepsTheTargetsPermissionBits) {
  dir.Write("OLD.TXT", "old");
  chmod(Path(dir, "OLD.TXT").c_str(), 0640);
  dir.Write("NEW.TMP", "new content");
  chmod(Path(dir, "NEW.TMP").c_str(), 0600);
  // The new file comes in with mode 0600 and must end up with the 0640 of the file it replaces; a
  // plain rename would carry 0600 over.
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
  // Different device numbers mean different file systems, where a rename fails and the content has
  // to be copied instead. If either directory cannot be examined, or both are on one device, there
  // is nothing to test here.
  if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second file system at hand";
  }
  char pattern[] = "/dev/shm/tackon-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string target = std::string(pattern) + "/TEXT.TXT";
  testsupport::WriteFile(target, "old");
  // An unusual mode, so that finding it again afterwards shows it was carried over and is not what
  // a new file gets by default.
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

// A hook gets the operation and the name and answers with a DOS error, or 0 to let the operation
// go ahead. Here opens pass and writes fail with 101, the disk write error.
int failWrites(platform::FileOp op, std::string_view) { return op == platform::FileOp::Write ? 101 : 0; }

TEST_F(DosFiles, FaultHookFailsTheChosenOperation) {
  platform::SetFileFaultHook(failWrites);
  DosFile f;
  platform::AssignFile(f, Path(dir, "F.TXT"));
  ASSERT_EQ(platform::RewriteText(f), 0);
  EXPECT_EQ(platform::WriteText(f, "x"), platform::DosDiskWriteError);
  platform::CloseFile(f);
}

TEST_F(DosFiles, CopyRecordsMovesWholeRecordsOnlyAndLeavesTheRestToARead) {
  std::string records;
  // The letters repeat every 26 bytes, which does not divide 1000, so the two records differ and
  // copying one of them twice would show.
  for (int i = 0; records.size() < 2500; ++i) records += static_cast<char>('a' + i % 26);
  dir.Write("REC", records);
  DosFile from, to;
  platform::AssignFile(from, Path(dir, "REC"));
  platform::AssignFile(to, Path(dir, "OUT"));
  ASSERT_EQ(platform::ResetRecords(from, 1000, platform::OpenReadOnly), 0);
  ASSERT_EQ(platform::RewriteText(to), 0);
  ASSERT_EQ(platform::WriteText(to, "head|"), 0);
  std::size_t copied = 0;
  bool fromFailed = false;
  // Five asked for, two whole ones there: the half record stays unread.
  ASSERT_EQ(platform::CopyRecords(from, to, 5, copied, fromFailed), 0);
  // The count copied is in bytes. Asking for more than is there is no error: the copy stops at the
  // last whole record, and the read position stays at byte 2000.
  EXPECT_EQ(copied, 2000u);
  std::vector<char> rest(1000, '\0');
  std::size_t got = 0;
  ASSERT_EQ(platform::BlockRead(from, rest.data(), 1, got), 0);
  EXPECT_EQ(std::string(rest.data(), got), records.substr(2000));
  ASSERT_EQ(platform::WriteText(to, "|tail"), 0);
  int64_t size = 0;
  ASSERT_EQ(platform::FileSizeBytes(to, size), 0);
  // 5 bytes of "head|", 2000 copied and 5 of "|tail" make 2010. The size is asked before the
  // close, so text still waiting in a buffer must be counted too.
  EXPECT_EQ(size, 2010);
  ASSERT_EQ(platform::CloseFile(to), 0);
  platform::CloseFile(from);
  EXPECT_EQ(dir.Read("OUT"), "head|" + records.substr(0, 2000) + "|tail");
}

TEST_F(DosFiles, OperationsOnTheWrongKindOfFileFail) {
  dir.Write("T.TXT", "x\r\n");
  DosFile f;
  platform::AssignFile(f, Path(dir, "T.TXT"));
  // A name has been assigned but nothing was opened, so the close reports an error instead of
  // passing as harmless.
  EXPECT_EQ(platform::CloseFile(f), platform::DosFileNotOpen);
  ASSERT_EQ(platform::ResetText(f), 0);
  // Text files go one way at a time: after a reset they can be read only, after a rewrite written
  // only. The two directions have their own errors, so a mix-up can be told apart from a disk
  // failure.
  EXPECT_EQ(platform::WriteText(f, "y"), platform::DosFileNotOpenForOutput);
  platform::CloseFile(f);
  ASSERT_EQ(platform::RewriteText(f), 0);
  platform::ShortString line;
  EXPECT_EQ(platform::ReadLine(f, line), platform::DosFileNotOpenForInput);
  platform::CloseFile(f);
}

}  // namespace

namespace {

TEST_F(DosFiles, FileSizeIsWhatTheHandleKnows) {
  // DOS answers the size from the handle's own table entry: growth by
  // another program shows only after a reopen; the handle's own writes show
  // at once.
  dir.Write("S.DAT", std::string(10, 's'));
  DosFile f;
  platform::AssignFile(f, Path(dir, "S.DAT"));
  ASSERT_EQ(platform::ResetRecords(f, 5, platform::OpenReadWrite), 0);
  int64_t size = 0;
  // The file grows from 10 to 30 bytes behind the open handle, which goes on answering 10 until
  // the reset below.
  dir.Write("S.DAT", std::string(30, 's'));
  EXPECT_EQ(platform::FileSizeBytes(f, size), 0);
  EXPECT_EQ(size, 10);
  ASSERT_EQ(platform::ResetRecords(f, 5, platform::OpenReadWrite), 0);
  EXPECT_EQ(platform::FileSizeBytes(f, size), 0);
  EXPECT_EQ(size, 30);
  std::vector<char> buffer(5, 'w');
  // Seven records of 5 bytes make 35: the first six overwrite the 30 bytes there, and the seventh
  // extends the file. The size answered is thus the larger of the old end and the end of what was
  // written, not their sum.
  for (int i = 0; i < 7; ++i) ASSERT_EQ(platform::WriteRecord(f, buffer.data()), 0);
  EXPECT_EQ(platform::FileSizeBytes(f, size), 0);
  EXPECT_EQ(size, 35);
  platform::CloseFile(f);
  ASSERT_EQ(platform::AppendText(f), 0);
  ASSERT_EQ(platform::WriteText(f, "abc"), 0);
  EXPECT_EQ(platform::FileSizeBytes(f, size), 0);
  // The append starts at the 35 bytes left by the close, and the 3 written count at once.
  EXPECT_EQ(size, 38);
  platform::CloseFile(f);
}

}  // namespace

// What the host may hold where a DOS program expects a file, and names the
// program must not be led through.
namespace {

using testsupport::EntryType;

// The kinds of things that are no regular file, each made at a name.
struct Special {
  const char* trace;
  // Returns false when the host would not make the thing, as with a device node for an ordinary
  // user. The tests then skip that kind.
  bool (*make)(const std::filesystem::path&);
  mode_t type;  // what stands at the name (links not followed)
};
bool MakeDirectory(const std::filesystem::path& p) { return std::filesystem::create_directory(p); }
// The link holds just the file name of its target, not a path, so it is resolved in the link's own
// directory. The FIFO must get its name first, or the link would dangle and test something else.
bool MakeLinkToFifo(const std::filesystem::path& p) {
  return testsupport::MakeFifo(p.string() + ".fifo") && testsupport::MakeSymlink(p.filename().string() + ".fifo", p);
}
const Special Specials[] = {
    {"FIFO", testsupport::MakeFifo, S_IFIFO},
    {"socket", testsupport::MakeSocket, S_IFSOCK},
    {"character device", testsupport::MakeCharDevice, S_IFCHR},
    {"directory", MakeDirectory, S_IFDIR},
    {"link to a FIFO", MakeLinkToFifo, S_IFLNK},
};

// A plain open of a FIFO waits until someone opens its other end, so a layer that did not guard
// against it would hang here instead of failing. Each kind is tried with every way to open, since
// the ones that create or truncate could also do damage.
TEST_F(DosFiles, EveryOpenRefusesWhatIsNoRegularFileAtOnceAndLeavesItAsItWas) {
  struct Open {
    const char* trace;
    int (*open)(DosFile&);
  } opens[] = {
      {"read as text", platform::ResetText},
      {"append as text", platform::AppendText},
      {"create or truncate as text", platform::RewriteText},
      {"records, read only", [](DosFile& f) { return platform::ResetRecords(f, 1000, platform::OpenReadOnly); }},
      {"records, read/write", [](DosFile& f) { return platform::ResetRecords(f, 1000, platform::OpenReadWrite); }},
      {"records, deny none",
       [](DosFile& f) { return platform::ResetRecords(f, 1000, platform::OpenReadWriteDenyNone); }},
      {"create or truncate records", [](DosFile& f) { return platform::RewriteRecords(f, 1453); }},
  };
  for (const Special& special : Specials) {
    SCOPED_TRACE(special.trace);
    // The type number is part of the name, so the kinds do not get in each other's way in the one
    // directory.
    const auto name = dir / (std::string("X-") + std::to_string(special.type));
    if (!special.make(name)) {
      // Only the character device may fail to be made; any other kind that fails is reported, so
      // that a case does not drop out unnoticed.
      EXPECT_EQ(special.type, static_cast<mode_t>(S_IFCHR)) << "could not make " << special.trace;
      continue;  // device nodes need root
    }
    // Something stands there: not a missing file, unless it is a directory.
    EXPECT_EQ(platform::FileExists(name.string()), special.type != S_IFDIR);
    for (const Open& o : opens) {
      SCOPED_TRACE(o.trace);
      DosFile f;
      platform::AssignFile(f, name.string());
      EXPECT_EQ(o.open(f), platform::DosAccessDenied);
      // A refused open must leave the DosFile closed, with no handle behind it, and the entry on
      // the host must still be of the same type, neither replaced nor removed.
      EXPECT_EQ(f.kind, DosFile::Kind::Closed);
      EXPECT_EQ(EntryType(name), special.type);
    }
  }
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
    // Removed behind the layer's back. If the layer kept anything from the question before, it is
    // out of date by now, and the open must not rely on it.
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
    // Removing the file between question and rewrite must not turn into "file not found": a
    // rewrite needs no earlier file. The text is six bytes long, the record size, so text and
    // records leave the same content.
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
    // The name is cleared before the next round writes NODE.DAT again. Otherwise that write would
    // go to the FIFO or through the link instead of making a file.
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
  // With this set, a link at the name itself is refused even when it leads to a regular file,
  // which an open would follow otherwise.
  f.refuseLinks = true;
  EXPECT_EQ(platform::ResetRecords(f, 6, platform::OpenReadWrite), platform::DosAccessDenied);
  EXPECT_EQ(dir.Read("TARGET"), "elsewhere");
}

TEST_F(DosFiles, WritersNeverCreateThroughALinkAndFollowOnlyOneThatLeadsToAFile) {
  testsupport::MakeSymlink("MISSING.TXT", dir / "DANGLING");
  dir.Write("REAL.TXT", "old");
  testsupport::MakeSymlink("REAL.TXT", dir / "LINKED");

  DosFile f;
  platform::AssignFile(f, Path(dir, "DANGLING"));
  // A link to nothing reads as a missing file, but a writer gets access denied. If it were told
  // the file is missing and went on to create it, the new file would appear at the link's target,
  // a place the name does not show.
  EXPECT_EQ(platform::ResetText(f), platform::DosFileNotFound);
  EXPECT_EQ(platform::RewriteText(f), platform::DosAccessDenied);
  EXPECT_EQ(platform::RewriteRecords(f, 10), platform::DosAccessDenied);
  EXPECT_FALSE(std::filesystem::exists(dir / "MISSING.TXT"));
  EXPECT_FALSE(platform::FileExists(Path(dir, "DANGLING")));

  // A link to a file is the file, for every open but the text file's.
  platform::AssignFile(f, Path(dir, "LINKED"));
  ASSERT_EQ(platform::RewriteText(f), 0);
  ASSERT_EQ(platform::WriteText(f, "new"), 0);
  ASSERT_EQ(platform::CloseFile(f), 0);
  EXPECT_EQ(dir.Read("REAL.TXT"), "new");
  // The rewrite went through the link: REAL.TXT has the new text and the link is still a link, not
  // a file put in its place.
  EXPECT_EQ(EntryType(dir / "LINKED"), static_cast<mode_t>(S_IFLNK));

  f.refuseLinks = true;
  EXPECT_EQ(platform::ResetRecords(f, 1000, platform::OpenReadWrite), platform::DosAccessDenied);
  EXPECT_EQ(platform::ResetText(f), platform::DosAccessDenied);
  EXPECT_EQ(platform::RewriteText(f), platform::DosAccessDenied);
  // The rewrite was among the refused opens, so the content shows that the refusal comes before
  // anything is truncated.
  EXPECT_EQ(dir.Read("REAL.TXT"), "new");
  // Directories on the way are followed as usual.
  std::filesystem::create_directory(dir / "SUB");
  dir.Write("SUB/IN.TXT", "in");
  testsupport::MakeSymlink("SUB", dir / "VIA");
  platform::AssignFile(f, Path(dir, "VIA/IN.TXT"));
  EXPECT_EQ(platform::ResetRecords(f, 1000, platform::OpenReadWrite), 0);
  platform::CloseFile(f);
}

TEST_F(DosFiles, OwnFilesReplaceWhateverStandsAtTheirNameAndNeverReachAnotherFile) {
  // Each case puts something at the name a run wants for its own file. The rewrite must end with a
  // fresh file there and leave VICTIM, and the missing NEWVICTIM, as they were.
  struct Case {
    const char* trace;
    std::function<void(const testsupport::TempDir&)> plant;
  } cases[] = {
      {"nothing", [](const testsupport::TempDir&) {}},
      {"a leftover", [](const testsupport::TempDir& d) { d.Write("OWN.TMP", "a killed run's half"); }},
      {"a link to another file",
       [](const testsupport::TempDir& d) { testsupport::MakeSymlink("VICTIM", d / "OWN.TMP"); }},
      {"a second hard link of another file",
       [](const testsupport::TempDir& d) { std::filesystem::create_hard_link(d / "VICTIM", d / "OWN.TMP"); }},
      {"a link to a missing file",
       [](const testsupport::TempDir& d) { testsupport::MakeSymlink("NEWVICTIM", d / "OWN.TMP"); }},
      {"a FIFO", [](const testsupport::TempDir& d) { testsupport::MakeFifo(d / "OWN.TMP"); }},
      {"the name in other letters", [](const testsupport::TempDir& d) { d.Write("own.tmp", "lower case"); }},
  };
  for (const Case& c : cases) {
    for (bool records : {false, true}) {
      SCOPED_TRACE(std::string(c.trace) + (records ? ", records" : ", text"));
      // Cleared before VICTIM is written again. Removing a link or a second hard link takes away
      // that name alone, so VICTIM itself stays.
      std::filesystem::remove(dir / "OWN.TMP");
      std::filesystem::remove(dir / "own.tmp");
      dir.Write("VICTIM", "victim");
      c.plant(dir);
      DosFile f;
      platform::AssignFile(f, Path(dir, "OWN.TMP"));
      if (records) {
        ASSERT_EQ(platform::RewriteOwnRecords(f, 4), 0);
        ASSERT_EQ(platform::WriteRecord(f, "mine"), 0);
      } else {
        ASSERT_EQ(platform::RewriteOwnText(f), 0);
        ASSERT_EQ(platform::WriteText(f, "mine"), 0);
      }
      ASSERT_EQ(platform::CloseFile(f), 0);
      // When the name stood there in lower case, the new file may have either spelling, so the
      // test looks for the one that exists. In the other cases it is the name as given.
      const std::string made = std::filesystem::exists(dir / "own.tmp") ? "own.tmp" : "OWN.TMP";
      EXPECT_EQ(dir.Read(made), "mine");
      const struct stat st = testsupport::EntryStat(dir / made);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      // A link count of 1 shows that the file is a new one. Truncating in place would have kept
      // the second name of VICTIM, with a count of 2, and written "mine" into both.
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(st.st_uid, geteuid());
      EXPECT_EQ(dir.Read("VICTIM"), "victim");
      EXPECT_EQ(testsupport::EntryStat(dir / "VICTIM").st_nlink, 1u);
      EXPECT_FALSE(std::filesystem::exists(dir / "NEWVICTIM"));
    }
  }
  // What DOS refuses to overwrite stays.
  std::filesystem::remove(dir / "OWN.TMP");
  dir.Write("OWN.TMP", "read-only");
  // Taking the old file away and making a new one needs no permission on the file itself, so the
  // layer has to check the read-only mode before it removes anything.
  chmod(Path(dir, "OWN.TMP").c_str(), 0444);
  DosFile f;
  platform::AssignFile(f, Path(dir, "OWN.TMP"));
  EXPECT_EQ(platform::RewriteOwnText(f), platform::DosAccessDenied);
  EXPECT_EQ(dir.Read("OWN.TMP"), "read-only");
  std::filesystem::create_directory(dir / "OWN.DIR");
  platform::AssignFile(f, Path(dir, "OWN.DIR"));
  EXPECT_EQ(platform::RewriteOwnText(f), platform::DosAccessDenied);
  EXPECT_EQ(EntryType(dir / "OWN.DIR"), static_cast<mode_t>(S_IFDIR));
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

// The opposite case to the one before: the owner cannot be carried over, and the replacement must
// still succeed rather than fail half-way or lose the new content.
TEST_F(DosFiles, ARunnerThatMayNotGiveTheFileAwayStillReplacesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set the scene for an ordinary user";
  // Another user's text file in a directory an ordinary user may write.
  constexpr uid_t Runner = 65534;
  // Open to everyone, so that the runner may create and rename in a directory that belongs to
  // root.
  chmod(dir.path().c_str(), 0777);
  dir.Write("OLD.TXT", "old");
  chmod(Path(dir, "OLD.TXT").c_str(), 0666);
  ASSERT_EQ(chown(Path(dir, "OLD.TXT").c_str(), 4321, 8765), 0);
  dir.Write("NEW.TMP", "new");
  ASSERT_EQ(chown(Path(dir, "NEW.TMP").c_str(), Runner, Runner), 0);
  std::fflush(nullptr);
  // Rights once given up cannot be taken back, so a child gives them up and the test process stays
  // root for the checks and the cleaning up.
  const pid_t child = fork();
  if (child == 0) {
    // The order matters: after setuid the process is no longer root and could not change its
    // groups any more. Code 90 marks a failed preparation, so it is not taken for the result of
    // the replacement.
    if (setgroups(0, nullptr) != 0 || setgid(Runner) != 0 || setuid(Runner) != 0) _exit(90);
    // The DOS error becomes the exit code, which the parent reads from the wait status; 0 means
    // the file was replaced. _exit also keeps the child from running the test program's own
    // ending.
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
  // Owner and group are lost, but the mode of the replaced file is still carried over from
  // OLD.TXT.
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

TEST_F(DosFiles, ReplacementGoesThroughALinkOnlyWhereAskedAndOnlyToAFile) {
  std::filesystem::create_directory(dir / "REAL");
  struct Case {
    const char* trace;
    std::function<void()> plant;  // what stands at TARGET
    platform::TargetLink link;
    int code;
    // Also decides which checks apply: for "TARGET" the name itself must hold the new text, for
    // "REAL/FILE" the file behind the link, and for "" neither may have changed.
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
    // Run before REAL/FILE is rewritten, so every case starts from an empty name. It removes a
    // link as a link and does not touch what it leads to.
    std::filesystem::remove_all(dir / "TARGET");
    dir.Write("REAL/FILE", "old");
    chmod(Path(dir, "REAL/FILE").c_str(), 0604);
    c.plant();
    // Taken before the replacement, to show afterwards that a refused target is still there and
    // that a followed link is still a link.
    const mode_t planted = EntryType(dir / "TARGET");
    dir.Write("NEW.TMP", "new");
    EXPECT_EQ(platform::ReplaceFile(Path(dir, "NEW.TMP"), Path(dir, "TARGET"), c.link), c.code);
    // The new file is used up exactly when the replacement succeeds. After an error it stays, so
    // the content is not lost with the failure.
    EXPECT_EQ(std::filesystem::exists(dir / "NEW.TMP"), c.code != 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "REAL" / "NONE"));
    EXPECT_EQ(dir.Read("REAL/FILE"), c.target == "REAL/FILE" ? "new" : "old");
    if (c.target == "TARGET") {
      EXPECT_EQ(dir.Read("TARGET"), "new");
    } else {
      EXPECT_EQ(EntryType(dir / "TARGET"), planted) << "what stood at the name was replaced";
    }
    if (c.target == "REAL/FILE") {
      // The mode to keep is that of the file at the end of the link: 0604 was set on REAL/FILE,
      // not on TARGET.
      EXPECT_EQ(testsupport::EntryStat(dir / "REAL/FILE").st_mode & 07777, 0604u);
    }
  }
}

// The file system the tests' temporary directories are not on, for the
// copy across file systems; empty when the host has none at hand.
std::string OtherFileSystemDir(const testsupport::TempDir& dir) {
  // The same test of device numbers as in the case above, here for a caller that also needs a
  // fresh directory there. The caller has to remove that directory.
  struct stat shm {
  }, tmp{};
  if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev) return {};
  char pattern[] = "/dev/shm/tackon-test-XXXXXX";
  // mkdtemp writes the name it chose over the X's in the array, so on success the array is the
  // path to return. A failure gives the same empty string as having no second file system.
  return mkdtemp(pattern) != nullptr ? pattern : "";
}

// Names without their path, sorted because a directory is listed in no fixed order and the callers
// compare whole lists.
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
  // 512 KiB against the limit of 64 KiB set in the child: the copy is killed after about an eighth
  // of the content, well before it could be complete.
  const std::string content(std::size_t{512} * 1024, 'n');
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed copy" : "named copy, as where the host has no unnamed files");
    testsupport::WriteFile(target, "old");
    dir.Write("TACKON.TMP", content);
    // Output still waiting in the buffers would otherwise be copied into the child along with the
    // rest of its memory.
    std::fflush(nullptr);
    // A child that the kernel kills in the middle of the copy: past the
    // file-size limit, a write raises SIGXFSZ, whose default ends it.
    const pid_t child = fork();
    if (child == 0) {
      // The child would inherit an ignored SIGXFSZ, and then the write would merely fail and the
      // copy could clean up after itself. The default makes sure it dies with no chance to do so.
      signal(SIGXFSZ, SIG_DFL);
      // The default action of this signal also dumps core; a limit of 0 keeps such a file from
      // being left behind.
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      const rlimit limit{std::size_t{64} * 1024, std::size_t{64} * 1024};
      setrlimit(RLIMIT_FSIZE, &limit);
      platform::UseUnnamedTemporaryFiles(unnamed);
      platform::ReplaceFile(Path(dir, "TACKON.TMP"), target, platform::TargetLink::Refuse);
      // Reached only if the copy was not stopped. The parent then sees a normal exit instead of
      // the signal, and fails the test as one that proved nothing.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the copy was not cut short";
    // The target is changed only once the copy is whole, so a run that dies during the copy leaves
    // the old text.
    EXPECT_EQ(testsupport::ReadFile(target), "old");
    const std::vector<std::string> left = Entries(far);
    if (unnamed) {
      // A file without a name vanishes when the process holding it dies, so the target is the only
      // entry left.
      EXPECT_EQ(left, std::vector<std::string>{"TEXT.TXT"});
    } else {
      // The half copy has the one name kept for copies to this target...
      EXPECT_EQ(left.size(), 2u);
    }
    // ...which the next replacement of the same target clears.
    platform::UseUnnamedTemporaryFiles(unnamed);
    // TACKON.TMP outlived the killed copy, since the source goes only after success, so the same
    // replacement can simply be run again.
    EXPECT_EQ(platform::ReplaceFile(Path(dir, "TACKON.TMP"), target, platform::TargetLink::Refuse), 0);
    // The choice is process-wide; it goes back to unnamed files so that later tests do not run
    // with the named kind.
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
  // The base class does the waiting, which moves the time on, and the action runs in the first
  // call that reaches the moment set in at. That can be a little after it, depending on how long
  // each wait is.
  int Idle(pollfd* fds, int count, int64_t timeoutMicros) override {
    const int ready = ManualClock::Idle(fds, count, timeoutMicros);
    if (action && MonotonicMicros() >= at) {
      auto run = std::move(action);
      // A moved-from std::function may still hold something, so it is emptied outright. This comes
      // before the run, so that a wait inside the action could not start it again.
      action = nullptr;
      run();
    }
    return ready;
  }
  // In microseconds of the clock's monotonic time, which starts at 0. It has no effect while
  // action is empty.
  int64_t at = 0;
  std::function<void()> action;
};

class DosFileLocks : public DosFiles {
 protected:
  void SetUp() override { platform::SetClock(&clock); }
  // The clock is a member, so it is taken out before it is destroyed. Closing the descriptor lets
  // go of a lock the test still holds, and the base fixture's own cleaning up must be called by
  // name because this override replaces it.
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
  // Both ways of locking are asked for PACK.TXT. The first is blocked by a lock on the file, the
  // second by one on the directory it is in.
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
    // Measured on the manual clock, which moves only when waited on, so the test itself takes no
    // such time. The wait must last at least its bound and end within a second after it.
    const int64_t waited = clock.MonotonicMicros() - start;
    EXPECT_GE(waited, platform::LockWaitMicros);
    EXPECT_LT(waited, platform::LockWaitMicros + 1000000);
    // Closing the last descriptor of the open file releases the lock. The -1 after it keeps
    // TearDown from closing the same number again.
    close(held);
    held = -1;
    // Free again: taken at once.
    EXPECT_EQ(c.lock(lock, Path(dir, "PACK.TXT")), 0);
    // The clock has not moved since the failed try, which shows that a free lock is taken without
    // any waiting.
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
      // The inode behind the lock's handle tells which directory was really locked, whatever path
      // led there.
      ASSERT_EQ(fstat(lock.handle, &locked), 0);
      EXPECT_EQ(locked.st_ino, testsupport::EntryStat(c.locked).st_ino);
    } else {
      EXPECT_EQ(lock.handle, -1);
    }
    platform::Unlock(lock);
  }
  // Asking for the lock must not create the file it is asked for.
  EXPECT_FALSE(std::filesystem::exists(dir / "UP" / "TACKON.TMP"));
}

TEST_F(DosFileLocks, AWaitingRunTakesTheLockOnTheFileThatHasTheNameWhenItsTurnComes) {
  dir.Write("PACK.TXT", "first");
  HoldLock(dir / "PACK.TXT");
  // Five seconds on, the holder puts its result in the text file's place
  // and ends.
  clock.at = 5000000;
  // The rename gives the name PACK.TXT to another file, and only then is the lock on the old one
  // released. A waiting run that had opened the old file would now get a lock on something no
  // longer at the name, so it has to check and open again.
  clock.action = [this] {
    dir.Write("NEW.TXT", "second");
    std::filesystem::rename(dir / "NEW.TXT", dir / "PACK.TXT");
    close(held);
    held = -1;
  };
  platform::FileLock lock;
  ASSERT_EQ(platform::LockFile(lock, Path(dir, "PACK.TXT")), 0);
  EXPECT_GE(clock.MonotonicMicros(), 5000000);
  // The lock is had less than a second after its release at 5000000, so the waiting tries often
  // and does not sleep through its full bound.
  EXPECT_LT(clock.MonotonicMicros(), 6000000);
  struct stat locked {};
  ASSERT_EQ(fstat(lock.handle, &locked), 0);
  // The same inode means that the lock is on the file holding "second", not on the one that was
  // there when the waiting began.
  EXPECT_EQ(locked.st_ino, testsupport::EntryStat(dir / "PACK.TXT").st_ino);
  // Any other name of the same file is the same lock.
  std::filesystem::create_directory(dir / "ELSEWHERE");
  std::filesystem::create_hard_link(dir / "PACK.TXT", dir / "ELSEWHERE" / "OTHER.TXT");
  const int other = open((dir / "ELSEWHERE" / "OTHER.TXT").c_str(), O_RDONLY | O_CLOEXEC);
  // The lock is on the file itself, not on a name, so a second open through the hard link cannot
  // have it while the first lock is held.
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
    // A handle is there exactly when the lock succeeded. Unlock is called in either case, so it
    // has to accept a lock that was never taken.
    EXPECT_EQ(lock.handle >= 0, c.code == 0);
    platform::Unlock(lock);
  }
  // These refusals are final, unlike a lock held by another run, so no time may pass on them.
  EXPECT_EQ(clock.MonotonicMicros(), 0) << "a refusal waited";
}

TEST_F(DosFiles, DotDotAtADrivesRootStaysThereAsOnDos) {
  std::filesystem::create_directories(dir / "DRIVE" / "BBS" / "DOORS");
  dir.Write("DRIVE/INSIDE.TXT", "in");
  dir.Write("OUTSIDE.TXT", "out");
  dir.Write("DRIVE/BBS/DOORS/SXDOOR.1", "door");
  // The drive's root is DRIVE, one level below the test's directory. OUTSIDE.TXT therefore lies
  // exactly where a ".." that climbed past the root would arrive.
  MapDriveQ((dir / "DRIVE").string());
  const std::string root = (dir / "DRIVE").string();
  // Q:\BBS\..\..\INSIDE.TXT goes down to BBS and back to the root, where the second ".." stays, so
  // INSIDE.TXT is found. Q:\..\OUTSIDE.TXT resolves without an error to a name inside DRIVE that
  // does not exist, not to the file beside it. A ".." after a file is no way out either: the file
  // is not a directory, so the path is not found.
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
    // No host path is compared after an error; the table gives none for that case.
    if (c.code != 0) continue;
    EXPECT_EQ(host, root + c.host);
  }
  EXPECT_TRUE(platform::FileExists("Q:\\..\\INSIDE.TXT"));
  EXPECT_FALSE(platform::FileExists("Q:\\..\\OUTSIDE.TXT"));
  // Had ".." left the root, DRIVE would be found from the directory above and this file would
  // exist. Inside the root there is no DRIVE.
  EXPECT_FALSE(platform::FileExists("Q:\\..\\DRIVE\\INSIDE.TXT"));
}

// Entries are compared by their directory and name, not by the file behind them. OTHER.TXT is a
// hard link to the same file and still counts as different, while VIA, a link to the directory UP,
// gives the same entry.
TEST_F(DosFiles, SameEntryComparesTheDirectoryAndTheNameApartFromCase) {
  std::filesystem::create_directory(dir / "UP");
  dir.Write("UP/TACKON.TMP", "x");
  std::filesystem::create_hard_link(dir / "UP" / "TACKON.TMP", dir / "UP" / "OTHER.TXT");
  testsupport::MakeSymlink("UP", dir / "VIA");
  MapDriveQ(dir.path().string());
  const std::string up = Path(dir, "UP");
  // Directories on the way must exist even when a ".." takes them back out again, so
  // /./sub/../TACKON.TMP is not the same entry, although the text of the path would reduce to it.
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
    // Asked the other way round as well, since the order of the two names must not change the
    // answer.
    EXPECT_EQ(platform::SameEntry(up + "/NEW.TMP", c.a), c.same);
  }
  // Comparing names must not create the file they stand for.
  EXPECT_FALSE(std::filesystem::exists(dir / "UP" / "NEW.TMP"));
}

}  // namespace
