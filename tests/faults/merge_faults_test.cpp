// Every file operation of a whole run of the main program, made to fail in
// turn. A clean run first lists the operations as the platform file layer
// sees them (create, open, reopen, line and block reads, every write, every
// close, the search, the replacement, the conference file); then for each
// one, and each way it can fail, a run in a child process with that one
// operation failing. What the user must see: the exit code is the DOS
// error, the report names it and the file, and the text file is exactly as
// it was; TACKON.TMP holds at most the start of the new text; the node
// files, the add-file and the conference file are never touched; a failed
// replacement leaves no TACKON.TMP. A search that finds nothing is no
// error: the file counts as 0 bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "door/start_chain.h"
#include "merge/main_logic.h"
#include "platform/dos/dos_env.h"
#include "platform/dos/dos_files.h"
#include "platform/machine.h"
#include "session/records.h"
#include "tests/support/file_faults.h"
#include "tests/support/node_on_disk.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::FileOp;
using testsupport::FaultRun;
using testsupport::FileCall;

class MergeFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    node.record.SetConference(2);
    configBytes = node.ConfigBytes();
    doorBytes = node.RecordBytes();
    // An AREA field in each pass; the conference file is read at the first.
    addFile = "By @UPLOADER    @ in @AREA       @\r\n@NODE@\r\n";
    confFile = "; areas\r\nCONFERENCE     2   Amiga_Demos\r\n";
    // Three blocks, the last one partial.
    for (int i = 0; i < 80; ++i) oldText += "line " + std::to_string(i) + " of the upload\r\n";
    Arrange();
  }
  void Arrange() {
    node.Write();
    node.WriteAddFile(addFile);
    node.WriteConferences(confFile);
    node.WriteText(oldText);
    std::filesystem::remove(dir / "UP" / "TACKON.TMP");
  }

  // The whole program in a child: the machine from the settings, start-up
  // chain and main logic, as main() runs them (with the diagnostics left
  // unnamed, so silent), with the hook in place.
  FaultRun RunChild(const FileCall& fail = {}, int error = 0) {
    return testsupport::RunWithFileFault(
        [this] {
          if (chdir((dir / "UP").c_str()) != 0) _exit(126);
          testsupport::SetEnvironmentOfChild(testsupport::NodeEnvironment(dir.path()));
          const char* argv[] = {"tackon", "1", "PACK.TXT", "C:\\BBS\\BBS.ADD", nullptr};
          platform::StartMachineFromEnvironment();
          door::StartDoorProgram(4, argv);
          merge::RunMainLogic();
        },
        fail, error);
  }

  std::vector<FileCall> CallsOfACleanRun() {
    const FaultRun clean = RunChild();
    EXPECT_EQ(clean.exitCode, 0) << clean.out;
    merged = dir.Read("UP/PACK.TXT");
    return clean.calls;
  }

  void ExpectUntouchedInputs() {
    EXPECT_EQ(dir.Read("BBS/CONFIG.1"), configBytes);
    EXPECT_EQ(dir.Read("BBS/DOORS/SXDOOR.1"), doorBytes);
    EXPECT_EQ(dir.Read("BBS/BBS.ADD"), addFile);
    EXPECT_EQ(dir.Read("BBS/CONFCFG.1"), confFile);
  }

  testsupport::TempDir dir;
  testsupport::NodeOnDisk node{dir};
  std::string configBytes, doorBytes, addFile, confFile, oldText, merged;
};

TEST_F(MergeFaults, EachFileOperationFailingInTurn) {
  const std::vector<FileCall> calls = CallsOfACleanRun();
  ASSERT_NE(merged, oldText);
  // The run must have gone through every kind of operation the merge has.
  std::map<FileOp, int> kinds;
  for (const FileCall& c : calls) ++kinds[c.op];
  for (FileOp op : {FileOp::Open, FileOp::Create, FileOp::Read, FileOp::Write, FileOp::Close, FileOp::Rename,
                    FileOp::Search, FileOp::Lock}) {
    EXPECT_GT(kinds[op], 0) << testsupport::FileOpName(op);
  }

  for (const FileCall& call : calls) {
    for (int error : testsupport::DosFailuresOf(call.op)) {
      SCOPED_TRACE(testsupport::DescribeFault(call, error));
      Arrange();
      const FaultRun r = RunChild(call, error);
      ExpectUntouchedInputs();
      const bool hasTemp = std::filesystem::exists(dir / "UP" / "TACKON.TMP");
      const std::string temp = hasTemp ? dir.Read("UP/TACKON.TMP") : "";
      if (call.op == FileOp::Search && error == platform::DosNoMoreFiles) {
        // Not found counts as 0 bytes: a lost text file lets the new one
        // take its place. (TACKON.TMP's size is its handle's, not a
        // search's.)
        EXPECT_NE(call.name, "TACKON.TMP");
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(r.out.find("Runtime error"), std::string::npos) << r.out;
        EXPECT_EQ(dir.Read("UP/PACK.TXT"), merged);
        EXPECT_FALSE(hasTemp);
        continue;
      }
      EXPECT_EQ(r.exitCode, error) << r.out;
      // The report is the last thing on the local console (shown as host
      // text, so its CR LF arrives as a line feed).
      std::string report = platform::RunTimeErrorText(error, call.name);
      std::erase(report, '\r');
      EXPECT_TRUE(r.out.ends_with(report)) << r.out;
      EXPECT_EQ(dir.Read("UP/PACK.TXT"), oldText) << "the text file must stay whole";
      EXPECT_TRUE(merged.starts_with(temp)) << "TACKON.TMP holds more than the start of the new text";
      if (call.op == FileOp::Rename || call.op == FileOp::Search) {
        EXPECT_FALSE(hasTemp) << "a replacement that failed leaves no TACKON.TMP to be taken for a merge";
      }
    }
  }
}

// A file system whose directories cannot be read to their end (entries
// that do not fit the host's interface, a failing disk): a name that must
// be found whatever its case, and a new file's name that must not meet an
// old one in other letters, are then unknown. The run ends with the DOS
// error for it and tells the sysop which host directory and why; it never
// goes on as though the file were missing, and never ends well without a
// merge.
TEST_F(MergeFaults, ADirectoryThatCannotBeReadIsADosErrorNeverAMissingFile) {
  struct Row {
    const char* trace;
    const char* system;
    const char* text;
    const char* add;
  };
  const Row rows[] = {
      {"every name as it stands", "C:\\BBS", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
      {"SYSTEM in lower case", "c:\\bbs", "PACK.TXT", "C:\\BBS\\BBS.ADD"},
      {"the text file's name in lower case", "C:\\BBS", "pack.txt", "C:\\BBS\\BBS.ADD"},
      {"the add-file's name in lower case", "C:\\BBS", "PACK.TXT", "C:\\bbs\\bbs.add"},
  };
  const std::filesystem::path diagnostics = dir / "diagnostics";
  for (const Row& row : rows) {
    // 0: the directories read as usual, and the row's names are found.
    for (const int err : {0, EOVERFLOW, EIO}) {
      SCOPED_TRACE(std::string(row.trace) + (err == 0 ? "" : std::string(", reads fail: ") + std::strerror(err)));
      Arrange();
      std::filesystem::remove(diagnostics);
      const FaultRun r = testsupport::RunWithFileFault([&] {
        if (chdir((dir / "UP").c_str()) != 0) _exit(126);
        testsupport::FailDirectoryReads(err, diagnostics.string());
        testsupport::Environment env = testsupport::NodeEnvironment(dir.path());
        testsupport::SetVariable(env, "SYSTEM", row.system);
        testsupport::SetEnvironmentOfChild(env);
        const char* argv[] = {"tackon", "1", row.text, row.add, nullptr};
        platform::StartMachineFromEnvironment();
        door::StartDoorProgram(4, argv);
        merge::RunMainLogic();
      });
      ExpectUntouchedInputs();
      const std::string said = std::filesystem::exists(diagnostics) ? dir.Read("diagnostics") : "";
      if (err == 0) {
        EXPECT_EQ(r.exitCode, 0) << r.out << said;
        EXPECT_NE(dir.Read("UP/PACK.TXT"), oldText);
        continue;
      }
      EXPECT_EQ(r.exitCode, platform::DosDiskReadError) << r.out << said;
      EXPECT_NE(r.out.find("Runtime error 100"), std::string::npos) << r.out;
      EXPECT_EQ(dir.Read("UP/PACK.TXT"), oldText);
      EXPECT_FALSE(std::filesystem::exists(dir / "UP" / "TACKON.TMP"));
      // The sysop hears which directory and why.
      EXPECT_NE(said.find(dir.path().string()), std::string::npos) << said;
      EXPECT_NE(said.find(std::string("cannot be looked at (") + std::strerror(err) + ")"), std::string::npos) << said;
    }
  }
}

}  // namespace
