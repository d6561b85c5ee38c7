// Power cuts in real runs of the built programs. Each run is recorded by
// strace and replayed onto a model of its directories (tests/support/
// power_cut.h says how, and what the two models allow); every state a cut
// may leave, after every recorded call, is checked against what the
// programs promise a board whose machine loses power:
//   - the text file holds exactly its old or its new text, and no file but
//     the run's own temporaries (which the next run clears, one per
//     directory) holds a second whole copy of the new text;
//   - SXDOOR.<node> is a whole record, the old one or the new one;
//   - a drop file written by nodefile export is the old or the new one;
//   - the node files written by nodefile import each old or new;
//   - files a run only reads are never changed;
//   - the log holds whole lines.
// The replay is checked too: every call replayed, the model ends as the
// real directories did.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "session/records.h"
#include "tests/support/drop_files.h"
#include "tests/support/node_on_disk.h"
#include "tests/support/power_cut.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::CutModel;
using testsupport::CutState;
using testsupport::DirectoryImage;
using testsupport::ProgramResult;
using testsupport::ProgramRun;
using testsupport::RecordedRun;

constexpr CutModel Models[] = {CutModel::Strict, CutModel::Ext4Ordered};

std::string Canonical(const fs::path& path) { return fs::canonical(path).lexically_normal().string(); }

// A directory on the shared-memory file system, for a text on another
// file system than the run's own directory; removed at the end.
class OtherFileSystemDir {
 public:
  OtherFileSystemDir() {
    std::string pattern = "/dev/shm/tackon-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~OtherFileSystemDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  OtherFileSystemDir(const OtherFileSystemDir&) = delete;
  OtherFileSystemDir& operator=(const OtherFileSystemDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool SameFileSystem(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// The index (1 for the first) among a recording's calls of name of the
// first for which pick says so; 0 when none.
int NthCall(const std::string& trace, const std::string& name, const std::function<bool(const std::string&)>& pick) {
  int n = 0;
  int found = 0;
  testsupport::ForEachTracedLine(trace, [&](const std::string& line) {
    if (found != 0 || line.compare(0, name.size() + 1, name + "(") != 0) return;
    ++n;
    if (pick(line)) found = n;
  });
  return found;
}

// A path in strace's hex form, as the recording shows it.
std::string HexPath(const std::string& path) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string out;
  for (const char c : path) {
    out += "\\x";
    out += Hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
    out += Hex[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

int64_t OpenFlags(const std::string& line) {
  // openat(dirfd, "path", flags...: the path's hex holds no ", ".
  const std::size_t first = line.find(", ");
  const std::size_t second = first == std::string::npos ? first : line.find(", ", first + 2);
  if (second == std::string::npos) return 0;
  return std::strtoll(line.c_str() + second + 2, nullptr, 0);
}

class PowerCut : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(testsupport::TracingWorks(why)) << why;
  }

  // Runs the program under strace with its directories' images taken
  // before and after, and checks that the replay ends where the run did.
  std::unique_ptr<RecordedRun> Record(const ProgramRun& run, const std::vector<fs::path>& roots,
                                      const std::vector<std::string>& extra = {}) {
    before = testsupport::TakeImage(roots);
    const fs::path tracePath = traces / ("trace" + std::to_string(++traceCount));
    result = testsupport::RunTraced(run, tracePath, extra);
    const DirectoryImage after = testsupport::TakeImage(roots);
    trace = testsupport::ReadFile(tracePath);
    auto recorded = std::make_unique<RecordedRun>(trace, before, roots, run.cwd);
    for (const std::string& problem : recorded->problems()) ADD_FAILURE() << "the replay cannot follow " << problem;
    const DirectoryImage replayed = recorded->Final();
    for (const auto& [path, bytes] : after.files) {
      const auto it = replayed.files.find(path);
      if (it == replayed.files.end()) {
        ADD_FAILURE() << "the replay lost " << path;
      } else if (it->second != bytes) {
        ADD_FAILURE() << "the replay ends with other content in " << path << " (" << it->second.size()
                      << " bytes, the run " << bytes.size() << ")";
      }
    }
    for (const auto& [path, bytes] : replayed.files) {
      if (after.files.count(path) == 0) ADD_FAILURE() << "the replay ends with " << path << ", the run without it";
    }
    EXPECT_EQ(replayed.dirs, after.dirs);
    finalImage = after;
    return recorded;
  }

  // Every state under both models; what broken says of a state is a
  // broken promise. Gives the number of states per model, and writes it
  // where the test's output shows it.
  std::vector<std::size_t> CheckEveryState(const RecordedRun& run, const std::string& what,
                                           const std::function<std::string(const CutState&)>& broken) {
    std::vector<std::size_t> counts;
    for (const CutModel model : Models) {
      int failures = 0;
      const std::size_t states = run.ForEachState(model, [&](const CutState& state) {
        const std::string why = broken(state);
        if (why.empty()) return;
        if (++failures <= 5) {
          ADD_FAILURE() << what << ", " << testsupport::CutModelName(model) << " model: a cut after call "
                        << state.afterCalls << " (" << state.lastCall << "), holding" << state.choice << ": " << why;
        }
      });
      EXPECT_EQ(failures, 0) << what << ": states that break a promise under the " << testsupport::CutModelName(model)
                             << " model";
      std::cout << "[ power cut ] " << what << ": " << run.CallCount() << " recorded calls, " << states << " states ("
                << testsupport::CutModelName(model) << ")\n";
      RecordProperty(what + " " + testsupport::CutModelName(model), static_cast<int>(states));
      EXPECT_GT(states, 1u) << "a recording with no change to cut";
      counts.push_back(states);
    }
    return counts;
  }

  // Promises, each giving why a state breaks it (empty when it keeps it).
  static std::string OldOrNew(const CutState& state, const std::string& path, const std::optional<std::string>& old,
                              const std::string& now) {
    const std::string* got = state.File(path);
    if (got == nullptr) return old ? path + " is missing" : std::string();
    if (*got == now || (old && *got == *old)) return {};
    return path + " holds neither its old nor its new content (" + std::to_string(got->size()) + " bytes)";
  }
  std::string Unchanged(const CutState& state, const std::string& path) const {
    const auto it = before.files.find(path);
    const std::string* got = state.File(path);
    if (it == before.files.end()) return got == nullptr ? std::string() : path + " was made";
    if (got == nullptr) return path + " is gone";
    return *got == it->second ? std::string() : path + " was changed";
  }
  static std::string WholeLines(const CutState& state, const std::string& path) {
    const std::string* got = state.File(path);
    if (got == nullptr || got->empty() || got->back() == '\n') return {};
    return path + " ends in a part of a line";
  }
  // Files other than the text holding the whole new text: only the run's
  // temporaries, at most one in a directory.
  static std::string NoSecondCopy(const CutState& state, const std::string& text, const std::string& now,
                                  const std::function<bool(const std::string&)>& temporary) {
    std::set<std::string> dirs;
    for (const auto& [path, bytes] : state.files) {
      if (path == text || *bytes != now) continue;
      if (!temporary(path)) return path + " holds a second copy of the new text";
      if (!dirs.insert(fs::path(path).parent_path().string()).second) {
        return "two temporaries with the new text in " + fs::path(path).parent_path().string();
      }
    }
    return {};
  }

  testsupport::TempDir dir;
  testsupport::TempDir traces;
  int traceCount = 0;
  DirectoryImage before, finalImage;
  ProgramResult result;
  std::string trace;
};

// ---- merges ----------------------------------------------------------------

class MergePowerCut : public PowerCut {
 protected:
  void SetUp() override {
    PowerCut::SetUp();
    if (HasFatalFailure()) return;
    node.Write();
    node.WriteAddFile("By @UPLOADER    @ on node @NODE@\r\n");
  }

  std::string OldText(std::size_t bytes) const {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) text += "line " + std::to_string(i) + " of the upload's text\r\n";
    return text;
  }

  // The merge of textArg run from the upload directory, with a log.
  ProgramRun Merge(const std::string& textArg) const {
    ProgramRun run = node.Run("tackon", {"1", textArg, "C:\\BBS\\BBS.ADD"});
    testsupport::SetVariable(run.env, "TACKON_LOG", (dir / "door.log").string());
    for (const auto& [name, value] : extraEnv) testsupport::SetVariable(run.env, name, value);
    return run;
  }

  // The merge of textArg, and every state checked; text is where the text
  // is on the host.
  void MergeAndCheck(const std::string& what, const std::string& textArg, const fs::path& text,
                     const std::vector<fs::path>& roots, const std::vector<std::string>& extra = {}) {
    const ProgramRun run = Merge(textArg);
    const std::string oldText = testsupport::ReadFile(text);
    auto recorded = Record(run, roots, extra);
    ASSERT_EQ(result.exitCode, 0) << result.out;
    const std::string textPath = Canonical(text);
    const std::string newText = finalImage.files.at(textPath);
    ASSERT_NE(newText.find(oldText), std::string::npos) << "the merge lost the old text";
    ASSERT_GT(newText.size(), oldText.size());
    const std::string log = Canonical(dir.path()) + "/door.log";
    const std::string tmp = Canonical(dir / "UP") + "/TACKON.TMP";
    const std::string textDir = fs::path(textPath).parent_path().string();
    auto temporary = [&](const std::string& path) {
      return path == tmp ||
             (fs::path(path).parent_path() == textDir && fs::path(path).filename().string().starts_with(".TACKON-"));
    };
    const std::vector<std::string> readOnly = {Canonical(node.Path(node.ConfigName())),
                                               Canonical(node.Path(node.DoorName())),
                                               Canonical(node.Path(node.AddFileName()))};
    CheckEveryState(*recorded, what, [&](const CutState& state) {
      for (std::string why : {OldOrNew(state, textPath, oldText, newText),
                              NoSecondCopy(state, textPath, newText, temporary), WholeLines(state, log)}) {
        if (!why.empty()) return why;
      }
      for (const std::string& path : readOnly) {
        if (std::string why = Unchanged(state, path); !why.empty()) return why;
      }
      return std::string();
    });
  }

  testsupport::NodeOnDisk node{dir};
  testsupport::Environment extraEnv;
};

TEST_F(MergePowerCut, ATypicalMergeLeavesTheOldOrTheNewText) {
  node.WriteText(OldText(3000));
  MergeAndCheck("typical merge", "PACK.TXT", node.Path(node.TextName()), {dir.path()});
}

TEST_F(MergePowerCut, AOneMegabyteMergeLeavesTheOldOrTheNewText) {
  node.WriteText(OldText(1 << 20));
  MergeAndCheck("1 MB merge", "PACK.TXT", node.Path(node.TextName()), {dir.path()});
}

// A text on another file system than the run's directory: the new text is
// copied beside it, unnamed while it is made where the file system has
// unnamed files, and renamed over it.
TEST_F(MergePowerCut, AMergeAcrossFileSystemsLeavesTheOldOrTheNewText) {
  OtherFileSystemDir other;
  ASSERT_FALSE(other.path().empty());
  ASSERT_FALSE(SameFileSystem(other.path(), dir.path())) << "/dev/shm is on the test directory's file system";
  extraEnv = {{"TACKON_DRIVE_D", other.path().string()}};
  const fs::path text = other.path() / "PACK.TXT";
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "with an unnamed temporary" : "on a file system without unnamed files");
    testsupport::WriteFile(text, OldText(40000));
    std::vector<std::string> extra;
    if (!unnamed) {
      // The run as on a file system that has no unnamed files: its open
      // of one is refused the way such a file system refuses it.
      (void)Record(Merge("D:\\PACK.TXT"), {dir.path(), other.path()});
      const int n =
          NthCall(trace, "openat", [](const std::string& line) { return (OpenFlags(line) & O_TMPFILE) == O_TMPFILE; });
      ASSERT_GT(n, 0) << "the merge across file systems made no unnamed file";
      extra = {"-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(n)};
      testsupport::WriteFile(text, OldText(40000));
    }
    MergeAndCheck(unnamed ? "merge across file systems" : "merge across file systems, no unnamed files", "D:\\PACK.TXT",
                  text, {dir.path(), other.path()}, extra);
    if (!unnamed) {
      EXPECT_EQ(
          NthCall(trace, "openat", [](const std::string& line) { return (OpenFlags(line) & O_TMPFILE) == O_TMPFILE; }),
          NthCall(trace, "openat",
                  [](const std::string& line) { return line.find("EOPNOTSUPP") != std::string::npos; }))
          << "the unnamed file was not refused";
      EXPECT_NE(trace.find(HexPath("/.TACKON-")), std::string::npos) << "no named copy was made beside the text";
    }
    fs::remove(dir / "UP" / "TACKON.TMP");
  }
}

// ---- the door record ---------------------------------------------------------

// The bulletin door on a caller whose time is up: it ends by itself and
// writes the door record back.
class RecordPowerCut : public PowerCut {
 protected:
  void SetUp() override {
    PowerCut::SetUp();
    if (HasFatalFailure()) return;
    node.record.SetLocalMode(true);
    node.record.SetTimeLeft(0);
    dir.Write("BULLETIN.TXT", "@X0ENews of the week@X07\r\n");
    Arrange();
  }
  // The record as an older format left it, a tail past its end: the door's
  // new record is the same record without it.
  void Arrange() const {
    node.Write();
    node.WriteDoorFile(node.RecordBytes() + "an older format's tail");
  }
  ProgramRun Bulletin() const {
    ProgramRun run = node.Run("bulletin", {"7", "C:\\BULLETIN.TXT"}, dir.path());
    testsupport::SetVariable(run.env, "TACKON_LOG", (dir / "door.log").string());
    return run;
  }
  void RewriteAndCheck(const std::string& what, const std::vector<std::string>& extra) {
    const ProgramRun run = Bulletin();
    const std::string door = Canonical(node.Path(node.DoorName()));
    const std::string oldRecord = testsupport::ReadFile(door);
    auto recorded = Record(run, {dir.path()}, extra);
    ASSERT_EQ(result.exitCode, 0) << result.out;
    const std::string newRecord = finalImage.files.at(door);
    ASSERT_EQ(newRecord.size(), session::DoorRecordSize);
    ASSERT_TRUE(newRecord != oldRecord) << "the door wrote no new record";
    const std::string log = Canonical(dir.path()) + "/door.log";
    const std::vector<std::string> readOnly = {Canonical(node.Path(node.ConfigName())),
                                               Canonical(dir / "BULLETIN.TXT")};
    CheckEveryState(*recorded, what, [&](const CutState& state) {
      for (std::string why : {OldOrNew(state, door, oldRecord, newRecord), WholeLines(state, log)}) {
        if (!why.empty()) return why;
      }
      for (const std::string& path : readOnly) {
        if (std::string why = Unchanged(state, path); !why.empty()) return why;
      }
      return std::string();
    });
  }

  testsupport::NodeOnDisk node{dir, "7"};
};

TEST_F(RecordPowerCut, TheRecordWrittenBackIsTheOldOrTheNewOne) {
  node.record.SetTimeLeft(0);
  RewriteAndCheck("record rewrite", {});
  EXPECT_NE(trace.find(HexPath("SXDOOR$.7")), std::string::npos) << "the record was not made beside the old one";
}

TEST_F(RecordPowerCut, TheRecordWrittenInPlaceIsTheOldOrTheNewOne) {
  // A first run finds the call that makes SXDOOR$.7; the run recorded has
  // it refused, as a door directory that takes no new name refuses it.
  (void)Record(Bulletin(), {dir.path()});
  Arrange();
  const int n = NthCall(trace, "openat", [](const std::string& line) {
    return line.find(HexPath("SXDOOR$.7")) != std::string::npos && (OpenFlags(line) & O_CREAT) != 0;
  });
  ASSERT_GT(n, 0);
  struct stat st {};
  ASSERT_EQ(stat(node.Path(node.DoorName()).c_str(), &st), 0);
  const ino_t inode = st.st_ino;
  RewriteAndCheck("record rewrite in place", {"-e", "inject=openat:error=EACCES:when=" + std::to_string(n)});
  ASSERT_EQ(stat(node.Path(node.DoorName()).c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode) << "the record was not written in place";
}

// ---- drop files ------------------------------------------------------------------

class DropFilePowerCut : public PowerCut {
 protected:
  void SetUp() override {
    PowerCut::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(dir / "board");
    fs::create_directories(dir / "node");
  }
  ProgramRun Nodefile(const std::string& command) const {
    ProgramRun run;
    run.program = "nodefile";
    run.args = {command, "DORINFO1.DEF", "../node"};
    run.cwd = dir / "board";
    run.env = {{"TACKON_LOG", (dir / "door.log").string()}};
    return run;
  }
  std::map<std::string, std::string> NodeFiles(const DirectoryImage& image) const {
    std::map<std::string, std::string> files;
    const std::string nodeDir = Canonical(dir / "node");
    for (const auto& [path, bytes] : image.files) {
      if (path.starts_with(nodeDir + "/")) files[path] = bytes;
    }
    return files;
  }
};

TEST_F(DropFilePowerCut, ImportLeavesEachNodeFileOldOrNew) {
  // The previous caller's node files, then the next caller's import.
  // Another port too, so that both node files change.
  dir.Write("board/DORINFO1.DEF", testsupport::DorInfoText("JOHN", "30", "COM2"));
  ASSERT_EQ(testsupport::RunProgram(Nodefile("import")).exitCode, 0);
  dir.Write("board/DORINFO1.DEF", testsupport::DorInfoText("JANE", "45"));
  auto recorded = Record(Nodefile("import"), {dir.path()});
  ASSERT_EQ(result.exitCode, 0) << result.out;
  const auto oldFiles = NodeFiles(before);
  const auto newFiles = NodeFiles(finalImage);
  ASSERT_FALSE(newFiles.empty());
  const std::string dropFile = Canonical(dir / "board/DORINFO1.DEF");
  const std::string log = Canonical(dir.path()) + "/door.log";
  // The node's files as a set are the known open fault: the import
  // replaces them one after the other, so a cut between two renames leaves
  // the new caller's file beside the previous caller's. Marked expected to
  // fail: such states must be found, so that the change that closes the
  // fault turns this expectation round instead of passing unseen. (Renames
  // one by one, in whatever order, cannot close it for a power cut.)
  std::size_t mixed = 0;
  CheckEveryState(*recorded, "import", [&](const CutState& state) {
    bool anyOld = false, anyNew = false;
    for (const auto& [path, now] : newFiles) {
      const auto old = oldFiles.find(path);
      const std::optional<std::string> was =
          old == oldFiles.end() ? std::nullopt : std::optional<std::string>(old->second);
      if (std::string why = OldOrNew(state, path, was, now); !why.empty()) return why;
      const std::string* got = state.File(path);
      if (got != nullptr && *got == now && (!was || *was != now)) anyNew = true;
      if (was && *was != now && (got == nullptr || *got == *was)) anyOld = true;
    }
    if (anyOld && anyNew) ++mixed;
    for (std::string why : {Unchanged(state, dropFile), WholeLines(state, log)}) {
      if (!why.empty()) return why;
    }
    return std::string();
  });
  std::cout << "[ power cut ] import: " << mixed << " states hold the new caller's node files beside the old one's\n";
  EXPECT_GT(mixed, 0u) << "expected to fail: the import is not atomic across the node's files";
  RecordProperty("import mixed states", static_cast<int>(mixed));
}

TEST_F(DropFilePowerCut, ExportLeavesTheOldOrTheNewDropFile) {
  dir.Write("board/DORINFO1.DEF", testsupport::DorInfoText("JANE", "45"));
  ASSERT_EQ(testsupport::RunProgram(Nodefile("import")).exitCode, 0);
  // The board's drop file as it stood before the door gave the time back.
  dir.Write("board/DORINFO1.DEF", testsupport::DorInfoText("JANE", "99"));
  auto recorded = Record(Nodefile("export"), {dir.path()});
  ASSERT_EQ(result.exitCode, 0) << result.out;
  const std::string dropFile = Canonical(dir / "board/DORINFO1.DEF");
  const std::string oldDrop = before.files.at(dropFile);
  const std::string newDrop = finalImage.files.at(dropFile);
  ASSERT_NE(newDrop, oldDrop) << "the export wrote nothing new";
  const auto nodeFiles = NodeFiles(before);
  const std::string log = Canonical(dir.path()) + "/door.log";
  CheckEveryState(*recorded, "export", [&](const CutState& state) {
    for (std::string why : {OldOrNew(state, dropFile, oldDrop, newDrop), WholeLines(state, log)}) {
      if (!why.empty()) return why;
    }
    for (const auto& [path, bytes] : nodeFiles) {
      if (std::string why = Unchanged(state, path); !why.empty()) return why;
    }
    return std::string();
  });
}

}  // namespace
