// The DOS file layer: opening files, text lines, records, their buffers
// and the errors of each.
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

using platform::DosFile;
using testsupport::EntryType;

using namespace dosfilestest;

// In "a\r\r\nb" the first CR ends "a", and the second ends an empty line and takes the LF with it.
// Text before a Ctrl-Z still counts as a line. Of 300 x's, 255 are kept and 45 skipped, and the
// next line is unharmed. The literals are split after \x1A because the hex escape would otherwise
// swallow the letters that follow, and the one with a NUL gives its length because it would end
// there.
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
  // Lengths run from 40 to 239 and so stay below the cut at 255. The 3000 lines make 424500 bytes
  // with their line ends, and the changing length moves the place where a buffer's end falls
  // within a line. The changing letter shows a piece taken from a neighbour.
  for (int i = 0; i < 3000; ++i) {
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
  // Runs until the text is long enough, not for a fixed number of lines. The numbers make the
  // lines differ, so one that is repeated or lost shows in the comparison.
  for (int i = 0; text.size() < 300000; ++i) {
    lines.push_back("line " + std::to_string(i) + " of a file that grew");
    text += lines.back() + "\r\n";
  }
  dir.Write("GROW.TXT", lines[0] + "\r\n");
  DosFile f;
  platform::AssignFile(f, Path(dir, "GROW.TXT"));
  ASSERT_EQ(platform::ResetText(f), 0);
  // The longer text begins with the very line the file held at its open, so bytes already buffered
  // by then are still right, and only the growth is being tested.
  dir.Write("GROW.TXT", text);
  const auto readLines = [&f] {
    std::vector<std::string> got;
    bool atEnd = false;
    // An error from TextEof ends the loop just as the end of the file does. It is not lost: the
    // lines read so far would then be too few for the comparison.
    while (platform::TextEof(f, atEnd) == 0 && !atEnd) {
      platform::ShortString line;
      EXPECT_EQ(platform::ReadLine(f, line), 0);
      got.push_back(line.Str());
    }
    return got;
  };
  EXPECT_EQ(readLines(), lines);
  // Opens again without a close in between, which must start at the first byte and drop what the
  // earlier pass had buffered.
  ASSERT_EQ(platform::ResetText(f), 0);
  EXPECT_EQ(readLines(), lines);
  platform::CloseFile(f);

  std::string records;
  // Each record is one letter repeated 1000 times, and neighbours differ. The loop stops at
  // exactly 300 records, so the file ends on a record's end and the read that stops the loop below
  // finds nothing left.
  for (int i = 0; records.size() < 300000; ++i) records += std::string(1000, static_cast<char>('a' + i % 26));
  dir.Write("GROW.DAT", records.substr(0, 1000));
  DosFile r;
  platform::AssignFile(r, Path(dir, "GROW.DAT"));
  ASSERT_EQ(platform::ResetRecords(r, 1000, platform::OpenReadWrite), 0);
  dir.Write("GROW.DAT", records);
  // Reads until the first result that is not 0. The failing read adds nothing, so only whole
  // records are compared.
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
  // Writes the text alone; the CR LF comes from WriteLineEnd. The "two" written later has no such
  // call, and closing the file must not add one.
  ASSERT_EQ(platform::WriteText(f, "one"), 0);
  ASSERT_EQ(platform::WriteLineEnd(f), 0);
  ASSERT_EQ(platform::CloseFile(f), 0);
  // The file is closed but keeps its assigned name, so it can be opened again without another
  // AssignFile.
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
  // Two whole records and half of one: the third read has 500 bytes to take and must fail instead
  // of handing over a short record.
  dir.Write("REC", std::string(2500, 'r'));
  DosFile f;
  platform::AssignFile(f, Path(dir, "REC"));
  ASSERT_EQ(platform::ResetRecords(f, 1000, platform::OpenReadWrite), 0);
  std::vector<char> buffer(1000);
  EXPECT_EQ(platform::ReadRecord(f, buffer.data()), 0);
  EXPECT_EQ(platform::ReadRecord(f, buffer.data()), 0);
  EXPECT_EQ(platform::ReadRecord(f, buffer.data()), platform::DosDiskReadError);
  // The size is in bytes, not in records, and includes the half record at the end.
  int64_t size = 0;
  EXPECT_EQ(platform::FileSizeBytes(f, size), 0);
  EXPECT_EQ(size, 2500);
  // Reopening starts again at the first record.
  ASSERT_EQ(platform::ResetRecords(f, 1000, platform::OpenReadWrite), 0);
  // BlockRead is asked for a number of records but reports bytes: one record asked, 1000 got.
  std::size_t got = 0;
  EXPECT_EQ(platform::BlockRead(f, buffer.data(), 1, got), 0);
  EXPECT_EQ(got, 1000u);
  std::vector<char> record(1000, 'w');
  EXPECT_EQ(platform::WriteRecord(f, record.data()), 0);  // the second record, not past the read-ahead
  platform::CloseFile(f);
  // The write must land at byte 1000, where the program's reading stopped, even if the buffer had
  // already taken more from the file. The last 500 bytes stay as they were.
  EXPECT_EQ(dir.Read("REC"), std::string(1000, 'r') + std::string(1000, 'w') + std::string(500, 'r'));
}

// On the host a missing file and a missing directory both give ENOENT, yet DOS tells them apart,
// so the layer has to find out which part of the path is absent. A directory can be opened for
// reading on the host, so its refusal must come from the layer too.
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
    // The result is ignored because most of these opens fail, and closing a file that is not open
    // just returns an error.
    platform::CloseFile(f);
  }
  DosFile f;
  platform::AssignFile(f, Path(dir, "ro.txt"));
  EXPECT_EQ(platform::RewriteText(f), platform::DosAccessDenied);
  // The host lets a file be removed by whoever may write to its directory, whatever the file's own
  // mode, so the layer has to look at the mode itself.
  EXPECT_EQ(platform::EraseFile(Path(dir, "ro.txt")), platform::DosAccessDenied);
  EXPECT_EQ(dir.Read("ro.txt"), "x");
}

TEST_F(DosFiles, AReopenTakesTheFileItOpenedAndAFreshOpenLooksForTheNameAgain) {
  // The merge reads its add-file twice: both passes must read one file,
  // whatever appears at the name in between; a file once closed is looked
  // for anew.
  dir.Write("bbs.add", "first\r\n");
  DosFile f;
  // The name matches bbs.add regardless of case. Once a BBS.ADD stands beside it, the exact
  // spelling wins, but only when the name is looked up again. The test needs a host file system
  // that tells the two spellings apart.
  platform::AssignFile(f, Path(dir, "BBS.ADD"));
  ASSERT_EQ(platform::ResetText(f), 0);
  dir.Write("BBS.ADD", "exact\r\n");  // now a better match for the name
  const auto firstLine = [&f] {
    platform::ShortString line;
    EXPECT_EQ(platform::ReadLine(f, line), 0);
    return line.Str();
  };
  EXPECT_EQ(firstLine(), "first");
  // A reset of a file that is still open goes back to its start without a new lookup; the one
  // after the close below does look again.
  ASSERT_EQ(platform::ResetText(f), 0);
  EXPECT_EQ(firstLine(), "first");
  ASSERT_EQ(platform::CloseFile(f), 0);
  ASSERT_EQ(platform::ResetText(f), 0);
  EXPECT_EQ(firstLine(), "exact");
  ASSERT_EQ(platform::CloseFile(f), 0);
}

// A hook returns the DOS error an operation should fail with, or 0 to let it go ahead. The 101 is
// what the test knows as DosDiskWriteError.
int failWrites(platform::FileOp op, std::string_view) { return op == platform::FileOp::Write ? 101 : 0; }

TEST_F(DosFiles, FaultHookFailsTheChosenOperation) {
  platform::SetFileFaultHook(failWrites);
  DosFile f;
  platform::AssignFile(f, Path(dir, "F.TXT"));
  ASSERT_EQ(platform::RewriteText(f), 0);
  // The error must come from the write itself, though it is a single byte, and not wait for the
  // close.
  EXPECT_EQ(platform::WriteText(f, "x"), platform::DosDiskWriteError);
  platform::CloseFile(f);
}

TEST_F(DosFiles, CopyRecordsMovesWholeRecordsOnlyAndLeavesTheRestToARead) {
  // The copy goes in steps that end on the new file's 1 MiB boundaries:
  // texts of one step and of several, from a head that leaves the new file
  // off a boundary and from one that leaves it on one, the file ending
  // inside a record or after a whole one. Numbered lines, so that a step
  // copied twice, left out or put in the wrong place shows.
  constexpr std::size_t MiB = std::size_t{1} << 20;
  struct {
    const char* trace;
    // Bytes written to the new file before the copy, which decide where in a 1 MiB stretch the
    // copy starts. After a head of 5 bytes, 1048571 remain to the first boundary, which is not a
    // whole number of records.
    std::size_t headSize;
    std::size_t textSize;
    // In records of 1000 bytes, while headSize and textSize are in bytes.
    std::size_t asked;
  } cases[] = {
      {"one step, the file ends inside the third record", 5, 2500, 5},
      {"several steps off a boundary, the last record cut short", 5, 3 * MiB + 500, 4000},
      {"several steps from a boundary, whole records only", MiB, 2000000, 4000},
      {"fewer records asked than there are", 5, 3 * MiB, 1500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    std::string records;
    for (int i = 0; records.size() < c.textSize; ++i) records += "record line " + std::to_string(i) + "\r\n";
    // The loop above runs past the wanted size by part of a line; this trims the text to the exact
    // byte, so the case decides whether it ends inside a record.
    records.resize(c.textSize);
    const std::string head = std::string(c.headSize - 1, 'h') + "|";
    dir.Write("REC", records);
    DosFile from, to;
    platform::AssignFile(from, Path(dir, "REC"));
    platform::AssignFile(to, Path(dir, "OUT"));
    ASSERT_EQ(platform::ResetRecords(from, 1000, platform::OpenReadOnly), 0);
    ASSERT_EQ(platform::RewriteText(to), 0);
    platform::StreamFile(to);
    ASSERT_EQ(platform::WriteText(to, head), 0);
    // The smaller of what was asked and the whole records there are, in bytes. The four cases give
    // 2000, 3146000, 2000000 and 1500000: in the second, 3146228 bytes hold 3146 whole records,
    // and in the last the number asked is the limit.
    const std::size_t whole = std::min(c.asked * 1000, c.textSize / 1000 * 1000);
    std::size_t copied = 0;
    bool fromFailed = false;
    ASSERT_EQ(platform::CopyRecords(from, to, c.asked, copied, fromFailed), 0);
    EXPECT_EQ(copied, whole);
    // What was not copied is where a read meets it.
    std::vector<char> rest(1000, '\0');
    std::size_t got = 0;
    // A short block is no error here, unlike with ReadRecord. The cases get 500, 228, 0 and 1000
    // bytes; where nothing is left, substr at the very end of the text gives an empty string,
    // which matches.
    ASSERT_EQ(platform::BlockRead(from, rest.data(), 1, got), 0);
    EXPECT_EQ(std::string(rest.data(), got), records.substr(whole, 1000));
    ASSERT_EQ(platform::WriteText(to, "|tail"), 0);
    int64_t size = 0;
    ASSERT_EQ(platform::FileSizeBytes(to, size), 0);
    // Asked while the file is still open, the size must count the head, the copied bytes and the 5
    // bytes of "|tail", so the copy has to be entered in the handle's own idea of its size.
    EXPECT_EQ(size, static_cast<int64_t>(head.size() + whole + 5));
    ASSERT_EQ(platform::CloseFile(to), 0);
    platform::CloseFile(from);
    // A mismatch is reported as a plain false, not as two texts of several megabytes.
    EXPECT_TRUE(dir.Read("OUT") == head + records.substr(0, whole) + "|tail");
  }
}

TEST_F(DosFiles, OperationsOnTheWrongKindOfFileFail) {
  dir.Write("T.TXT", "x\r\n");
  DosFile f;
  platform::AssignFile(f, Path(dir, "T.TXT"));
  // Assigning a name opens nothing, so a close at this point has nothing to close and says so.
  EXPECT_EQ(platform::CloseFile(f), platform::DosFileNotOpen);
  ASSERT_EQ(platform::ResetText(f), 0);
  EXPECT_EQ(platform::WriteText(f, "y"), platform::DosFileNotOpenForOutput);
  platform::CloseFile(f);
  // The same DosFile changes from reading to writing through a close and a new open; what it
  // allows follows from the latest open, not from its earlier use.
  ASSERT_EQ(platform::RewriteText(f), 0);
  platform::ShortString line;
  EXPECT_EQ(platform::ReadLine(f, line), platform::DosFileNotOpenForInput);
  platform::CloseFile(f);
}

TEST_F(DosFiles, FileSizeIsWhatTheHandleKnows) {
  // DOS answers the size from the handle's own table entry: growth by
  // another program shows only after a reopen; the handle's own writes show
  // at once.
  dir.Write("S.DAT", std::string(10, 's'));
  DosFile f;
  platform::AssignFile(f, Path(dir, "S.DAT"));
  ASSERT_EQ(platform::ResetRecords(f, 5, platform::OpenReadWrite), 0);
  int64_t size = 0;
  // Grows the file from outside while f has it open. The handle must go on answering 10 until the
  // reset below, which finds 30.
  dir.Write("S.DAT", std::string(30, 's'));
  EXPECT_EQ(platform::FileSizeBytes(f, size), 0);
  EXPECT_EQ(size, 10);
  ASSERT_EQ(platform::ResetRecords(f, 5, platform::OpenReadWrite), 0);
  EXPECT_EQ(platform::FileSizeBytes(f, size), 0);
  EXPECT_EQ(size, 30);
  std::vector<char> buffer(5, 'w');
  // Seven records of 5 bytes from the start: the first six overwrite the 30 bytes there and the
  // seventh extends the file to 35. The size grows only when a write passes the known end; it is
  // not 30 plus 35.
  for (int i = 0; i < 7; ++i) ASSERT_EQ(platform::WriteRecord(f, buffer.data()), 0);
  EXPECT_EQ(platform::FileSizeBytes(f, size), 0);
  EXPECT_EQ(size, 35);
  platform::CloseFile(f);
  ASSERT_EQ(platform::AppendText(f), 0);
  ASSERT_EQ(platform::WriteText(f, "abc"), 0);
  EXPECT_EQ(platform::FileSizeBytes(f, size), 0);
  // The append starts at 35 and adds 3 bytes.
  EXPECT_EQ(size, 38);
  platform::CloseFile(f);
}

TEST_F(DosFiles, EveryOpenRefusesWhatIsNoRegularFileAtOnceAndLeavesItAsItWas) {
  struct Open {
    const char* trace;
    // A plain function pointer, so that the text opens can be listed directly. The record opens
    // need more arguments and are wrapped in lambdas, which convert because they capture nothing.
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
    const auto name = dir / (std::string("X-") + std::to_string(special.type));
    if (!special.make(name)) {
      // Only a character device may fail to be made, since that needs privileges; a failure with
      // any other type is a failure of the test and not a case to skip.
      EXPECT_EQ(special.type, static_cast<mode_t>(S_IFCHR)) << "could not make " << special.trace;
      continue;  // device nodes need root
    }
    // Something stands there: not a missing file, unless it is a directory.
    EXPECT_EQ(platform::FileExists(name.string()), special.type != S_IFDIR);
    for (const Open& o : opens) {
      SCOPED_TRACE(o.trace);
      DosFile f;
      platform::AssignFile(f, name.string());
      // An open of a FIFO would normally wait for its other end, so a check made too late shows as
      // a hang here. The refusal is the same for each kind of open.
      EXPECT_EQ(o.open(f), platform::DosAccessDenied);
      // A refused open must leave the DosFile closed, with nothing for the caller to clean up.
      EXPECT_EQ(f.kind, DosFile::Kind::Closed);
      // The entry still has its type, so the opens that create or truncate did not put a regular
      // file in its place.
      EXPECT_EQ(EntryType(name), special.type);
    }
  }
}

TEST_F(DosFiles, WritersNeverCreateThroughALinkAndFollowOnlyOneThatLeadsToAFile) {
  // The target is relative and so is resolved in the link's own directory, where no such file
  // exists.
  testsupport::MakeSymlink("MISSING.TXT", dir / "DANGLING");
  dir.Write("REAL.TXT", "old");
  testsupport::MakeSymlink("REAL.TXT", dir / "LINKED");

  DosFile f;
  platform::AssignFile(f, Path(dir, "DANGLING"));
  EXPECT_EQ(platform::ResetText(f), platform::DosFileNotFound);
  // Reading finds no file behind the link, but writing is refused with another error: creating the
  // file would make MISSING.TXT at a place the link chose.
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
  // The new text went into REAL.TXT and the link is still a link, so the rewrite truncated the
  // file behind it and did not replace the entry.
  EXPECT_EQ(EntryType(dir / "LINKED"), static_cast<mode_t>(S_IFLNK));

  // Asks for links to be refused at the last part of the path, even ones that lead to a regular
  // file. The refused rewrite must not have truncated the target first, as the check of REAL.TXT
  // shows.
  f.refuseLinks = true;
  EXPECT_EQ(platform::ResetRecords(f, 1000, platform::OpenReadWrite), platform::DosAccessDenied);
  EXPECT_EQ(platform::ResetText(f), platform::DosAccessDenied);
  EXPECT_EQ(platform::RewriteText(f), platform::DosAccessDenied);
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
      // Clears both spellings before planting, since either may be left from the previous round.
      // Removing a link takes away the link and not its target, and removing nothing is no error.
      std::filesystem::remove(dir / "OWN.TMP");
      std::filesystem::remove(dir / "own.tmp");
      dir.Write("VICTIM", "victim");
      c.plant(dir);
      DosFile f;
      platform::AssignFile(f, Path(dir, "OWN.TMP"));
      if (records) {
        ASSERT_EQ(platform::RewriteOwnRecords(f, 4), 0);
        // WriteRecord is given no length: it takes the 4 bytes set at the open, which is just the
        // length of "mine".
        ASSERT_EQ(platform::WriteRecord(f, "mine"), 0);
      } else {
        ASSERT_EQ(platform::RewriteOwnText(f), 0);
        ASSERT_EQ(platform::WriteText(f, "mine"), 0);
      }
      ASSERT_EQ(platform::CloseFile(f), 0);
      // When the name was planted in lower case, the file may come out under either spelling; the
      // test takes the one that is there.
      const std::string made = std::filesystem::exists(dir / "own.tmp") ? "own.tmp" : "OWN.TMP";
      EXPECT_EQ(dir.Read(made), "mine");
      const struct stat st = testsupport::EntryStat(dir / made);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      // A single link shows that the file is new. Had the planted hard link been truncated and
      // written instead, it would still share its file with VICTIM and the count would be 2.
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(st.st_uid, geteuid());
      EXPECT_EQ(dir.Read("VICTIM"), "victim");
      // The planted hard link must be gone from VICTIM, not just left unwritten.
      EXPECT_EQ(testsupport::EntryStat(dir / "VICTIM").st_nlink, 1u);
      EXPECT_FALSE(std::filesystem::exists(dir / "NEWVICTIM"));
    }
  }
  // What DOS refuses to overwrite stays.
  std::filesystem::remove(dir / "OWN.TMP");
  dir.Write("OWN.TMP", "read-only");
  // Replacing a file needs only the right to write in its directory, so the host would allow it
  // here; the refusal depends on the layer checking the file's mode before it removes anything.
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

}  // namespace
