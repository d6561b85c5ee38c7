// Every file operation of a door session that reaches its end, made to fail
// in turn: the capture file opened at start-up (appended to, or created),
// every write of door output into it, the sysop's Alt-Q closing and opening
// it again, and the end of the session closing it and writing the door
// record back (the record built in a file beside SXDOOR.<node>, flushed,
// closed and renamed over the old one). A clean session lists the
// operations; then one session per operation and error, in a child
// process, with that one operation failing. What the user must see: the
// exit code is the DOS error and the report, last on the local console,
// names it and the file; SXDOOR.<node> is the old record, whole, and no
// half-built record is left beside it; the capture file holds its old
// content and the start of what the session captured, all of it when the
// failure came after the capture file was done with. The one exception: a
// door directory that refuses the new record's file (access denied) gets
// the record written in place, and the session ends cleanly.
#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

#include "display/door_output.h"
#include "door/keys.h"
#include "session/session.h"
#include "tests/door/door_fixture.h"
#include "tests/support/file_faults.h"

namespace {

using doortest::Ext;
using platform::FileOp;
using testsupport::FaultRun;
using testsupport::FileCall;

// The child's local console, and a copy on descriptor 1 for the parent.
void ConsoleAndParent(std::string_view bytes) {
  (void)!write(1, bytes.data(), bytes.size());
  platform::ConsoleWrite(bytes);
}

struct Scenario {
  const char* name;
  bool captureOnAtStart;
  bool captureFileThere;
};

class DoorFaults : public doortest::DoorSession {
 protected:
  void Arrange(const Scenario& s) {
    record.SetCaptureOn(s.captureOnAtStart);
    dir.Write("BBS/DOORS/SXDOOR.7", std::string(record.bytes.begin(), record.bytes.end()));
    std::filesystem::remove(dir / "BBS/DOORS/SXDOOR$.7");
    std::filesystem::remove(dir / "BBS/CAP/SXCAP7.CAP");
    if (s.captureFileThere) dir.Write("BBS/CAP/SXCAP7.CAP", OldCapture);
  }

  // The session: door output around the sysop's Alt-Q twice, a minute and
  // a half of the caller's time, then Alt-X, which ends the program.
  FaultRun Session(const FileCall& fail = {}, int error = 0) {
    return testsupport::RunWithFileFault(
        [this] {
          doortest::exitExpected = true;
          platform::SetStdoutSink(ConsoleAndParent);
          Start();
          display::DoorWrite("@X0Eone\r\n");
          platform::PushKey(Ext(door::ScanAltQ));
          door::GetKey();
          display::DoorWrite("two\r\n");
          platform::PushKey(Ext(door::ScanAltQ));
          door::GetKey();
          display::DoorWrite("three\r\n");
          AdvanceSeconds(90);
          platform::PushKey(Ext(door::ScanAltX));
          door::GetKey();
        },
        fail, error);
  }

  std::string Capture() const {
    const auto path = dir / "BBS/CAP/SXCAP7.CAP";
    return std::filesystem::exists(path) ? dir.Read("BBS/CAP/SXCAP7.CAP") : "";
  }
  std::string OldRecord() const { return {record.bytes.begin(), record.bytes.end()}; }

  static constexpr const char* OldCapture = "an earlier call\r\n";
};

TEST_F(DoorFaults, EachFileOperationOfTheSessionFailingInTurn) {
  const Scenario scenarios[] = {
      {"capture on, file there: appended at start-up and again after Alt-Q", true, true},
      {"capture on, no file: created at start-up, appended to after Alt-Q", true, false},
      {"capture off, no file: Alt-Q creates it, Alt-Q closes it", false, false},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    Arrange(s);
    const FaultRun clean = Session();
    ASSERT_EQ(clean.exitCode, 0) << clean.out;
    const std::string captured = Capture();
    const std::string oldCapture = s.captureFileThere ? OldCapture : "";
    EXPECT_EQ(captured, oldCapture + (s.captureOnAtStart ? "\x1B[0m\x1B[1;33mone\r\nthree\r\n" : "two\r\n"));
    session::DoorRecord written;
    const std::string writtenBytes = dir.Read("BBS/DOORS/SXDOOR.7");
    ASSERT_EQ(writtenBytes.size(), session::DoorRecordSize);
    std::copy(writtenBytes.begin(), writtenBytes.end(), written.bytes.begin());
    EXPECT_EQ(written.TimeLeft(), 600 - 90) << "the clean write-back must differ from the old record";
    EXPECT_FALSE(std::filesystem::exists(dir / "BBS/DOORS/SXDOOR$.7"));

    // The session must have gone through every kind of operation it has.
    std::map<FileOp, int> kinds;
    std::size_t lastCaptureCall = 0;
    for (std::size_t i = 0; i < clean.calls.size(); ++i) {
      ++kinds[clean.calls[i].op];
      if (clean.calls[i].name.ends_with("SXCAP7.CAP")) lastCaptureCall = i;
    }
    for (FileOp op : {s.captureFileThere ? FileOp::Open : FileOp::Create, FileOp::Create, FileOp::Write, FileOp::Commit,
                      FileOp::Close, FileOp::Rename}) {
      EXPECT_GT(kinds[op], 0) << testsupport::FileOpName(op);
    }

    for (std::size_t i = 0; i < clean.calls.size(); ++i) {
      const FileCall& call = clean.calls[i];
      for (int error : testsupport::DosFailuresOf(call.op)) {
        SCOPED_TRACE(testsupport::DescribeFault(call, error));
        Arrange(s);
        const FaultRun r = Session(call, error);
        if (call.op == FileOp::Create && call.name.find("SXDOOR$.") != std::string::npos &&
            error == platform::DosAccessDenied) {
          EXPECT_EQ(r.exitCode, 0) << r.out;
          EXPECT_EQ(dir.Read("BBS/DOORS/SXDOOR.7"), writtenBytes) << "the record was not written in place";
          EXPECT_FALSE(std::filesystem::exists(dir / "BBS/DOORS/SXDOOR$.7"));
          EXPECT_EQ(Capture(), captured);
          continue;
        }
        EXPECT_EQ(r.exitCode, error) << r.out;
        // The write-back's own file is named after the record it replaces.
        std::string named = call.name;
        if (const std::size_t at = named.find("SXDOOR$."); at != std::string::npos) named.erase(at + 6, 1);
        EXPECT_TRUE(r.out.ends_with(platform::RunTimeErrorText(error, named))) << r.out;
        EXPECT_EQ(dir.Read("BBS/DOORS/SXDOOR.7"), OldRecord()) << "the old door record must stay whole";
        EXPECT_FALSE(std::filesystem::exists(dir / "BBS/DOORS/SXDOOR$.7")) << "a half-built record was left";
        const std::string got = Capture();
        EXPECT_TRUE(got.starts_with(oldCapture)) << got;
        EXPECT_TRUE(captured.starts_with(got)) << "the capture file holds what the session never sent: " << got;
        if (i > lastCaptureCall) {
          EXPECT_EQ(got, captured) << "the capture file lost what reached it";
        }
      }
    }
  }
}

}  // namespace
