// Faults made from outside the real bulletin door, as a sysop's machine
// makes them, on a session that reaches its end: the caller's time is used
// up at the last pause, so the door closes the capture file and writes the
// door record back by itself. Every run either ends cleanly (exit 0, a new
// SXDOOR.7 renamed into place, the capture file whole) or ends with the DOS
// error and its report, SXDOOR.7 the old file (same bytes, same file), no
// half-built record beside it, and the capture file holding its old
// content and the start of what the door sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "session/records.h"
#include "tests/support/node_on_disk.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ProgramResult;
using testsupport::ProgramRun;

const std::string OldCapture = "an earlier call\r\n";

class BulletinFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(dir / "BBS");
    node = testsupport::NodeOnDisk(dir, "7");
    node.record.SetGraphics("ANS");
    node.record.SetLocalMode(true);
    node.record.SetCaptureOn(true);
    node.record.SetTimeLeft(0);
    node.record.bytes[1400] = 0x5A;
    doorBytes = node.RecordBytes();
    node.Write();
    dir.Write("BBS/CAP/SXCAP7.CAP", OldCapture);
    std::string bulletin;
    for (int i = 0; i < 12; ++i) bulletin += "@X0ENews item " + std::to_string(i) + " of the week@X07\r\n";
    dir.Write("BULLETIN.TXT", bulletin);
    doorInode = Inode("BBS/DOORS/SXDOOR.7");
  }

  ProgramRun Run() const { return node.Run("bulletin", {"7", "C:\\BULLETIN.TXT"}, dir.path()); }

  ino_t Inode(const std::string& name) const {
    struct stat st {};
    return stat((dir / name).c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::string Capture() const {
    return std::filesystem::exists(dir / "BBS/CAP/SXCAP7.CAP") ? dir.Read("BBS/CAP/SXCAP7.CAP") : "";
  }

  // A clean end, or the error with the old record in place; the capture
  // file as it must be either way. Gives the capture file's content.
  std::string ExpectCleanOrFailed(const ProgramResult& r, int code, const std::string& named) {
    if (r.exitCode == 0) {
      EXPECT_EQ(r.out.find("Runtime error"), std::string::npos) << r.out;
      EXPECT_NE(Inode("BBS/DOORS/SXDOOR.7"), doorInode) << "the record was not written back";
    } else {
      EXPECT_EQ(r.exitCode, code) << r.out;
      const std::size_t at = r.out.find("Runtime error " + std::to_string(code) + ": ");
      EXPECT_NE(at, std::string::npos) << r.out;
      if (!named.empty() && at != std::string::npos) {
        EXPECT_NE(r.out.find(named, at), std::string::npos) << r.out;
      }
      EXPECT_EQ(Inode("BBS/DOORS/SXDOOR.7"), doorInode) << "the old door record was replaced";
    }
    EXPECT_EQ(dir.Read("BBS/DOORS/SXDOOR.7"), doorBytes);
    EXPECT_FALSE(std::filesystem::exists(dir / "BBS/DOORS/SXDOOR$.7")) << "a half-built record was left";
    std::string got = Capture();
    if (!cleanCapture.empty() && !got.empty()) {
      EXPECT_TRUE(got.starts_with(OldCapture)) << got;
      EXPECT_TRUE(cleanCapture.starts_with(got)) << got;
    }
    return got;
  }

  void CleanRun() {
    const ProgramResult r = testsupport::RunProgram(Run());
    ASSERT_EQ(r.exitCode, 0) << r.out;
    cleanCapture = Capture();
    ASSERT_GT(cleanCapture.size(), OldCapture.size() + 300);
    ASSERT_LT(cleanCapture.size(), session::DoorRecordSize) << "the limits below take the capture file as the smaller";
    ASSERT_NE(Inode("BBS/DOORS/SXDOOR.7"), doorInode);
    SetUp();
  }

  testsupport::TempDir dir;
  testsupport::NodeOnDisk node{dir, "7"};
  std::string doorBytes, cleanCapture;
  ino_t doorInode = 0;
};

TEST_F(BulletinFaults, EveryFileSizeLimitEndsWith101OrEndsTheSessionWhole) {
  CleanRun();
  const auto capture = static_cast<long long>(cleanCapture.size());
  const auto record = static_cast<long long>(session::DoorRecordSize);
  for (long long limit : {0LL, 1LL, 17LL, 18LL, 100LL, capture - 1, capture, 1000LL, record - 1, record}) {
    SCOPED_TRACE(limit);
    SetUp();
    ProgramRun run = Run();
    run.fileSizeLimit = limit;
    const ProgramResult r = testsupport::RunProgram(run);
    // The capture file fills first; past it, the door record's own file.
    const std::string named = limit < capture ? "SXCAP7.CAP" : "SXDOOR.7";
    const std::string got = ExpectCleanOrFailed(r, 101, named);
    EXPECT_EQ(r.exitCode, limit < record ? 101 : 0) << r.out;
    if (limit < capture) {
      EXPECT_LE(static_cast<long long>(got.size()), std::max(limit, static_cast<long long>(OldCapture.size())));
    } else {
      EXPECT_EQ(got, cleanCapture) << "the capture file lost what reached it";
    }
  }
}

TEST_F(BulletinFaults, EveryDescriptorLimitEndsWith4OrEndsTheSessionWhole) {
  CleanRun();
  // The smallest limit under which the program starts at all: the usage
  // screen shows.
  int lowest = 3;
  for (; lowest < 16; ++lowest) {
    ProgramRun probe = Run();
    probe.args = {};
    probe.openFileLimit = lowest;
    if (testsupport::RunProgram(probe).exitCode == 0) break;
  }
  ASSERT_LT(lowest, 16);
  int failed = 0;
  int ended = 0;
  for (int limit = lowest; limit < lowest + 8; ++limit) {
    SCOPED_TRACE(limit);
    SetUp();
    ProgramRun run = Run();
    run.openFileLimit = limit;
    const ProgramResult r = testsupport::RunProgram(run);
    const std::string got = ExpectCleanOrFailed(r, 4, "");
    if (r.exitCode == 0) {
      EXPECT_EQ(got, cleanCapture);
    }
    (r.exitCode == 0 ? ended : failed) += 1;
  }
#ifndef __SANITIZE_ADDRESS__
  // Under AddressSanitizer the loader's own descriptors set the lowest
  // limit, and the door needs no more than that afterwards.
  EXPECT_GT(failed, 0) << "no limit was low enough to run out of handles";
#endif
  EXPECT_GT(ended, 0) << "no limit was high enough to end the session";
}

TEST_F(BulletinFaults, ReadOnlyAndMissingPlaces) {
  CleanRun();
  struct Case {
    const char* trace;
    std::function<void(const std::filesystem::path&)> arrange;
    int code;
    const char* named;
    bool captureWhole;   // the failure comes after the capture file is closed
    bool directoryMode;  // a read-only directory, which stops no one running as root
  } cases[] = {
      {"capture directory read-only, no capture file",
       [](const std::filesystem::path& d) {
         std::filesystem::remove(d / "BBS/CAP/SXCAP7.CAP");
         chmod((d / "BBS" / "CAP").c_str(), 0555);
       },
       5, "SXCAP7.CAP", false, true},
      {"capture file read-only",
       [](const std::filesystem::path& d) { chmod((d / "BBS" / "CAP" / "SXCAP7.CAP").c_str(), 0444); }, 5, "SXCAP7.CAP",
       false, false},
      {"capture directory missing",
       [](const std::filesystem::path& d) { std::filesystem::remove_all(d / "BBS" / "CAP"); }, 3, "SXCAP7.CAP", false,
       false},
      // The new record cannot be made beside the old: it is written in
      // place (the same file), as a DOS door writes it.
      // A tail past the record, which the written-back file no longer has,
      // shows the write-back.
      {"door directory read-only: the record is written in place",
       [this](const std::filesystem::path& d) {
         dir.Write("BBS/DOORS/SXDOOR.7", doorBytes + "older format's tail");
         chmod((d / "BBS" / "DOORS").c_str(), 0555);
       },
       0, "", true, true},
      // Refused already at start-up, which opens the record for reading and writing.
      {"door record read-only",
       [](const std::filesystem::path& d) { chmod((d / "BBS" / "DOORS" / "SXDOOR.7").c_str(), 0444); }, 5, "SXDOOR.7",
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    if (c.directoryMode && geteuid() == 0) continue;
    SetUp();
    c.arrange(dir.path());
    const ProgramResult r = testsupport::RunProgram(Run());
    chmod((dir / "BBS" / "CAP").c_str(), 0755);
    chmod((dir / "BBS" / "DOORS").c_str(), 0755);
    EXPECT_EQ(r.exitCode, c.code) << r.out;
    if (c.code == 0) {
      EXPECT_EQ(Inode("BBS/DOORS/SXDOOR.7"), doorInode) << "written in place means into the same file";
      EXPECT_EQ(dir.Read("BBS/DOORS/SXDOOR.7"), doorBytes) << "the record was not written back";
      EXPECT_FALSE(std::filesystem::exists(dir / "BBS/DOORS/SXDOOR$.7"));
      EXPECT_EQ(Capture(), cleanCapture);
      continue;
    }
    const std::string got = ExpectCleanOrFailed(r, c.code, c.named);
    if (c.captureWhole) {
      EXPECT_EQ(got, cleanCapture);
    } else {
      EXPECT_TRUE(got.empty() || got == OldCapture) << got;
    }
  }
}

}  // namespace
