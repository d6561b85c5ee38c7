// Every file operation of a whole run of the main program, made to fail in
// turn. A clean run first lists the operations as the platform file layer
// sees them (create, open, reopen, line and block reads, every write, every
// close, the search, the replacement, the conference file); then for each
// one, and each way it can fail, a run in a child process with that one
// operation failing. What the user must see: the exit code is the DOS
// error, the report names it and the file, and the text file is exactly as
// it was; TACKON.TMP holds at most the start of the new text; the node
// files, the add-file and the conference file are never touched. A failed
// search is no error: the file counts as 0 bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "door/records.h"
#include "door/start_chain.h"
#include "merge/main_logic.h"
#include "platform/dos_env.h"
#include "platform/dos_files.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::FileOp;

const char* OpName(FileOp op) {
  switch (op) {
    case FileOp::Open: return "Open";
    case FileOp::Create: return "Create";
    case FileOp::Read: return "Read";
    case FileOp::Write: return "Write";
    case FileOp::Commit: return "Commit";
    case FileOp::Close: return "Close";
    case FileOp::Erase: return "Erase";
    case FileOp::Rename: return "Rename";
    case FileOp::Search: return "Search";
    case FileOp::Lock: return "Lock";
  }
  return "?";
}

// The ways each kind of operation fails on DOS.
std::vector<int> FailuresOf(FileOp op) {
  switch (op) {
    case FileOp::Open: return {platform::DosFileNotFound, platform::DosTooManyOpenFiles, platform::DosAccessDenied};
    case FileOp::Create:
    case FileOp::Lock: return {platform::DosTooManyOpenFiles, platform::DosAccessDenied};
    case FileOp::Read: return {platform::DosDiskReadError};
    case FileOp::Write:
    case FileOp::Commit: return {platform::DosDiskWriteError};
    case FileOp::Close: return {platform::DosInvalidHandle, platform::DosDiskWriteError};
    case FileOp::Erase: return {platform::DosFileNotFound, platform::DosAccessDenied};
    case FileOp::Rename: return {platform::DosPathNotFound, platform::DosAccessDenied};
    case FileOp::Search: return {platform::DosNoMoreFiles};
  }
  return {};
}

struct Call {
  FileOp op;
  std::string name;
  int occurrence;  // 1 for the first call of this operation on this name
};

// What the hook does in the child: list every call, or fail one.
struct Plan {
  int recordFd = -1;
  Call fail{FileOp::Open, "", 0};
  int error = 0;
  std::map<std::pair<FileOp, std::string>, int> seen;
};
Plan plan;

int Hook(FileOp op, std::string_view name) {
  const int n = ++plan.seen[{op, std::string(name)}];
  if (plan.recordFd >= 0) {
    const std::string line = std::to_string(static_cast<int>(op)) + "\t" + std::string(name) + "\n";
    (void)!write(plan.recordFd, line.data(), line.size());
  }
  return op == plan.fail.op && name == plan.fail.name && n == plan.fail.occurrence ? plan.error : 0;
}

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string calls;
};

std::string Drain(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return got;
}

class MergeFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "BBS" / "DOORS");
    std::filesystem::create_directories(dir / "UP");
    door::NodeConfig config;
    config.SetConferenceDir("C:\\BBS\\");
    config.SetDoorDir("C:\\BBS\\DOORS");
    config.SetComPort(1);
    door::DoorRecord record;
    record.SetUserName("JOHN SMITH");
    record.SetConference(2);
    configBytes.assign(config.bytes.begin(), config.bytes.end());
    doorBytes.assign(record.bytes.begin(), record.bytes.end());
    // An AREA field in each pass, so the conference file is read twice.
    addFile = "By @UPLOADER    @ in @AREA       @\r\n@NODE@\r\n";
    confFile = "; areas\r\nCONFERENCE     2   Amiga_Demos\r\n";
    // Three blocks, the last one partial.
    for (int i = 0; i < 80; ++i) oldText += "line " + std::to_string(i) + " of the upload\r\n";
    Arrange();
  }
  void Arrange() {
    dir.Write("BBS/CONFIG.1", configBytes);
    dir.Write("BBS/DOORS/SXDOOR.1", doorBytes);
    dir.Write("BBS/BBS.ADD", addFile);
    dir.Write("BBS/CONFCFG.1", confFile);
    dir.Write("UP/PACK.TXT", oldText);
    std::filesystem::remove(dir / "UP" / "TACKON.TMP");
  }

  // The whole program in a child: start-up chain and main logic, as main()
  // runs them, with the hook in place.
  Outcome RunChild(bool record) {
    int out[2], calls[2];
    if (pipe(out) != 0 || pipe(calls) != 0) ADD_FAILURE() << "pipe";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(calls[0]);
      plan.recordFd = record ? calls[1] : -1;
      if (chdir((dir / "UP").c_str()) != 0) _exit(126);
      setenv("TACKON_DRIVE_C", dir.path().c_str(), 1);
      setenv("SYSTEM", "C:\\BBS", 1);
      setenv("TACKON_COM1", "null", 1);
      setenv("TACKON_DISPLAY", "text", 1);
      platform::SetFileFaultHook(Hook);
      const char* argv[] = {"tackon", "1", "PACK.TXT", "C:\\BBS\\BBS.ADD", nullptr};
      door::StartDoorProgram(4, argv);
      merge::RunMainLogic();
    }
    close(out[1]);
    close(calls[1]);
    Outcome outcome;
    outcome.out = Drain(out[0]);
    outcome.calls = Drain(calls[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
  }

  std::vector<Call> CallsOfACleanRun() {
    plan = Plan{};
    const Outcome clean = RunChild(true);
    EXPECT_EQ(clean.exitCode, 0) << clean.out;
    merged = dir.Read("UP/PACK.TXT");
    std::vector<Call> calls;
    std::map<std::pair<FileOp, std::string>, int> count;
    std::size_t at = 0;
    while (at < clean.calls.size()) {
      const std::size_t tab = clean.calls.find('\t', at);
      const std::size_t end = clean.calls.find('\n', tab);
      const auto op = static_cast<FileOp>(std::stoi(clean.calls.substr(at, tab - at)));
      std::string name = clean.calls.substr(tab + 1, end - tab - 1);
      const int n = ++count[{op, name}];
      calls.push_back({op, std::move(name), n});
      at = end + 1;
    }
    return calls;
  }

  void ExpectUntouchedInputs() {
    EXPECT_EQ(dir.Read("BBS/CONFIG.1"), configBytes);
    EXPECT_EQ(dir.Read("BBS/DOORS/SXDOOR.1"), doorBytes);
    EXPECT_EQ(dir.Read("BBS/BBS.ADD"), addFile);
    EXPECT_EQ(dir.Read("BBS/CONFCFG.1"), confFile);
  }

  testsupport::TempDir dir;
  std::string configBytes, doorBytes, addFile, confFile, oldText, merged;
};

TEST_F(MergeFaults, EachFileOperationFailingInTurn) {
  const std::vector<Call> calls = CallsOfACleanRun();
  ASSERT_NE(merged, oldText);
  // The run must have gone through every kind of operation the merge has.
  std::map<FileOp, int> kinds;
  for (const Call& c : calls) ++kinds[c.op];
  for (FileOp op : {FileOp::Open, FileOp::Create, FileOp::Read, FileOp::Write, FileOp::Close, FileOp::Rename,
                    FileOp::Search, FileOp::Lock}) {
    EXPECT_GT(kinds[op], 0) << OpName(op);
  }

  for (const Call& call : calls) {
    for (int error : FailuresOf(call.op)) {
      const std::string row = std::string(OpName(call.op)) + " " + call.name + " #" + std::to_string(call.occurrence) +
                              " fails with " + std::to_string(error);
      SCOPED_TRACE(row);
      Arrange();
      plan = Plan{};
      plan.fail = call;
      plan.error = error;
      const Outcome r = RunChild(false);
      ExpectUntouchedInputs();
      const bool hasTemp = std::filesystem::exists(dir / "UP" / "TACKON.TMP");
      const std::string temp = hasTemp ? dir.Read("UP/TACKON.TMP") : "";
      if (call.op == FileOp::Search) {
        // Not found counts as 0 bytes: a lost TACKON.TMP keeps the old
        // text; a lost text file lets the new one take its place.
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(r.out.find("Runtime error"), std::string::npos) << r.out;
        if (call.name == "TACKON.TMP") {
          EXPECT_EQ(dir.Read("UP/PACK.TXT"), oldText);
          EXPECT_EQ(temp, merged);
        } else {
          EXPECT_EQ(dir.Read("UP/PACK.TXT"), merged);
          EXPECT_FALSE(hasTemp);
        }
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
      if (call.op == FileOp::Rename) {
        EXPECT_EQ(temp, merged) << "the finished new text stays in TACKON.TMP";
      }
    }
  }
}

}  // namespace
