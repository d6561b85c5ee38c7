// Faults in the real system calls of the built programs. A clean run under
// strace lists every file and descriptor call the program makes; then, one
// run per call, that call alone fails (strace's fault injection: the call
// is not made and returns the error) with
//   EIO      a disk that fails,
//   ENOSPC   a full disk,
//   EINTR    a signal that came in, on the calls whose host interface can
//            be interrupted (opens, reads, writes, closes, truncations,
//            locks and waits; a rename or a stat never returns it);
//   short    for reads, writes and copies: the call made by the kernel
//            with half the byte count asked (tests/support/short_calls.h),
//            as a host may move fewer bytes than asked.
// What every run must end with: each file the run promises to replace holds
// its old or its new content, the files it only reads are unchanged; a run
// that ends well has written everything as the clean run did; a run that
// does not ends with the DOS error the DOS layer reports (the exit code,
// and its "Runtime error" report) or, for the host tool, its exit code 1
// and a reason on standard error; and an interrupted call or a short count
// changes nothing: the run ends exactly as the clean one.
//
// make test takes a sample: every call, each with one of its faults in
// turn. make faults runs every call with every fault (the DISABLED_ test).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/drop_files.h"
#include "tests/support/node_on_disk.h"
#include "tests/support/power_cut.h"
#include "tests/support/program.h"
#include "tests/support/short_calls.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::DirectoryImage;
using testsupport::ProgramResult;
using testsupport::ProgramRun;

// A call of the run: its name and which of the calls of that name it is.
struct HostCall {
  std::string name;
  int occurrence = 0;
};

std::vector<HostCall> CallsOf(const std::string& trace) {
  std::vector<HostCall> calls;
  std::map<std::string, int> seen;
  testsupport::ForEachTracedLine(trace, [&](const std::string& line) {
    const std::size_t paren = line.find('(');
    if (paren == std::string::npos || line.compare(0, 3, "<..") == 0 || line.compare(0, 3, "+++") == 0 ||
        line.compare(0, 3, "---") == 0) {
      return;
    }
    const std::string name = line.substr(0, paren);
    // The exec that starts the program is strace's own, not the program's.
    if (name == "execve") return;
    calls.push_back({name, ++seen[name]});
  });
  return calls;
}

// The call strace failed, and the one after it, as its record shows them.
std::string InjectedCall(const std::string& trace) {
  const std::size_t at = trace.find("(INJECTED)");
  if (at == std::string::npos) return "(none)";
  const std::size_t start = trace.rfind('\n', at);
  std::size_t end = trace.find('\n', at + 1);
  end = end == std::string::npos ? end : trace.find('\n', end + 1);
  return trace.substr(start == std::string::npos ? 0 : start + 1, end == std::string::npos ? end : end - start);
}

std::string ReadIfThere(const fs::path& path) {
  try {
    return testsupport::ReadFile(path);
  } catch (const std::exception&) {
    return "(no record)";
  }
}

bool Interruptible(const std::string& call) {
  static const std::set<std::string> calls = {
      "open",     "openat",   "creat",    "read",       "readv",       "pread64",   "preadv",         "write",
      "writev",   "pwrite64", "pwritev",  "close",      "ftruncate",   "truncate",  "flock",          "poll",
      "ppoll",    "select",   "pselect6", "epoll_wait", "epoll_pwait", "accept",    "accept4",        "connect",
      "recvfrom", "sendto",   "recvmsg",  "sendmsg",    "wait4",       "nanosleep", "clock_nanosleep"};
  return calls.count(call) != 0;
}

bool Shortened(const std::string& call) {
  return call == "read" || call == "write" || call == "pread64" || call == "pwrite64" || call == "copy_file_range";
}

std::vector<std::string> FaultsOf(const HostCall& call) {
  std::vector<std::string> faults = {"EIO", "ENOSPC"};
  if (Interruptible(call.name)) faults.emplace_back("EINTR");
  if (Shortened(call.name) && testsupport::ShortCallsWork()) faults.emplace_back("short");
  return faults;
}

// One run of a program and what it promises.
struct Scenario {
  std::string name;
  std::function<void()> arrange;  // the files as they are before the run
  std::function<ProgramRun()> run;
  std::vector<std::string> replaced;  // files (under the root) the run writes, each old or new
  std::vector<std::string> readOnly;  // files it only reads
  bool dos = true;                    // a DOS program's errors; else a host tool's
  bool otherFileSystem = false;       // files in the fixture's directory on another file system too
};

class HostCallFaults : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime and the loader make file calls of their own
    // before the program starts, whose failure ends it there: the sweep is
    // the plain tree's.
    GTEST_SKIP() << "programs built with a sanitizer: its runtime's own calls come first";
#endif
    std::string why;
    ASSERT_TRUE(testsupport::TracingWorks(why)) << why;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!other.empty()) fs::remove_all(other, ignored);
  }
  void MakeOtherFileSystemDir() {
    std::string pattern = "/dev/shm/tackon-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "no directory on /dev/shm";
    other = fs::canonical(pattern);
    struct stat a {
    }, b{};
    ASSERT_TRUE(stat(other.c_str(), &a) == 0 && stat(dir.path().c_str(), &b) == 0);
    ASSERT_NE(a.st_dev, b.st_dev) << "/dev/shm is on the test directory's file system";
  }

  static ProgramRun Injected(const ProgramRun& run, const std::string& straceOutput,
                             const std::vector<std::string>& strace) {
    ProgramRun traced = run;
    traced.program = "/usr/bin/strace";
    traced.args = {"-f", "-qq", "-X", "raw", "-o", straceOutput};
    traced.args.insert(traced.args.end(), strace.begin(), strace.end());
    traced.args.emplace_back("--");
    traced.args.push_back(testsupport::ProgramPath(run.program).string());
    traced.args.insert(traced.args.end(), run.args.begin(), run.args.end());
    return traced;
  }

  std::string Read(const DirectoryImage& image, const std::string& name) const {
    const auto it = image.files.find(name.starts_with("/") ? name : Root() + "/" + name);
    return it == image.files.end() ? std::string("(none)") : it->second;
  }
  std::vector<fs::path> Roots(const Scenario& s) const {
    std::vector<fs::path> roots{dir.path()};
    if (s.otherFileSystem) roots.push_back(other);
    return roots;
  }
  std::string Root() const { return fs::canonical(dir.path()).string(); }

  // Every call of the scenario's clean run failed in turn; full fails
  // each with every fault, else each with one, in turn.
  void Sweep(const Scenario& s, bool full) {
    s.arrange();
    const DirectoryImage before = testsupport::TakeImage(Roots(s));
    ProgramRun clean = s.run();
    clean.stderrFile = traces / "stderr";
    const fs::path list = traces / "calls";
    const ProgramResult cleanResult =
        testsupport::RunProgram(Injected(clean, list.string(), {"-e", "trace=%file,%desc"}));
    ASSERT_EQ(cleanResult.exitCode, 0) << cleanResult.out;
    const DirectoryImage after = testsupport::TakeImage(Roots(s));
    const std::vector<HostCall> calls = CallsOf(testsupport::ReadFile(list));
    ASSERT_FALSE(calls.empty());
    for (const std::string& name : s.replaced) ASSERT_NE(Read(before, name), Read(after, name)) << name;

    std::map<std::string, std::map<std::string, int>> outcomes;  // fault -> outcome -> runs
    std::map<std::string, int> failedCalls;
    int broken = 0;
    int unshortened = 0;  // calls of one byte, which cannot be shorter
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const HostCall& call = calls[i];
      std::vector<std::string> faults = FaultsOf(call);
      if (!full) faults = {faults[i % faults.size()]};
      for (const std::string& fault : faults) {
        const std::string what = call.name + " #" + std::to_string(call.occurrence) + " fails with " + fault;
        s.arrange();
        ProgramRun run = s.run();
        run.stderrFile = traces / "stderr";
        bool shortened = false;
        fs::remove(traces / "fault");
        const ProgramResult r =
            fault == "short"
                ? testsupport::RunWithShortCall(run, call.name, call.occurrence, shortened)
                : testsupport::RunProgram(Injected(
                      run, (traces / "fault").string(),
                      {"-e", "trace=" + call.name, "-e",
                       "inject=" + call.name + ":error=" + fault + ":when=" + std::to_string(call.occurrence)}));
        const DirectoryImage got = testsupport::TakeImage(Roots(s));
        const std::string stderrText = ReadIfThere(traces / "stderr");
        ++failedCalls[fault];
        std::string outcome;
        std::string why;
        for (const std::string& name : s.replaced) {
          const std::string now = Read(got, name);
          if (now != Read(before, name) && now != Read(after, name)) why += name + " is neither old nor new; ";
        }
        for (const std::string& name : s.readOnly) {
          if (Read(got, name) != Read(before, name)) why += name + " was changed; ";
        }
        if (r.exitCode == 0) {
          outcome = "ended well";
          for (const std::string& name : s.replaced) {
            if (Read(got, name) != Read(after, name)) why += "ended well without " + name + " new; ";
          }
        } else if (r.exitCode < 0) {
          why += "ended by signal " + std::to_string(r.signal) + "; ";
        } else if (s.dos) {
          outcome = "DOS error " + std::to_string(r.exitCode);
          if (r.out.find("Runtime error " + std::to_string(r.exitCode) + ":") == std::string::npos) {
            why += "exit " + std::to_string(r.exitCode) + " without its report; ";
          }
        } else {
          outcome = "refused, exit " + std::to_string(r.exitCode);
          if (r.exitCode != 1 || stderrText.empty())
            why += "exit " + std::to_string(r.exitCode) + " without a reason; ";
        }
        if ((fault == "EINTR" || fault == "short") &&
            (r.exitCode != cleanResult.exitCode || got.files != after.files)) {
          why += fault == "EINTR" ? "an interrupted call changed the result; " : "a short count changed the result; ";
        }
        if (fault == "short" && !shortened) ++unshortened;
        if (!why.empty()) {
          ++broken;
          ADD_FAILURE() << s.name << ": " << what << ": " << why << "exit " << r.exitCode << "\n"
                        << r.out.substr(0, 600) << stderrText.substr(0, 400) << "the failed call and the next: "
                        << (fault == "short" ? std::string("(a short count)")
                                             : InjectedCall(ReadIfThere(traces / "fault")));
          outcome += " (broken)";
        }
        ++outcomes[fault][outcome];
      }
    }
    std::cout << "[ host faults ] " << s.name << ": " << calls.size() << " file and descriptor calls";
    if (unshortened > 0) std::cout << " (" << unshortened << " of the short counts asked for one byte and ran whole)";
    std::cout << "\n";
    for (const auto& [fault, byOutcome] : outcomes) {
      std::cout << "[ host faults ]   " << fault << ": " << failedCalls[fault] << " calls failed:";
      for (const auto& [outcome, n] : byOutcome) std::cout << " " << outcome << " " << n << ";";
      std::cout << "\n";
    }
    EXPECT_EQ(broken, 0);
  }

  Scenario Merge() {
    Scenario s;
    s.name = "tackon merge";
    s.arrange = [this] {
      std::string text;
      for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of the upload's text\r\n";
      node.Write();
      node.WriteAddFile("By @UPLOADER    @ on node @NODE@\r\n");
      node.WriteText(text);
      fs::remove(dir / "UP" / "TACKON.TMP");
    };
    s.run = [this] {
      ProgramRun run = node.Run("tackon", {"1", "PACK.TXT", "C:\\BBS\\BBS.ADD"});
      testsupport::SetVariable(run.env, "TACKON_CONSOLE", "off");
      return run;
    };
    s.replaced = {node.TextName()};
    s.readOnly = {node.ConfigName(), node.DoorName(), node.AddFileName()};
    return s;
  }

  // The text on another file system than the run's directory: the new
  // text is copied beside it (an unnamed file, named once whole) and
  // renamed over it.
  Scenario MergeAcross() {
    Scenario s = Merge();
    s.name = "tackon merge across file systems";
    s.otherFileSystem = true;
    const std::string text = (other / "PACK.TXT").string();
    auto arrange = s.arrange;
    s.arrange = [this, arrange, text] {
      arrange();
      for (const auto& entry : fs::directory_iterator(other)) fs::remove(entry.path());
      std::string old;
      for (int i = 0; i < 200; ++i) old += "line " + std::to_string(i) + " of a text elsewhere\r\n";
      testsupport::WriteFile(text, old);
    };
    s.run = [this] {
      ProgramRun run = node.Run("tackon", {"1", "D:\\PACK.TXT", "C:\\BBS\\BBS.ADD"});
      testsupport::SetVariable(run.env, "TACKON_CONSOLE", "off");
      testsupport::SetVariable(run.env, "TACKON_DRIVE_D", other.string());
      return run;
    };
    s.replaced = {text};
    return s;
  }

  Scenario Bulletin() {
    Scenario s;
    s.name = "bulletin record rewrite";
    s.arrange = [this] {
      door.record.SetLocalMode(true);
      door.record.SetTimeLeft(0);
      door.Write();
      // An older format's tail, which the new record goes without.
      door.WriteDoorFile(door.RecordBytes() + "an older format's tail");
      fs::remove(dir / "BBS/DOORS/SXDOOR$.7");
      dir.Write("BULLETIN.TXT", "@X0ENews of the week@X07\r\n");
    };
    s.run = [this] {
      ProgramRun run = door.Run("bulletin", {"7", "C:\\BULLETIN.TXT"}, dir.path());
      testsupport::SetVariable(run.env, "TACKON_CONSOLE", "off");
      return run;
    };
    s.replaced = {door.DoorName()};
    s.readOnly = {door.ConfigName(), "BULLETIN.TXT"};
    return s;
  }

  ProgramRun Nodefile(const std::string& command) const {
    ProgramRun run;
    run.program = "nodefile";
    run.args = {command, "DORINFO1.DEF", "../node"};
    run.cwd = dir / "board";
    return run;
  }
  // The node of a previous caller.
  void PreviousCaller() {
    fs::remove_all(dir / "node");
    fs::create_directories(dir / "board");
    fs::create_directories(dir / "node");
    dir.Write("board/DORINFO1.DEF", testsupport::DorInfoText("JOHN", "30", "COM2"));
    ASSERT_EQ(testsupport::RunProgram(Nodefile("import")).exitCode, 0);
  }

  Scenario Import() {
    Scenario s;
    s.name = "nodefile import";
    s.dos = false;
    s.arrange = [this] {
      PreviousCaller();
      dir.Write("board/DORINFO1.DEF", testsupport::DorInfoText("JANE", "45", "COM1"));
    };
    s.run = [this] { return Nodefile("import"); };
    s.replaced = {"node/CONFIG.1", "node/SXDOOR.1"};
    s.readOnly = {"board/DORINFO1.DEF"};
    return s;
  }

  Scenario Export() {
    Scenario s;
    s.name = "nodefile export";
    s.dos = false;
    s.arrange = [this] {
      PreviousCaller();
      dir.Write("board/DORINFO1.DEF", testsupport::DorInfoText("JOHN", "99", "COM2"));
    };
    s.run = [this] { return Nodefile("export"); };
    s.replaced = {"board/DORINFO1.DEF"};
    s.readOnly = {"node/CONFIG.1", "node/SXDOOR.1"};
    return s;
  }

  testsupport::TempDir dir;
  testsupport::TempDir traceDir;
  fs::path other;  // a directory on /dev/shm, for a text on another file system
  fs::path traces = traceDir.path();
  testsupport::NodeOnDisk node{dir};
  testsupport::NodeOnDisk door{dir, "7"};
};

TEST_F(HostCallFaults, EveryCallOfAMergeFailingEndsWithTheOldOrTheNewText) { Sweep(Merge(), false); }
TEST_F(HostCallFaults, EveryCallOfAMergeAcrossFileSystemsFailingEndsWithTheOldOrTheNewText) {
  ASSERT_NO_FATAL_FAILURE(MakeOtherFileSystemDir());
  Sweep(MergeAcross(), false);
}
TEST_F(HostCallFaults, EveryCallOfTheRecordRewriteFailingEndsWithTheOldOrTheNewRecord) { Sweep(Bulletin(), false); }
TEST_F(HostCallFaults, EveryCallOfAnImportFailingEndsWithEachNodeFileOldOrNew) { Sweep(Import(), false); }
TEST_F(HostCallFaults, EveryCallOfAnExportFailingEndsWithTheOldOrTheNewDropFile) { Sweep(Export(), false); }

// make faults: every call with every fault.
TEST_F(HostCallFaults, DISABLED_EveryCallWithEveryFault) {
  ASSERT_NO_FATAL_FAILURE(MakeOtherFileSystemDir());
  for (const Scenario& s : {Merge(), MergeAcross(), Bulletin(), Import(), Export()}) {
    SCOPED_TRACE(s.name);
    Sweep(s, true);
  }
}

}  // namespace
