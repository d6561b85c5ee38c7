// The DOS file layer over host files: names, text lines, records, errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "platform/dos_files.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::DosFile;

std::string Path(const testsupport::TempDir& dir, const std::string& name) { return (dir / name).string(); }

class DosFiles : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::SetFileFaultHook(nullptr);
    unsetenv("TACKON_DRIVE_Q");
  }
  testsupport::TempDir dir;
};

std::vector<std::string> ReadAllLines(const std::string& path) {
  DosFile f;
  platform::AssignFile(f, path);
  EXPECT_EQ(platform::ResetText(f), 0);
  std::vector<std::string> lines;
  bool atEnd = false;
  while (platform::TextEof(f, atEnd) == 0 && !atEnd) {
    platform::ShortString line;
    EXPECT_EQ(platform::ReadLine(f, line), 0);
    lines.push_back(line.Str());
  }
  platform::CloseFile(f);
  return lines;
}

TEST_F(DosFiles, TextLinesFollowTheDosConventions) {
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
    std::string line(static_cast<std::size_t>(40 + i % 200), static_cast<char>('a' + i % 26));
    bytes += line + "\r\n";
    expected.push_back(line);
  }
  dir.Write("big.txt", bytes);
  EXPECT_EQ(ReadAllLines(Path(dir, "big.txt")), expected);
}

TEST_F(DosFiles, WrittenTextLandsWithCrLfAndAppendGoesToTheEnd) {
  DosFile f;
  platform::AssignFile(f, Path(dir, "OUT.TXT"));
  ASSERT_EQ(platform::RewriteText(f), 0);
  ASSERT_EQ(platform::WriteText(f, "one"), 0);
  ASSERT_EQ(platform::WriteLineEnd(f), 0);
  ASSERT_EQ(platform::CloseFile(f), 0);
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
  EXPECT_EQ(platform::ReadRecord(f, buffer.data()), platform::DosDiskReadError);
  int64_t size = 0;
  EXPECT_EQ(platform::FileSizeBytes(f, size), 0);
  EXPECT_EQ(size, 2500);
  // Reopening starts again at the first record.
  ASSERT_EQ(platform::ResetRecords(f, 1000, platform::OpenReadWrite), 0);
  std::size_t got = 0;
  EXPECT_EQ(platform::BlockRead(f, buffer.data(), 1, got), 0);
  EXPECT_EQ(got, 1000u);
  std::vector<char> record(1000, 'w');
  EXPECT_EQ(platform::WriteRecord(f, record.data()), 0);  // the second record, not past the read-ahead
  platform::CloseFile(f);
  EXPECT_EQ(dir.Read("REC"), std::string(1000, 'r') + std::string(1000, 'w') + std::string(500, 'r'));
}

TEST_F(DosFiles, OpenFailuresMapToDosErrors) {
  dir.Write("ro.txt", "x");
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
    platform::CloseFile(f);
  }
  DosFile f;
  platform::AssignFile(f, Path(dir, "ro.txt"));
  EXPECT_EQ(platform::RewriteText(f), platform::DosAccessDenied);
  EXPECT_EQ(platform::EraseFile(Path(dir, "ro.txt")), platform::DosAccessDenied);
  EXPECT_EQ(dir.Read("ro.txt"), "x");
}

TEST_F(DosFiles, DriveLettersBackslashesAndCaseAreDosLike) {
  std::filesystem::create_directories(dir / "Bbs" / "Adds");
  dir.Write("Bbs/Adds/Bbs.Add", "hello\r\n");
  setenv("TACKON_DRIVE_Q", dir.path().c_str(), 1);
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

int failWrites(platform::FileOp op, std::string_view) { return op == platform::FileOp::Write ? 101 : 0; }

TEST_F(DosFiles, FaultHookFailsTheChosenOperation) {
  platform::SetFileFaultHook(failWrites);
  DosFile f;
  platform::AssignFile(f, Path(dir, "F.TXT"));
  ASSERT_EQ(platform::RewriteText(f), 0);
  EXPECT_EQ(platform::WriteText(f, "x"), platform::DosDiskWriteError);
  platform::CloseFile(f);
}

TEST_F(DosFiles, OperationsOnTheWrongKindOfFileFail) {
  dir.Write("T.TXT", "x\r\n");
  DosFile f;
  platform::AssignFile(f, Path(dir, "T.TXT"));
  EXPECT_EQ(platform::CloseFile(f), platform::DosFileNotOpen);
  ASSERT_EQ(platform::ResetText(f), 0);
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
  dir.Write("S.DAT", std::string(30, 's'));
  EXPECT_EQ(platform::FileSizeBytes(f, size), 0);
  EXPECT_EQ(size, 10);
  ASSERT_EQ(platform::ResetRecords(f, 5, platform::OpenReadWrite), 0);
  EXPECT_EQ(platform::FileSizeBytes(f, size), 0);
  EXPECT_EQ(size, 30);
  std::vector<char> buffer(5, 'w');
  for (int i = 0; i < 7; ++i) ASSERT_EQ(platform::WriteRecord(f, buffer.data()), 0);
  EXPECT_EQ(platform::FileSizeBytes(f, size), 0);
  EXPECT_EQ(size, 35);
  platform::CloseFile(f);
  ASSERT_EQ(platform::AppendText(f), 0);
  ASSERT_EQ(platform::WriteText(f, "abc"), 0);
  EXPECT_EQ(platform::FileSizeBytes(f, size), 0);
  EXPECT_EQ(size, 38);
  platform::CloseFile(f);
}

}  // namespace
