// The real tackon binary in temporary directories, as a BBS runs it: the
// usage screen, the merged file's bytes, exit codes with the text file
// untouched, crashes mid-merge and runs sharing one directory.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <regex>
#include <sys/stat.h>
#include <thread>

#include "session/records.h"
#include "tests/support/node_on_disk.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ProgramResult;
using testsupport::ProgramRun;

// Runs the program on a small board built in a temporary directory and compares its exit code,
// console output and files with exact expectations. The Tackon fixture writes the node files,
// conference file, add-file and text file, and its run helpers start the program in the upload
// directory. A successful merge is expected to be one pass, the old text and the pass again, where
// a pass is the filled-in add-file followed by Trailer. TackonFaults adds a check that a run under
// a fault leaves either the whole old text or the whole new one. Tests that loop over cases call
// SetUp again to restore the files.
const std::string Trailer = testsupport::MergeTrailer();
// One pass of the fixture's add-file: every field at the width the add-file
// gives it (UPLOADER 14, LOCATION 11, NODE 6, CPS 6, AREA 13).
const std::string Pass = "\r\nBy JOHN SMITH     of Amsterdam   node 1      2400   in Amiga Demos  " + Trailer;

class Tackon : public ::testing::Test {
 protected:
  // Also called by hand between the cases of a test. It does not remove TACKON.TMP, so those loops
  // do that themselves.
  void SetUp() override {
    const testsupport::NodeOnDisk node = MakeNode("1");
    // The default node record selects conference 2, so AREA becomes "Amiga Demos": the underscore
    // of the file shows as a space.
    node.WriteConferences("CONFERENCE     1   Main_Board\r\nCONFERENCE     2   Amiga_Demos\r\n");
    node.WriteText("old text\r\n");
    // A field is as wide as its marker, both @ signs included. "@UPLOADER    @" takes 14
    // characters, so "JOHN SMITH" is followed by four spaces and then by the line's own space
    // before "of".
    node.WriteAddFile("By @UPLOADER    @ of @LOCATION @ node @NODE@ @CPS @ in @AREA       @\r\n");
  }

  // The node's files, written; the node, for its other files.
  testsupport::NodeOnDisk MakeNode(const std::string& number, int16_t conference = 2) {
    // The number becomes the extension of the node's files as it stands, so "1" and "01" are two
    // nodes with separate files in the same directory.
    testsupport::NodeOnDisk node(dir, number);
    node.record.SetStatusBarOn(true);
    node.record.SetLocation("Amsterdam");
    node.record.SetCps(2400);
    node.record.SetConference(conference);
    node.Write();
    return node;
  }

  // Builds the run without starting it, so a test can still change its environment or limits. The
  // program starts in UP, where a bare PACK.TXT is found, and drive C is the temporary directory.
  ProgramRun Run(std::vector<std::string> args) {
    return testsupport::NodeRun("tackon", std::move(args), dir / "UP", dir.path());
  }
  ProgramResult Tack(std::vector<std::string> args = {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"}) {
    return testsupport::RunProgram(Run(std::move(args)));
  }

  testsupport::TempDir dir;
};

// An empty third word counts as a missing one. All three forms must show the same screen and leave
// the text file alone.
TEST_F(Tackon, MissingWordsShowTheUsageScreenAndEndWithZero) {
  // One length for each of the 23 lines. They include trailing spaces: the marker line "@UPLOADER
  // @ " is 14 characters and a space, so its entry is 15, and an entry of 1 is a line that is not
  // quite empty.
  const std::size_t lengths[] = {78, 1, 45, 1, 49, 1, 55, 28, 0, 18, 18, 79, 32, 1, 20, 44, 32, 0, 9, 15, 77, 1, 78};
  // (With no word at all the door's start-up refuses the run before.)
  for (const auto& args : {std::vector<std::string>{"1", "PACK.TXT"}, std::vector<std::string>{"1"},
                           std::vector<std::string>{"1", "PACK.TXT", ""}}) {
    SCOPED_TRACE(args.size());
    const ProgramResult r = Tack(args);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The console shows the program's CR LF line ends as the host's.
    for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(r.out.substr(start, end - start));
    }
    // After the loop start is just past the last line feed, so it equals the size only if no
    // unfinished line follows.
    EXPECT_EQ(start, r.out.size());  // every line is ended
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    ASSERT_EQ(lines.size(), 23u);
    for (std::size_t i = 0; i < 23; ++i) EXPECT_EQ(lines[i].size(), lengths[i]) << "line " << i + 1;
    EXPECT_EQ(lines[0], ">>--[KeLPiE Tack-On V1.0 By ZeNuBi/KeLPiE]----------------------------------<<");
    EXPECT_EQ(lines[22], lines[0]);
    EXPECT_EQ(lines[4], "  Example: TACKON 1 PACK.TXT C:\\BBS\\ADDS\\BBS.ADD ");
    EXPECT_EQ(lines[19], "@UPLOADER    @ ");
    EXPECT_EQ(dir.Read("UP/PACK.TXT"), "old text\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "UP" / "TACKON.TMP"));
  }
}

// The words are typed in lower case while the names on disk are in upper case, so this also covers
// finding DOS names without regard to case.
TEST_F(Tackon, MergedFileHasTheExactLayout) {
  // A fourth word and more are ignored.
  const ProgramResult r = Tack({"1", "pack.txt", "c:\\bbs\\bbs.add", "extra", "words"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // The start banner's blank lines go through the console; the banner
  // itself is drawn straight into video memory, which the text display
  // does not show.
  EXPECT_EQ(r.out, " \n \n \n");
  EXPECT_EQ(dir.Read("UP/PACK.TXT"), Pass + "old text\r\n" + Pass);
  EXPECT_FALSE(std::filesystem::exists(dir / "UP" / "TACKON.TMP"));
}

// The values depend on the clock, so only their shape is checked. "@TIME    @" is 10 wide, which
// leaves two spaces after the eight characters of the time; "@DATE          @" is 16 wide, two
// more than a date with its weekday. The 67 spaces after the last bracket are the start of the
// trailer.
TEST_F(Tackon, TimeAndDateFieldsHaveTheirFormats) {
  dir.Write("BBS/BBS.ADD", "[@TIME    @][@DATE          @]");
  ASSERT_EQ(Tack().exitCode, 0);
  const std::string text = dir.Read("UP/PACK.TXT");
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(^\r\n\[\d\d:\d\d:\d\d  \]\[\d\d-\d\d-\d\d \((Sun|Mon|Tue|Wed|Thu|Fri|Sat)\)  \] {67}\r\n)")))
      << text.substr(0, 60);
}

TEST_F(Tackon, NodeArgumentIsUsedAsTyped) {
  MakeNode("01", 1).WriteConferences("CONFERENCE     1   Node_01_Main\r\n");
  dir.Write("BBS/BBS.ADD", "@NODE@|@AREA        @");
  ASSERT_EQ(Tack({"01", "PACK.TXT", "C:\\BBS\\BBS.ADD"}).exitCode, 0);
  // The node field shows "01" padded to six characters, not the number 1, and the area comes from
  // the conference file of node "01".
  const std::string pass = "\r\n01    |Node 01 Main  " + Trailer;
  EXPECT_EQ(dir.Read("UP/PACK.TXT"), pass + "old text\r\n" + pass);
  // SetUp's CONFIG.1 is still there, so ending with 2 shows that node "01" does not fall back to
  // it.
  std::filesystem::remove(dir / "BBS" / "CONFIG.01");
  dir.Write("UP/PACK.TXT", "old text\r\n");
  EXPECT_EQ(Tack({"01", "PACK.TXT", "C:\\BBS\\BBS.ADD"}).exitCode, 2);
  EXPECT_EQ(dir.Read("UP/PACK.TXT"), "old text\r\n");
}

TEST_F(Tackon, SystemDirectoryWithOrWithoutTrailingBackslash) {
  for (const char* system : {"C:\\BBS", "C:\\BBS\\", "c:/bbs"}) {
    SCOPED_TRACE(system);
    dir.Write("UP/PACK.TXT", "t");
    ProgramRun run = Run({"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"});
    testsupport::SetVariable(run.env, "SYSTEM", system);
    EXPECT_EQ(testsupport::RunProgram(run).exitCode, 0);
    // The text was one byte long, so any greater size means that the merge replaced it.
    EXPECT_GT(dir.Read("UP/PACK.TXT").size(), 1u);
  }
}

// The codes are DOS and Pascal run-time errors: 2 is file not found, 3 path not found, 5 access
// denied and 100 a read past the end of a file. A missing directory or drive therefore gives 3
// where a missing file gives 2.
TEST_F(Tackon, FailuresEndWithTheDosErrorAndLeaveTheTextFileAlone) {
  std::string shortConfig(500, '\0');
  // One failure: arrange spoils the fresh files just before the run, and code is both the exit
  // code and the number in the printed report.
  struct Case {
    const char* trace;
    std::vector<std::string> args;
    std::function<void()> arrange;
    int code;
  } cases[] = {
      {"text file missing", {"1", "NONE.TXT", "C:\\BBS\\BBS.ADD"}, [] {}, 2},
      {"text file's directory missing", {"1", "NODIR\\PACK.TXT", "C:\\BBS\\BBS.ADD"}, [] {}, 3},
      {"text file read-only",
       {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       [&] { chmod((dir / "UP" / "PACK.TXT").c_str(), 0444); },
       5},
      {"add-file missing", {"1", "PACK.TXT", "C:\\BBS\\NONE.ADD"}, [] {}, 2},
      {"add-file on an unmapped drive", {"1", "PACK.TXT", "X:\\BBS.ADD"}, [] {}, 3},
      {"CONFIG shorter than a record",
       {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       [&] { testsupport::NodeOnDisk(dir).WriteConfigFile(shortConfig); },
       100},
      {"SXDOOR missing for the node as typed",
       {"01", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       [&] {
         // Writing the whole node first leaves CONFIG.01 in place, so the missing door file is
         // what stops the run, although SXDOOR.1 exists.
         MakeNode("01");
         std::filesystem::remove(dir / "BBS" / "DOORS" / "SXDOOR.01");
       },
       2},
      {"SXDOOR shorter than a record",
       {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       [&] { testsupport::NodeOnDisk(dir).WriteDoorFile(std::string(1452, 'x')); },
       100},
      {"conference file missing with an AREA field",
       {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       [&] { std::filesystem::remove(dir / "BBS" / "CONFCFG.1"); },
       2},
      {"conference directory missing",
       {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       [&] {
         testsupport::NodeOnDisk node(dir);
         node.config.SetConferenceDir("C:\\NOWHERE\\");
         node.WriteConfig();
       },
       3},
      {"TACKON.TMP read-only",
       {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
       [&] {
         // The file must exist beforehand to be read-only; the program then fails when it opens
         // its work file, before it has touched the text.
         dir.Write("UP/TACKON.TMP", "");
         chmod((dir / "UP" / "TACKON.TMP").c_str(), 0444);
       },
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    SetUp();
    // Clears what an earlier case may have left: the read-only mode of the text file and, on the
    // next line, a work file.
    chmod((dir / "UP" / "PACK.TXT").c_str(), 0644);
    std::filesystem::remove(dir / "UP" / "TACKON.TMP");
    c.arrange();
    const ProgramResult r = Tack(c.args);
    EXPECT_EQ(r.exitCode, c.code) << r.out;
    EXPECT_NE(r.out.find("Runtime error " + std::to_string(c.code) + ":"), std::string::npos) << r.out;
    EXPECT_EQ(dir.Read("UP/PACK.TXT"), "old text\r\n");
  }
}

// Faults made from outside the program, as a sysop's machine makes them.
// Every run either completes (exit 0, the text file merged) or ends with
// the DOS error and its report, the text file exactly as it was; node
// files, add-file and conference file are never written.
class TackonFaults : public Tackon {
 protected:
  // Judges a run by its own exit code. With 0 the text must be the complete merge and no error may
  // be reported; otherwise the code must be the expected one and the text must be unchanged.
  // Either way the four input files must match what Remember stored. The merged form uses Pass, so
  // it holds only with the add-file that SetUp writes.
  void ExpectWholeOldOrWholeNew(const ProgramResult& r, int code, const std::string& oldText) {
    const std::string text = dir.Read("UP/PACK.TXT");
    if (r.exitCode == 0) {
      EXPECT_EQ(text, Pass + oldText + Pass);
      EXPECT_EQ(r.out.find("Runtime error"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.exitCode, code) << r.out;
      EXPECT_NE(r.out.find("Runtime error " + std::to_string(code) + ": "), std::string::npos) << r.out;
      EXPECT_EQ(text, oldText);
    }
    EXPECT_EQ(dir.Read("BBS/BBS.ADD"), addFile);
    EXPECT_EQ(dir.Read("BBS/CONFCFG.1"), confFile);
    EXPECT_EQ(dir.Read("BBS/CONFIG.1"), configFile);
    EXPECT_EQ(dir.Read("BBS/DOORS/SXDOOR.1"), doorFile);
  }
  // Call this after the files are written and before the run: without it the comparisons would be
  // against empty strings or the files of an earlier case.
  void Remember() {
    addFile = dir.Read("BBS/BBS.ADD");
    confFile = dir.Read("BBS/CONFCFG.1");
    configFile = dir.Read("BBS/CONFIG.1");
    doorFile = dir.Read("BBS/DOORS/SXDOOR.1");
  }
  std::string addFile, confFile, configFile, doorFile;
};

TEST_F(TackonFaults, EveryFileSizeLimitEndsWith101OrMergesWhole) {
  // The text file spans several blocks, so the limit falls in the first
  // pass, in the copy or in the second pass as it grows.
  std::string oldText;
  for (int i = 0; i < 60; ++i) oldText += "line " + std::to_string(i) + " of the upload's description\r\n";
  const std::size_t newSize = (Pass + oldText + Pass).size();
  int failed = 0;
  // The limits run from no byte at all to the exact size of the result. One byte less than that
  // size must still fail, which shows that an error on the last write is not lost.
  for (long long limit : {0LL, 1LL, 2LL, 70LL, 300LL, 1000LL, 1500LL, 2600LL, static_cast<long long>(newSize) - 1,
                          static_cast<long long>(newSize)}) {
    SCOPED_TRACE(limit);
    SetUp();
    dir.Write("UP/PACK.TXT", oldText);
    std::filesystem::remove(dir / "UP" / "TACKON.TMP");
    Remember();
    ProgramRun run = Run({"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"});
    run.fileSizeLimit = limit;
    const ProgramResult r = testsupport::RunProgram(run);
    ExpectWholeOldOrWholeNew(r, 101, oldText);
    if (r.exitCode != 0) {
      ++failed;
      // What reached the disk stays in TACKON.TMP, never more than the limit.
      EXPECT_LE(std::filesystem::file_size(dir / "UP" / "TACKON.TMP"), static_cast<uintmax_t>(limit));
    }
  }
  EXPECT_EQ(failed, 9) << "only the limit of the whole new size lets the merge through";
}

TEST_F(TackonFaults, EveryDescriptorLimitEndsWith4OrMergesWhole) {
  // The smallest limit under which the program starts at all (the loader
  // needs descriptors of its own): the usage screen shows.
  int lowest = 3;
  // The search starts at 3, the number of standard streams. A run without words must end with 0
  // for a limit to count, and reaching 16 means that no limit worked.
  for (; lowest < 16; ++lowest) {
    ProgramRun probe = Run({});
    probe.openFileLimit = lowest;
    if (testsupport::RunProgram(probe).exitCode == 0) break;
  }
  ASSERT_LT(lowest, 16);
  int failed = 0;
  int merged = 0;
  // Ten limits upward from the lowest should cross from too few handles to enough. Error 4 is too
  // many open files, and the two counters prove that both outcomes were seen.
  for (int limit = lowest; limit < lowest + 10; ++limit) {
    SCOPED_TRACE(limit);
    SetUp();
    std::filesystem::remove(dir / "UP" / "TACKON.TMP");
    Remember();
    ProgramRun run = Run({"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"});
    run.openFileLimit = limit;
    const ProgramResult r = testsupport::RunProgram(run);
    ExpectWholeOldOrWholeNew(r, 4, "old text\r\n");
    (r.exitCode == 0 ? merged : failed) += 1;
  }
  EXPECT_GT(failed, 0) << "no limit was low enough to run out of handles";
  EXPECT_GT(merged, 0) << "no limit was high enough to merge";
}

TEST_F(TackonFaults, ReadOnlyAndMissingPlacesOfTheNode) {
  // Exit code 0 has two meanings here, a finished merge or a stop at start-up, so message and not
  // code decides which state of the text file is expected.
  struct Case {
    const char* trace;
    std::function<void()> arrange;
    int code;
    std::string message;  // what the local console ends with; empty: the merge is done
  } cases[] = {
      // The node files are opened for reading and writing, though only read.
      {"CONFIG read-only", [&] { chmod((dir / "BBS" / "CONFIG.1").c_str(), 0444); }, 5,
       "Runtime error 5: File access denied (C:\\BBS\\CONFIG.1)\n"},
      {"SXDOOR read-only", [&] { chmod((dir / "BBS" / "DOORS" / "SXDOOR.1").c_str(), 0444); }, 5,
       "Runtime error 5: File access denied (C:\\BBS\\DOORS\\SXDOOR.1)\n"},
      {"add-file read-only (only read)", [&] { chmod((dir / "BBS" / "BBS.ADD").c_str(), 0444); }, 0, ""},
      {"conference file read-only (only read)", [&] { chmod((dir / "BBS" / "CONFCFG.1").c_str(), 0444); }, 0, ""},
      // The door's start-up finds the node files missing before anything is
      // opened: its framed message, and exit code 0.
      {"CONFIG missing", [&] { std::filesystem::remove(dir / "BBS" / "CONFIG.1"); }, 0,
       "File Not Found: C:\\BBS\\CONFIG.1\n"},
      {"door directory missing", [&] { std::filesystem::remove_all(dir / "BBS" / "DOORS"); }, 0,
       "File Not Found: C:\\BBS\\DOORS\\SXDOOR.1\n"},
      {"SYSTEM directory missing", [&] { std::filesystem::rename(dir / "BBS", dir / "BBS.OLD"); }, 0,
       "File Not Found: C:\\BBS\\CONFIG.1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    SetUp();
    std::filesystem::remove(dir / "UP" / "TACKON.TMP");
    // Comes before arrange, because some cases remove or move the files that it reads.
    Remember();
    c.arrange();
    const ProgramResult r = Tack();
    EXPECT_EQ(r.exitCode, c.code) << r.out;
    if (!c.message.empty()) {
      // The text must be the very end of the output, since the start-up's framed message has other
      // output ahead of it.
      EXPECT_TRUE(r.out.ends_with(c.message)) << r.out;
      EXPECT_EQ(dir.Read("UP/PACK.TXT"), "old text\r\n");
    } else {
      EXPECT_EQ(r.out.find("Runtime error"), std::string::npos) << r.out;
      EXPECT_EQ(dir.Read("UP/PACK.TXT"), Pass + "old text\r\n" + Pass);
    }
    // Puts the board back before the comparisons and the next SetUp: the directory gets its name
    // again and the files become writable.
    if (std::filesystem::exists(dir / "BBS.OLD")) std::filesystem::rename(dir / "BBS.OLD", dir / "BBS");
    for (const char* name : {"BBS/CONFIG.1", "BBS/DOORS/SXDOOR.1", "BBS/BBS.ADD", "BBS/CONFCFG.1"}) {
      if (!std::filesystem::exists(dir / name)) continue;
      chmod((dir / name).c_str(), 0644);
    }
    // The case that removes CONFIG.1 leaves nothing to compare. The add-file is not removed by any
    // case, so it is compared each time.
    if (std::filesystem::exists(dir / "BBS" / "CONFIG.1")) {
      EXPECT_EQ(dir.Read("BBS/CONFIG.1"), configFile);
    }
    EXPECT_EQ(dir.Read("BBS/BBS.ADD"), addFile);
  }
}

TEST_F(Tackon, FullDiskEndsWithError101AndTheTextFileUnchanged) {
  const std::string text(20000, 't');
  dir.Write("UP/PACK.TXT", text);
  ProgramRun run = Run({"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"});
  // The old text alone is larger than 8192 bytes, so the limit is reached before the copy of it
  // can finish.
  run.fileSizeLimit = 8192;
  const ProgramResult r = testsupport::RunProgram(run);
  EXPECT_EQ(r.exitCode, 101) << r.out;
  EXPECT_NE(r.out.find("Runtime error 101"), std::string::npos);
  EXPECT_EQ(dir.Read("UP/PACK.TXT"), text);
  // What reached the disk stays in TACKON.TMP.
  EXPECT_TRUE(std::filesystem::exists(dir / "UP" / "TACKON.TMP"));
}

// The copy ends at the zero byte, so the 990 z's are missing from the new file. The old text has
// 1993 bytes and the new one 1002 plus two trailers, which is not larger, so the text is kept
// although the exit code is 0.
TEST_F(Tackon, NewFileNotLargerKeepsTheTextAndLeavesTackonTmp) {
  std::string text = std::string(1000, 'a') + "ab" + '\0' + std::string(990, 'z');
  dir.Write("UP/PACK.TXT", text);
  // An empty add-file contributes no CR LF either, so each pass is the trailer alone.
  dir.Write("BBS/BBS.ADD", "");
  ASSERT_EQ(Tack().exitCode, 0);
  EXPECT_EQ(dir.Read("UP/PACK.TXT"), text);
  EXPECT_EQ(dir.Read("UP/TACKON.TMP"), Trailer + std::string(1000, 'a') + "ab" + Trailer);
  // The next run overwrites the leftover.
  dir.Write("UP/PACK.TXT", "fresh");
  ASSERT_EQ(Tack().exitCode, 0);
  EXPECT_EQ(dir.Read("UP/PACK.TXT"), Trailer + "fresh" + Trailer);
  EXPECT_FALSE(std::filesystem::exists(dir / "UP" / "TACKON.TMP"));
}

TEST_F(Tackon, ReplacedTextKeepsItsPermissionBits) {
  // 0604 is unlike the mode a new file normally gets, so a replacement that did not carry the old
  // mode over would show.
  chmod((dir / "UP" / "PACK.TXT").c_str(), 0604);
  ASSERT_EQ(Tack().exitCode, 0);
  struct stat st {};
  stat((dir / "UP" / "PACK.TXT").c_str(), &st);
  // The mask drops the file type bits, which st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

TEST_F(Tackon, TextFileOnAnotherFileSystemIsReplacedWhole) {
  struct stat shm {
  }, here{};
  // A rename cannot cross file systems, so this case needs the text file on another device than
  // the work file's directory. Equal device numbers would test nothing new, hence the skip.
  if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system at hand";
  }
  // mkdtemp writes the final name into this array, which then serves as the directory's path.
  char pattern[] = "/dev/shm/tackon-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  testsupport::WriteFile(std::string(pattern) + "/PACK.TXT", "far away\r\n");
  ProgramRun run = Run({"1", "D:\\PACK.TXT", "C:\\BBS\\BBS.ADD"});
  run.env.emplace_back("TACKON_DRIVE_D", pattern);
  const ProgramResult r = testsupport::RunProgram(run);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(testsupport::ReadFile(std::string(pattern) + "/PACK.TXT"), Pass + "far away\r\n" + Pass);
  EXPECT_FALSE(std::filesystem::exists(dir / "UP" / "TACKON.TMP"));
  // The text file must be the only entry left, so no temporary copy may remain beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pattern), std::filesystem::directory_iterator()), 1);
  std::filesystem::remove_all(pattern);
}

// A kill at a random moment of a run on the clock.
using TackonRealTime = Tackon;

// Times one undisturbed merge, then repeats it twelve times with a kill at a random moment. After
// each kill the text must equal the old or the merged text in full, whatever the work file holds.
TEST_F(TackonRealTime, KilledMidMergeTheTextIsAlwaysWholeOldOrWholeNew) {
#ifdef __SANITIZE_ADDRESS__
  // What a kill can leave behind is decided by the file layer's steps, which
  // the plain build runs the same; the sanitizer build would spend minutes
  // in the thirteen large merges for no other finding.
  GTEST_SKIP() << "the plain build runs this";
#endif
  // A text file big enough that a kill lands inside the merge.
  std::string text;
  for (int i = 0; text.size() < std::size_t{24} * 1024 * 1024; ++i)
    text += "line " + std::to_string(i) + " of the upload's text\r\n";
  dir.Write("BBS/BBS.ADD", "Uploaded by @UPLOADER    @\r\n");
  const std::string pass = "\r\nUploaded by JOHN SMITH    " + Trailer;
  const std::string merged = pass + text + pass;

  dir.Write("UP/PACK.TXT", text);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Tack().exitCode, 0);
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(dir.Read("UP/PACK.TXT"), merged);

  std::mt19937 random(20261222);
  // The range goes a tenth past the measured time, so that kills can also land around the final
  // replacement and after it: a merge of 500,000 microseconds gives delays up to 550,000.
  std::uniform_int_distribution<int64_t> when(0, full.count() * 11 / 10);
  int killedInside = 0;
  for (int round = 0; round < 12; ++round) {
    // An earlier round may have completed its merge, so each round starts from the old text again.
    dir.Write("UP/PACK.TXT", text);
    testsupport::RunningProgram running = testsupport::StartProgram(Run({"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"}));
    std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
    kill(running.pid, SIGKILL);
    const ProgramResult r = testsupport::WaitProgram(running);
    // A run that ended by itself before the kill has no signal. The check after the loop needs at
    // least one real kill, or the rounds would prove nothing.
    if (r.signal == SIGKILL) ++killedInside;
    const std::string now = dir.Read("UP/PACK.TXT");
    SCOPED_TRACE(round);
    // Comparing to a bool keeps a failure from printing megabytes of text; the size is shown
    // instead.
    EXPECT_TRUE(now == text || now == merged) << "size " << now.size();
  }
  EXPECT_GT(killedInside, 0);
}

// Each run has its own node and text file, but all share the add-file and the directory in which
// TACKON.TMP is made. Line texts carry the file's number, so content mixed between runs would
// show.
TEST_F(Tackon, EightRunsAtOnceInOneDirectoryAllComeOutRight) {
  std::vector<std::string> texts;
  for (int i = 0; i < 8; ++i) {
    MakeNode(std::to_string(i + 1), 1).WriteConferences("CONFERENCE     1   Main_Board\r\n");
    std::string text;
    // About 3 MiB each, to keep the merges busy long enough to overlap.
    for (int j = 0; text.size() < std::size_t{3} * 1024 * 1024; ++j)
      text += "file " + std::to_string(i) + " line " + std::to_string(j) + "\r\n";
    texts.push_back(text);
    dir.Write("UP/TEXT" + std::to_string(i) + ".TXT", text);
  }
  dir.Write("BBS/BBS.ADD", "node @NODE@ in @AREA      @\r\n");
  std::vector<testsupport::RunningProgram> runs;
  for (int i = 0; i < 8; ++i) {
    // All eight are started before the first is waited for; waiting inside this loop would run
    // them one after another.
    runs.push_back(testsupport::StartProgram(
        Run({std::to_string(i + 1), "TEXT" + std::to_string(i) + ".TXT", "C:\\BBS\\BBS.ADD"})));
  }
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const ProgramResult r = testsupport::WaitProgram(runs[static_cast<std::size_t>(i)]);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // The node digit fills six characters and the line's own space follows, which makes six spaces
    // before "in"; "Main Board" is padded to the 12 of its marker.
    const std::string pass = "\r\nnode " + std::to_string(i + 1) + "      in Main Board  " + Trailer;
    EXPECT_TRUE(dir.Read("UP/TEXT" + std::to_string(i) + ".TXT") == pass + texts[static_cast<std::size_t>(i)] + pass);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "UP" / "TACKON.TMP"));
}

}  // namespace
