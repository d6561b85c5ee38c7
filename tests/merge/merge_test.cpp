// The add-file merge in-process: keyword fields, the layout of the new text
// file, the block copy's zero-byte rule, the replacement rule, failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "merge/conference.h"
#include "merge/merge.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/stdout.h"
#include "platform/pc/clock.h"
#include "tests/support/node_on_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace {

// Runs add-file merges in a temporary node directory and compares the whole resulting text with
// one composed by hand. The fixture sets up the directory, the clock and the global job state.
// Some tests then expand single lines or look up conference names directly, while others write an
// add-file and a text and run the full merge. Failure tests run the merge in a child process,
// because there it ends the process with an error code, and then check from the parent that the
// text on disk is unchanged. This trailer closes each of the two add-file passes in an expected
// text.
const std::string Trailer = testsupport::MergeTrailer();

// Fills the fields one by one, and nothing here derives the weekday from the date, so a caller has
// to pass a matching one. Days count from Sunday as 0: the tests expect 4 to print as Thu, 6 as
// Sat and 0 as Sun.
platform::LocalDateTime At(int year, int month, int day, int dayOfWeek, int hour, int minute, int second) {
  platform::LocalDateTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.dayOfWeek = dayOfWeek;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return t;
}

// The add-file as the command line names it, on the node's drive C:.
constexpr std::string_view AddPath = "C:\\BBS\\BBS.ADD";

class Merge : public ::testing::Test {
 protected:
  // Prepares both ways of testing. MergeAddFile gets its job as an argument, but ExpandedLine and
  // ConferenceName read merge::Main, so the job is also filled in by hand here.
  void SetUp() override {
    merge::ResetMainState();
    // Remembered before the change of directory, since TearDown has to go back there. The tests
    // name the text as plain PACK.TXT, which resolves against UP.
    original = std::filesystem::current_path();
    // The merge runs in the upload directory, as a BBS starts it.
    std::filesystem::current_path(dir / "UP");
    platform::SetClock(&clock);
    door.SetLocation("SOMEWHERE, NL");
    door.SetCps(2400);
    door.SetConference(1);
    // A test that changes door or config afterwards assigns it to the job again before it expands
    // a line.
    merge::Main.Job.NodeArg = "1";
    merge::Main.Job.Door = door;
    merge::Main.Job.Config = config;
  }
  // Runs before the members are destroyed, so the global clock pointer and the fault hook are
  // cleared while the clock still exists, and the process leaves the temporary directory before
  // that directory's owner goes.
  void TearDown() override {
    merge::ResetMainState();
    platform::SetClock(nullptr);
    platform::SetFileFaultHook(nullptr);
    std::filesystem::current_path(original);
  }
  // Writes both files anew, merges, and returns the text as it then stands on disk, whether it was
  // replaced or left alone. The global state is reset after the merge, so a test can call this in
  // a loop without one case carrying over into the next.
  std::string Run(const std::string& add, const std::string& text) {
    node.WriteAddFile(add);
    node.WriteText(text);
    merge::MergeAddFile({"1", "PACK.TXT", AddPath, config, door});
    merge::ResetMainState();
    return dir.Read(node.TextName());
  }

  // The order of these members matters: node and machine are built from dir, and door and config
  // refer into node. Destruction runs the other way round, so dir outlives what was built on it.
  testsupport::TempDir dir;
  testsupport::NodeOnDisk node{dir};
  testsupport::TestMachine machine{1, platform::UartChip::Uart16550A, false, testsupport::NodeDrives(dir.path())};
  std::filesystem::path original;
  // A Thursday, 07:05:09. The TIME and DATE fields expect exactly these values, so changing the
  // start changes those cases.
  platform::ManualClock clock{At(1995, 12, 21, 4, 7, 5, 9)};
  session::DoorRecord& door = node.record;
  session::NodeConfig& config = node.config;
};

// A field is as wide as its whole spelling, both "@" signs included. "@UPLOADER    @" is 14
// characters, so the ten of JOHN SMITH get four blanks; "@TIME@" is 6, so 07:05:09 is cut to
// "07:05:". This keeps the columns of an add-file in line. An unknown or empty keyword disappears
// together with its "@" signs and leaves no blanks.
TEST_F(Merge, FieldsAreFilledAtTheirExactWidth) {
  node.WriteConferences("CONFERENCE     1   Main_Board\r\n");
  struct {
    const char* line;
    std::string expected;
  } cases[] = {
      {"@UPLOADER    @", "JOHN SMITH    "},
      {"@uploader    @", "JOHN SMITH    "},
      {"@UpLoAdEr    @", "JOHN SMITH    "},
      {"@NODE#1@", "1       "},
      {"@NODE@", "1     "},
      {"x@UP LOADER@y", "xy"},
      {"x@@y", "xy"},
      {"no fields here", "no fields here"},
      {"@LOCATION@", "SOMEWHERE,"},  // cut to the width of 10
      {"@CPS  @|@CPS@", "2400   |2400 "},
      {"@TIME    @", "07:05:09  "},
      {"@DATE          @", "12-21-95 (Thu)  "},
      {"@AREA              @", "Main Board          "},
      {"@T@", ""},  // unknown keyword
      {"@TIME@", "07:05:"},
      {"By @UPLOADER       @ on @DATE           @ node @NODE@",
       "By JOHN SMITH        on 12-21-95 (Thu)    node 1     "},
      // Without a closing "@" the rest of the line is written as it stands.
      {"mail sysop@example.org now", "mail sysop@example.org now"},
      {"ends with @", "ends with @"},
      {"@NODE@ and a@b", "1      and a@b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(merge::ExpandedLine(c.line), c.expected);
  }
}

// Changes each source in turn and expands again, so a value remembered from an earlier expansion
// would show. The node argument is printed as the text it is: "01" keeps its zero.
TEST_F(Merge, ValuesComeFromTheRecordsTheClockAndTheNodeArgument) {
  door.SetUserName(std::string(20, 'N'));
  door.SetCps(-1234);
  merge::Main.Job.Door = door;
  merge::Main.Job.NodeArg = "01";
  EXPECT_EQ(merge::ExpandedLine("@UPLOADER    @"), std::string(14, 'N'));
  EXPECT_EQ(merge::ExpandedLine("@CPS@"), "-1234");
  EXPECT_EQ(merge::ExpandedLine("@NODE@"), "01    ");
  door.SetCps(0);
  merge::Main.Job.Door = door;
  EXPECT_EQ(merge::ExpandedLine("@CPS@"), "0    ");
  // The year is printed as its last two digits, so 2005 gives 05 and the year 2000 below gives 00.
  clock.Set(At(2005, 3, 5, 6, 9, 5, 3));
  EXPECT_EQ(merge::ExpandedLine("@TIME    @"), "09:05:03  ");
  EXPECT_EQ(merge::ExpandedLine("@DATE          @"), "03-05-05 (Sat)  ");
  clock.Set(At(2000, 1, 2, 0, 23, 59, 59));
  EXPECT_EQ(merge::ExpandedLine("@DATE          @"), "01-02-00 (Sun)  ");
  EXPECT_EQ(merge::ExpandedLine("@TIME    @"), "23:59:59  ");
}

// PadToWidth cuts as well as pads, but TwoDigits only pads: 7 becomes "07", while 123 keeps its
// three digits. FieldValue answers an unknown keyword with no value at all, which is different
// from an empty value; a mere beginning such as "UP" is not taken for UPLOADER.
TEST_F(Merge, HelpersPadAndCut) {
  EXPECT_EQ(merge::PadToWidth("abc", 5), "abc  ");
  EXPECT_EQ(merge::PadToWidth("abcdef", 3), "abc");
  EXPECT_EQ(merge::PadToWidth("", 2), "  ");
  EXPECT_EQ(merge::TwoDigits(7), "07");
  EXPECT_EQ(merge::TwoDigits(0), "00");
  EXPECT_EQ(merge::TwoDigits(12), "12");
  EXPECT_EQ(merge::TwoDigits(123), "123");
  EXPECT_FALSE(merge::FieldValue("UP").has_value());
  EXPECT_FALSE(merge::FieldValue("").has_value());
}

// Each add-file line is written with its line end in front, not behind. A pass therefore starts
// with CR LF, and "Second" is followed directly by the trailer. The old text goes between the
// passes byte for byte.
TEST_F(Merge, NewFileCarriesTheAddFileTwiceAroundTheOldText) {
  const std::string result = Run("Line @NODE@\r\nSecond\r\n", "old text\r\n");
  const std::string pass = "\r\nLine 1     \r\nSecond" + Trailer;
  EXPECT_EQ(result, pass + "old text\r\n" + pass);
  EXPECT_FALSE(std::filesystem::exists(dir / "UP" / "TACKON.TMP"));
}

// An empty add-file still gives both trailers. A text without a final line end gets none added:
// "xyz" is followed directly by the CR LF that opens the second pass. Of a 300-character add-file
// line the last 45 characters are dropped, not carried over to a new line.
TEST_F(Merge, LayoutEdgeCases) {
  // The Ctrl-Z case splits its literal after \x1A because the C that follows is a hex digit too
  // and would otherwise be read as part of the escape.
  struct {
    const char* trace;
    std::string add;
    std::string text;
    std::string expected;
  } cases[] = {
      {"empty add-file", "", "old", Trailer + "old" + Trailer},
      {"empty text file", "A\r\n", "", "\r\nA" + Trailer + "\r\nA" + Trailer},
      {"text without final line end", "A", "xyz", "\r\nA" + Trailer + "xyz\r\nA" + Trailer},
      {"add-file cut at Ctrl-Z",
       "A\r\nB\x1A"
       "C\r\n",
       "t", "\r\nA\r\nB" + Trailer + "t\r\nA\r\nB" + Trailer},
      {"lone LF stays inside a line", "A\nB\r\n", "t", "\r\nA\nB" + Trailer + "t\r\nA\nB" + Trailer},
      {"long add-file line cut at 255", std::string(300, 'L'), "t",
       "\r\n" + std::string(255, 'L') + Trailer + "t\r\n" + std::string(255, 'L') + Trailer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    EXPECT_EQ(Run(c.add, c.text), c.expected);
  }
}

// A zero byte is ordinary data in a full block of 1000 bytes, but in the last, shorter block it
// ends the copy. The add-file is empty in each case, so the result is just the copied text between
// two trailers.
TEST_F(Merge, TextIsCopiedInThousandByteBlocksWithTheZeroByteRule) {
  std::string exact(1000, 'e');
  // 500 + 1 + 499 bytes make the first block exactly full, so its zero byte is kept and "tail" is
  // the partial block. In the next text the zero byte comes at offset 1002, inside the partial
  // block, so 1002 of its 1005 bytes are copied.
  std::string full = std::string(500, 'a') + '\0' + std::string(499, 'b') + "tail";  // zero in a full block
  std::string partial = std::string(1000, 'a') + "ab" + '\0' + "cd";                 // zero in the last block
  std::string big(2500, 'z');
  // More blocks than one step of the copy takes (the steps end where the
  // new file reaches a 1 MiB boundary, the first after the trailer ahead
  // of the text), zero bytes in full blocks on both sides of a step's end,
  // and in the last partial block.
  constexpr std::size_t ManySize = 2600000;
  // With an empty add-file the new file starts with the trailer alone, so the text byte at this
  // offset lands exactly on the 1 MiB boundary of the new file.
  const std::size_t stepEnd = (std::size_t{1} << 20) - Trailer.size();
  std::string many;
  // The loop runs past the size and the resize cuts it back to exactly 2,600 full blocks. With no
  // partial block, all the zero bytes set below have to survive, even the one in the very last
  // place.
  for (int i = 0; many.size() < ManySize; ++i) many += "line " + std::to_string(i) + " of a long upload text\r\n";
  many.resize(ManySize);
  for (std::size_t at : {std::size_t{999}, stepEnd - 1, stepEnd, stepEnd + (std::size_t{1} << 20), ManySize - 1})
    many[at] = '\0';
  // Adds a partial block of 71 bytes with its zero byte after 40, so the 40 t's are copied and the
  // u's are not.
  std::string manyTail = many + std::string(40, 't') + '\0' + std::string(30, 'u');
  struct {
    const char* trace;
    std::string text;
    std::string copied;
  } cases[] = {
      {"exactly one block", exact, exact},
      {"zero byte inside a full block is copied", full, full},
      {"zero byte in the last partial block ends it", partial, std::string(1000, 'a') + "ab"},
      {"two full blocks and a half", big, big},
      {"2,600 blocks with zero bytes", many, many},
      {"2,600 blocks and a partial one with a zero byte", manyTail, many + std::string(40, 't')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    EXPECT_EQ(Run("", c.text), Trailer + c.copied + Trailer);
  }
}

// A rename cannot cross file systems, so this text cannot be replaced the way the other tests have
// it. The result must be the same all the same.
TEST_F(Merge, ATextOnAnotherFileSystemIsCopiedTheSame) {
  // A text on another file system than TACKON.TMP: the same bytes come
  // out, with the zero byte rule for the last block.
  struct stat shm {
  }, here{};
  // Compares device numbers. If either stat fails, the test is skipped before the unfilled
  // structures are looked at.
  if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system at hand";
  }
  // mkdtemp writes the chosen name into this array, so it has to be writable and not a pointer to
  // a literal.
  char pattern[] = "/dev/shm/tackon-merge-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string textPath = std::string(pattern) + "/PACK.TXT";
  // 300,000 bytes are 300 full blocks, so the zero byte at 1234 is copied. The five bytes added
  // after "copied" is taken form the partial block, of which "ab" remains.
  std::string text(300000, 'x');
  text[1234] = '\0';
  const std::string copied = text;
  text += std::string("ab") + '\0' + "cd";
  testsupport::WriteFile(textPath, text);
  node.WriteAddFile("");
  merge::MergeAddFile({"1", textPath, AddPath, config, door});
  merge::ResetMainState();
  EXPECT_EQ(testsupport::ReadFile(textPath), Trailer + copied + "ab" + Trailer);
  // This directory lies outside the fixture's own, so the test removes it itself.
  std::filesystem::remove_all(pattern);
}

// The old text is 1,902 bytes. Its copy ends after 1,001, and the two trailers do not make up the
// difference, so the size check refuses the replacement. TACKON.TMP then stays behind with the
// complete new text in it.
TEST_F(Merge, NewFileNotLargerLeavesTheTextAndKeepsTackonTmp) {
  // The copy stops at the zero byte, so the new file is smaller than the old.
  const std::string oldText = std::string(1000, 'a') + "x" + '\0' + std::string(900, 'q');
  EXPECT_EQ(Run("", oldText), oldText);
  EXPECT_EQ(dir.Read("UP/TACKON.TMP"), Trailer + std::string(1000, 'a') + "x" + Trailer);
}

// The new text starts out as a different file, TACKON.TMP, so the old mode has to be carried over
// to it. The merge is called directly because the mode must be set between writing the text and
// merging.
TEST_F(Merge, ReplacementKeepsThePermissionBits) {
  node.WriteText("old");
  std::filesystem::permissions(node.Path(node.TextName()), static_cast<std::filesystem::perms>(0640));
  node.WriteAddFile("A\r\n");
  merge::MergeAddFile({"1", "PACK.TXT", AddPath, config, door});
  EXPECT_EQ(std::filesystem::status(node.Path(node.TextName())).permissions(),
            static_cast<std::filesystem::perms>(0640));
}

// The number is read from columns 14 to 16 and the name from column 20, with underscores turned
// into blanks. "$0A" is read as hexadecimal 10. The keyword must be in capitals here, unlike the
// keywords of add-file fields, so conference 2 has no name.
TEST_F(Merge, ConferenceNamesFollowTheColumnRules) {
  node.WriteConferences(
      "; conferences of node 1\r\n"
      "CONFERENCE     1   Main_Board\r\n"
      "CONFERENCE   1     Number_In_Column_14\r\n"
      "CONFERENCE     7   Seven\r\n"
      "CONFERENCE   007   Seven_Again_Later___X\r\n"
      "conference     2   lower case keyword\r\n"
      "CONFERENCE     3   A_Name_Of_Twenty_Five_Chars\r\n"
      "CONFERENCE     4\r\n"
      "CONFERENCE    5    Blank_After_Digit\r\n"
      "CONFERENCE   $0A   Hex_Ten\r\n"
      "CONFERENCE    -1   Minus_One\r\n"
      "\r\n"
      ";last comment");
  struct {
    int16_t conference;
    std::string name;
  } cases[] = {
      {1, "Main Board"},
      {0, "Blank After Digit"},     // "1  " and " 5 " are not whole numbers: conference 0
      {7, "Seven Again Later   "},  // the later entry wins, trailing blanks kept, cut at 20
      {2, ""},
      {3, "A Name Of Twenty Fiv"},
      {4, ""},
      {10, "Hex Ten"},
      {-1, "Minus One"},
      {99, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conference);
    EXPECT_EQ(merge::ConferenceName(c.conference), c.name);
  }
}

// Conference 0 is asked for because entries whose number cannot be read count as 0, so a comment
// line wrongly taken for an entry would be likely to turn up there.
TEST_F(Merge, ConferenceFilesOfOnlyCommentsOrNothingGiveNoName) {
  for (const char* content : {"", "; one\r\n; two\r\n", ";"}) {
    SCOPED_TRACE(content);
    node.WriteConferences(content);
    EXPECT_EQ(merge::ConferenceName(0), "");
  }
}

// The file's extension is the node argument as given, "01" and not "1", and the configured
// directory, with its DOS backslash, goes in front of the name.
TEST_F(Merge, TheConferenceFileIsFoundInTheConferenceDirectory) {
  std::filesystem::create_directory(dir / "UP" / "CONF");
  dir.Write("UP/CONF/CONFCFG.01", "CONFERENCE     1   Sub_Dir\r\n");
  config.SetConferenceDir("CONF\\");
  merge::Main.Job.Config = config;
  merge::Main.Job.NodeArg = "01";
  EXPECT_EQ(merge::ConferenceName(1), "Sub Dir");
}

int conferenceOpens = 0;
// Watches without interfering: returning 0 lets the operation go ahead. The counter is a global
// because this function has no other place to keep it, so a test sets it to zero first.
int countConferenceOpens(platform::FileOp op, std::string_view name) {
  if (op == platform::FileOp::Open && name.ends_with("CONFCFG.1")) ++conferenceOpens;
  return 0;
}

// The 50 fields are expanded in both passes, 100 times in all, against a single open. Each "@AREA
// @" is 12 characters wide, so Main Board gets two blanks before the bar.
TEST_F(Merge, TheConferenceFileIsReadOnceForAllTheAreaFieldsOfARun) {
  // An add-file may carry an AREA field on every line; the name it shows
  // comes from one read of the conference file.
  node.WriteConferences("CONFERENCE     1   Main_Board\r\n");
  std::string add;
  for (int i = 0; i < 50; ++i) add += "@AREA      @|\r\n";
  conferenceOpens = 0;
  platform::SetFileFaultHook(countConferenceOpens);
  const std::string result = Run(add, "t");
  platform::SetFileFaultHook(nullptr);
  EXPECT_EQ(conferenceOpens, 1);
  std::string pass;
  for (int i = 0; i < 50; ++i) pass += "\r\nMain Board  |";
  EXPECT_EQ(result, pass + Trailer + "t" + pass + Trailer);
}

using MergeDeathTest = Merge;

// The first run has no conference file either and succeeds, because nothing in it needs the name.
// EXPECT_EXIT runs the second merge in a child process, so its exit does not end the test, while
// the files it shares with the parent can be checked afterwards. The code 2 is the DOS error for a
// file not found.
TEST_F(MergeDeathTest, MissingConferenceFileEndsTheRunOnlyWhenAnAreaFieldAsksForIt) {
  EXPECT_EQ(Run("@NODE@", "t"), "\r\n1     " + Trailer + "t\r\n1     " + Trailer);
  node.WriteAddFile("@AREA@\r\n");
  node.WriteText("text");
  EXPECT_EXIT(merge::MergeAddFile({"1", "PACK.TXT", AddPath, config, door}), ::testing::ExitedWithCode(2), "");
  EXPECT_EQ(dir.Read(node.TextName()), "text");
}

// These hooks each refuse one kind of operation by returning a DOS error code, and return 0 to let
// the others through.
int failTempWrites(platform::FileOp op, std::string_view name) {
  return op == platform::FileOp::Write && name == "TACKON.TMP" ? platform::DosDiskWriteError : 0;
}
int failTempCreate(platform::FileOp op, std::string_view name) {
  return op == platform::FileOp::Create && name == "TACKON.TMP" ? platform::DosAccessDenied : 0;
}
int failTextReopen(platform::FileOp op, std::string_view name) {
  return op == platform::FileOp::Open && name == "PACK.TXT" ? platform::DosTooManyOpenFiles : 0;
}
// The hook sees the name as the program passed it, so this one compares with the DOS path and not
// with the path on the host.
int failAddRead(platform::FileOp op, std::string_view name) {
  return op == platform::FileOp::Read && name == AddPath ? platform::DosDiskReadError : 0;
}
int failTextRead(platform::FileOp op, std::string_view name) {
  return op == platform::FileOp::Read && name == "PACK.TXT" ? platform::DosDiskReadError : 0;
}
int failRename(platform::FileOp op, std::string_view) {
  return op == platform::FileOp::Rename ? platform::DosAccessDenied : 0;
}

// The exit code has to be the very error that the hook returned. The hook is set inside the child,
// so the parent can go on writing the files of the next case undisturbed.
TEST_F(MergeDeathTest, EveryFailedFileOperationEndsWithItsErrorAndLeavesTheTextAlone) {
  struct {
    const char* trace;
    platform::FileFaultHook hook;
    int code;
  } cases[] = {
      {"write to TACKON.TMP", failTempWrites, 101},
      {"create TACKON.TMP", failTempCreate, 5},
      {"reopen the text file", failTextReopen, 4},
      {"read an add-file line", failAddRead, 100},
      {"replace the text file", failRename, 5},
      // A refused block read must not cost the text a block: it ends the
      // run before anything replaces the text file.
      {"read a block of the text file", failTextRead, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    node.WriteAddFile("A\r\n");
    node.WriteText("text");
    EXPECT_EXIT(
        {
          platform::SetFileFaultHook(c.hook);
          merge::MergeAddFile({"1", "PACK.TXT", AddPath, config, door});
        },
        ::testing::ExitedWithCode(c.code), "");
    EXPECT_EQ(dir.Read(node.TextName()), "text");
  }
}

// An EXPECT_EXIT pattern is matched against stderr alone, so the child's standard output is sent
// there for the error message to be found.
void StdoutToStderr(std::string_view bytes) { platform::WriteStderr(bytes); }

// The parent holds the lock while the child merges. A merge that got through would exit with 0 and
// fail the expected code 5, with its waiting time printed.
TEST_F(MergeDeathTest, ARunThatWaitedItsBoundForAnotherRunsLockEndsWith5AndChangesNothing) {
  struct {
    const char* trace;
    std::filesystem::path held;  // what the other, stuck run holds
    const char* named;
  } cases[] = {
      {"the text file, from any directory", node.Path(node.TextName()), "PACK.TXT"},
      {"TACKON.TMP in this directory", dir / "UP", "TACKON.TMP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    node.WriteAddFile("A\r\n");
    node.WriteText("text");
    std::filesystem::remove(dir / "UP" / "TACKON.TMP");
    // A read-only descriptor is enough for flock, and it lets the UP directory be locked just like
    // a file. The lock belongs to this open, so the child's own open of the same place conflicts
    // with it although the child inherited this descriptor.
    const int held = open(c.held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    // The test clock moves only while the run waits, so the minute passes
    // at once; the run must give up after it, not before and not never.
    EXPECT_EXIT(
        {
          platform::SetStdoutSink(StdoutToStderr);
          merge::MergeAddFile({"1", "PACK.TXT", AddPath, config, door});
          std::fprintf(stderr, "merged after %lld us\n", static_cast<long long>(clock.MonotonicMicros()));
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(5), std::string("Runtime error 5: File access denied \\(") + c.named + "\\)");
    // Closing the last descriptor of this open gives up the lock, so the next case starts with
    // nothing held.
    close(held);
    EXPECT_EQ(dir.Read(node.TextName()), "text");
    EXPECT_FALSE(std::filesystem::exists(dir / "UP" / "TACKON.TMP"));
  }
}

}  // namespace
