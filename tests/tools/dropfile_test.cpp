// Drop files read into node files and written back: each format and its
// variants, every malformed or short case with the line it names, the node
// files against the sample node, the settings a shell evaluates, and the
// time left put back with every other byte kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

#include "platform/dos/host_files.h"
#include "tests/support/temp_dir.h"
#include "tools/dropfile.h"
#include "tools/nodefile.h"

namespace {

using tools::CallerLink;
using tools::DropFile;
using tools::DropFileError;
using tools::DropFormat;

std::string Lines(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  // The end follows the last line too: Lines({"a", "b"}) is "a\r\nb\r\n", and an empty vector
  // gives an empty string. A case that needs a last line without its end cuts the two bytes off
  // the result.
  std::string out;
  for (const std::string& line : lines) out += line + end;
  return out;
}

// A caller as each board describes her, with every field the door reads.
std::vector<std::string> Door32() {
  // Comm type 2 (a socket) on handle 7, level 50, 45 minutes, emulation 1, node 3. A field is
  // known by its position alone, so the tests change it by line number: With(Door32(), 11, "0")
  // makes the node number 0. The 45 minutes are the 2700 seconds the tests expect.
  return {"2", "7", "38400", "Some Board 2.1", "12", "Jane Caller", "janec", "50", "45", "1", "3"};
}
std::vector<std::string> DoorSysOld() {
  return {
      "COM1:", "38400", "8",        "1",  "38400", "Y",        "Y",    "Y",  "Y",   "Jane Caller", "Lisbon, Portugal",
      "",      "",      "SECRET",   "50", "17",    "12/01/95", "2700", "45", "GR",  "25",          "N",
      "1,2,3", "2",     "12/31/99", "4",  "Z",     "5",        "9",    "0",  "9999"};
}
std::vector<std::string> DoorSysNew() {
  std::vector<std::string> lines = DoorSysOld();
  for (int i = 32; i <= 52; ++i) lines.push_back(i == 36 ? "janec" : "x" + std::to_string(i));
  return lines;
}
std::vector<std::string> DorInfo() {
  return {"SOME BOARD", "SAM", "SYSOP", "COM1", "38400 BAUD,N,8,1", "0", "JANE", "CALLER", "LISBON, PORTUGAL",
          "1",          "50",  "45",    "-1"};
}
// Takes the lines by value, so calls nest without touching the original: With(With(Door32(), 1,
// "1"), 2, "4") is a serial caller on handle 4. line counts from 1, as the error messages do, and
// must not be 0; one past the end fills the gap with empty lines.
std::vector<std::string> With(std::vector<std::string> lines, std::size_t line, const std::string& text) {
  if (lines.size() < line) lines.resize(line);
  lines[line - 1] = text;
  return lines;
}
std::vector<std::string> Cut(std::vector<std::string> lines, std::size_t keep) {
  // keep has to be no more than the size, since resize would otherwise add empty lines.
  // Cut(Door32(), 10) drops only the eleventh line, the node number, which makes a file one line
  // short.
  lines.resize(keep);
  return lines;
}

TEST(DropFileRead, EveryFormatGivesItsFields) {
  // One file and all that must be read from it. name is handed to the reader beside the bytes,
  // because it can decide the format and, for DORINFO, the node. An optional field is nullopt
  // where the format has no such line or, as with the conference, where the line is empty; that is
  // kept apart from a value of 0.
  struct Case {
    const char* name;
    std::string bytes;
    DropFormat format;
    int lineCount;
    int node;
    CallerLink link;
    int handle;
    int comPort;
    int32_t baud;
    std::string user;
    std::optional<std::string> location;
    std::optional<int16_t> conference;
    std::optional<uint8_t> level;
    std::optional<int32_t> uploads;
    std::optional<int32_t> downloads;
    int32_t timeLeft;
    bool ansi;
  };
  using std::nullopt;
  // The fifth case holds the fields that are read leniently: an empty speed becomes 0, level 1000
  // becomes 255, the most a uint8_t holds, and emulation 4 still counts as ANSI. Among the
  // DOOR.SYS cases COM0: makes the caller local with port 0, 7E is not ANSI but RIP is, and an
  // empty conference line gives no conference. DORINFO.DEF, with no number in its name, is node 1.
  const Case cases[] = {
      {"DOOR32.SYS", Lines(Door32()), DropFormat::Door32, 11, 3, CallerLink::Socket, 7, 0, 38400, "Jane Caller",
       nullopt, nullopt, 50, nullopt, nullopt, 2700, true},
      {"door32.sys", Lines(With(With(Door32(), 1, "1"), 2, "4"), "\n"), DropFormat::Door32, 11, 3, CallerLink::Serial,
       4, 0, 38400, "Jane Caller", nullopt, nullopt, 50, nullopt, nullopt, 2700, true},
      // As a board that hands no descriptor over writes it, whatever the
      // caller: telnet, handle -1, its fixed speed and time.
      {"door32.sys", Lines({"2", "-1", "115200", "Some Board 0.2", "1", "Jane Caller", "janec", "10", "546", "1", "2"}),
       DropFormat::Door32, 11, 2, CallerLink::Socket, -1, 0, 115200, "Jane Caller", nullopt, nullopt, 10, nullopt,
       nullopt, 546 * 60, true},
      // Local: the handle is not read; no real name, so the alias.
      {"Door32.Sys", Lines(With(With(With(With(Door32(), 1, "0"), 2, ""), 6, ""), 10, "0")), DropFormat::Door32, 11, 3,
       CallerLink::Local, -1, 0, 38400, "janec", nullopt, nullopt, 50, nullopt, nullopt, 2700, false},
      {"DOOR32.SYS", Lines(With(With(With(Door32(), 3, ""), 8, "1000"), 10, "4")), DropFormat::Door32, 11, 3,
       CallerLink::Socket, 7, 0, 0, "Jane Caller", nullopt, nullopt, 255, nullopt, nullopt, 2700, true},
      {"DOOR.SYS", Lines(DoorSysOld()), DropFormat::DoorSys, 31, 1, CallerLink::Serial, -1, 1, 38400, "Jane Caller",
       "Lisbon, Portugal", 2, 50, 5, 9, 2700, true},
      // Seconds rule over minutes; without them, the minutes count.
      {"door.sys", Lines(With(DoorSysOld(), 18, "2710"), "\n"), DropFormat::DoorSys, 31, 1, CallerLink::Serial, -1, 1,
       38400, "Jane Caller", "Lisbon, Portugal", 2, 50, 5, 9, 2710, true},
      {"DOOR.SYS", Lines(With(DoorSysOld(), 18, "")), DropFormat::DoorSys, 31, 1, CallerLink::Serial, -1, 1, 38400,
       "Jane Caller", "Lisbon, Portugal", 2, 50, 5, 9, 2700, true},
      {"DOOR.SYS", Lines(With(With(With(With(DoorSysOld(), 1, "COM0:"), 2, "0"), 20, "NG"), 4, "12")),
       DropFormat::DoorSys, 31, 12, CallerLink::Local, -1, 0, 0, "Jane Caller", "Lisbon, Portugal", 2, 50, 5, 9, 2700,
       false},
      {"DOOR.SYS", Lines(With(With(DoorSysOld(), 20, "7E"), 1, "com2")), DropFormat::DoorSys, 31, 1, CallerLink::Serial,
       -1, 2, 38400, "Jane Caller", "Lisbon, Portugal", 2, 50, 5, 9, 2700, false},
      {"DOOR.SYS", Lines(With(With(DoorSysOld(), 20, "RIP"), 24, "")), DropFormat::DoorSys, 31, 1, CallerLink::Serial,
       -1, 1, 38400, "Jane Caller", "Lisbon, Portugal", nullopt, 50, 5, 9, 2700, true},
      // Blank lines a board leaves at the end do not make it the new form,
      // and whatever follows a Ctrl-Z is not read.
      {"DOOR.SYS", Lines(DoorSysOld()) + "\r\n\r\n", DropFormat::DoorSys, 31, 1, CallerLink::Serial, -1, 1, 38400,
       "Jane Caller", "Lisbon, Portugal", 2, 50, 5, 9, 2700, true},
      {"DOOR.SYS", Lines(DoorSysOld()) + "\x1A" + "COM2:\r\n", DropFormat::DoorSys, 31, 1, CallerLink::Serial, -1, 1,
       38400, "Jane Caller", "Lisbon, Portugal", 2, 50, 5, 9, 2700, true},
      {"DOOR.SYS", Lines(DoorSysNew()), DropFormat::DoorSys, 52, 1, CallerLink::Serial, -1, 1, 38400, "Jane Caller",
       "Lisbon, Portugal", 2, 50, 5, 9, 2700, true},
      // The new form's alias stands in for a missing real name; the old
      // form has none.
      {"DOOR.SYS", Lines(With(DoorSysNew(), 10, "")), DropFormat::DoorSys, 52, 1, CallerLink::Serial, -1, 1, 38400,
       "janec", "Lisbon, Portugal", 2, 50, 5, 9, 2700, true},
      {"DOOR.SYS", Lines(With(DoorSysOld(), 10, "")), DropFormat::DoorSys, 31, 1, CallerLink::Serial, -1, 1, 38400, "",
       "Lisbon, Portugal", 2, 50, 5, 9, 2700, true},
      {"DORINFO1.DEF", Lines(DorInfo()), DropFormat::DorInfo, 13, 1, CallerLink::Serial, -1, 1, 38400, "JANE CALLER",
       "LISBON, PORTUGAL", nullopt, 50, nullopt, nullopt, 2700, true},
      {"dorinfo12.def", Lines(With(With(With(DorInfo(), 4, "COM0"), 5, "0 BAUD,N,8,1"), 10, "0"), "\n"),
       DropFormat::DorInfo, 13, 12, CallerLink::Local, -1, 0, 0, "JANE CALLER", "LISBON, PORTUGAL", nullopt, 50,
       nullopt, nullopt, 2700, false},
      {"DORINFO.DEF", Lines(With(With(DorInfo(), 8, ""), 10, "2")), DropFormat::DorInfo, 13, 1, CallerLink::Serial, -1,
       1, 38400, "JANE", "LISBON, PORTUGAL", nullopt, 50, nullopt, nullopt, 2700, true},
      // Names that tell nothing: the content does.
      {"drop.txt", Lines(DoorSysOld()), DropFormat::DoorSys, 31, 1, CallerLink::Serial, -1, 1, 38400, "Jane Caller",
       "Lisbon, Portugal", 2, 50, 5, 9, 2700, true},
      {"node1.def", Lines(DorInfo()), DropFormat::DorInfo, 13, 1, CallerLink::Serial, -1, 1, 38400, "JANE CALLER",
       "LISBON, PORTUGAL", nullopt, 50, nullopt, nullopt, 2700, true},
      {"caller", Lines(Door32()), DropFormat::Door32, 11, 3, CallerLink::Socket, 7, 0, 38400, "Jane Caller", nullopt,
       nullopt, 50, nullopt, nullopt, 2700, true},
  };
  for (const Case& c : cases) {
    // Many cases share a name, so the start of the content is added to tell them apart in a
    // failure.
    SCOPED_TRACE(std::string(c.name) + " / " + c.bytes.substr(0, 40));
    // Both are new for each case, so a field the reader leaves alone shows its default and not the
    // previous caller's value.
    DropFile d;
    DropFileError error;
    // After a failed read the fields mean nothing, so this leaves the whole test and the later
    // cases do not run. A wrong field below is only noted, and the loop goes on.
    ASSERT_TRUE(tools::ReadDropFile(c.name, c.bytes, d, error)) << "line " << error.line << ": " << error.problem;
    EXPECT_EQ(d.format, c.format);
    EXPECT_EQ(d.lineCount, c.lineCount);
    EXPECT_EQ(d.node, c.node);
    EXPECT_EQ(d.link, c.link);
    // -1 stands for no handle: the file gave none, the caller is local, or the format has no line
    // for it. In the same way comPort is 0 for a DOOR32.SYS, which names no port, and for COM0.
    EXPECT_EQ(d.handle, c.handle);
    EXPECT_EQ(d.comPort, c.comPort);
    EXPECT_EQ(d.baud, c.baud);
    EXPECT_EQ(d.userName, c.user);
    EXPECT_EQ(d.location, c.location);
    EXPECT_EQ(d.conference, c.conference);
    EXPECT_EQ(d.securityLevel, c.level);
    EXPECT_EQ(d.uploads, c.uploads);
    EXPECT_EQ(d.downloads, c.downloads);
    EXPECT_EQ(d.timeLeft, c.timeLeft);
    EXPECT_EQ(d.ansi, c.ansi);
  }
}

TEST(DropFileRead, MalformedOrShortFilesNameTheLine) {
  struct Case {
    const char* name;
    std::string bytes;
    // Counted from 1. For a file that is too short it is the first line that is not there, so ten
    // lines of a DOOR32.SYS give 11. 0 means that no line is to blame: the name has no usable node
    // number, or the format could not be told.
    int line;
    std::string problem;  // a part of the message
  };
  const Case cases[] = {
      {"DOOR32.SYS", "", 1, "missing"},
      {"DOOR32.SYS", Lines(Cut(Door32(), 10)), 11, "a DOOR32.SYS has 11"},
      // A Ctrl-Z ends the file wherever it stands.
      {"DOOR32.SYS", Lines(Cut(Door32(), 5)) + "\x1A" + Lines({"a", "b", "c", "d", "e", "f"}), 6, "missing"},
      {"DOOR32.SYS", Lines(With(Door32(), 1, "3")), 1, "comm type 3 is outside 0 to 2"},
      {"DOOR32.SYS", Lines(With(Door32(), 1, "telnet")), 1, "comm type is not a number"},
      {"DOOR32.SYS", Lines(With(Door32(), 2, "")), 2, "comm handle is empty"},
      {"DOOR32.SYS", Lines(With(Door32(), 2, "2147483648")), 2, "outside"},
      {"DOOR32.SYS", Lines(With(Door32(), 2, "-2147483649")), 2, "outside"},
      {"DOOR32.SYS", Lines(With(Door32(), 3, "fast")), 3, "baud rate is not a number"},
      {"DOOR32.SYS", Lines(With(Door32(), 8, "high")), 8, "security level"},
      {"DOOR32.SYS", Lines(With(Door32(), 9, "45m")), 9, "time left is not a number"},
      {"DOOR32.SYS", Lines(With(Door32(), 9, "")), 9, "time left is empty"},
      {"DOOR32.SYS", Lines(With(Door32(), 9, "99999999")), 9, "outside"},
      {"DOOR32.SYS", Lines(With(Door32(), 10, "ANSI")), 10, "emulation"},
      {"DOOR32.SYS", Lines(With(Door32(), 11, "0")), 11, "node number 0 is outside 1 to 255"},
      {"DOOR32.SYS", Lines(With(Door32(), 11, "256")), 11, "outside 1 to 255"},
      {"DOOR32.SYS", Lines(With(Door32(), 11, "")), 11, "node number is empty"},
      {"DOOR32.SYS", Lines(With(Door32(), 11, "99999999999999999999")), 11, "outside"},
      {"DOOR.SYS", Lines(Cut(DoorSysOld(), 30)), 31, "a DOOR.SYS of the old form has 31"},
      {"DOOR.SYS", Lines(Cut(DoorSysNew(), 40)), 41, "a DOOR.SYS of the new form has 52"},
      {"DOOR.SYS", Lines(With(DoorSysOld(), 1, "COM9:")), 1, "outside COM0: to COM8:"},
      {"DOOR.SYS", Lines(With(DoorSysOld(), 1, "LPT1:")), 1, "not a port"},
      {"DOOR.SYS", Lines(With(DoorSysOld(), 2, "38400,N,8,1")), 2, "connection speed"},
      {"DOOR.SYS", Lines(With(DoorSysOld(), 4, "one")), 4, "node number"},
      {"DOOR.SYS", Lines(With(With(DoorSysOld(), 18, ""), 19, "")), 18, "no time left"},
      {"DOOR.SYS", Lines(With(DoorSysOld(), 18, "2700s")), 18, "seconds remaining"},
      {"DOOR.SYS", Lines(With(DoorSysOld(), 19, "lots")), 19, "minutes remaining"},
      {"DOOR.SYS", Lines(With(DoorSysOld(), 20, "ANSI")), 20, "graphics is not GR, NG, 7E or RIP"},
      {"DOOR.SYS", Lines(With(DoorSysOld(), 24, "40000")), 24, "conference"},
      {"DOOR.SYS", Lines(With(DoorSysOld(), 28, "-5")), 28, "total uploads"},
      {"DORINFO1.DEF", Lines(Cut(DorInfo(), 12)), 13, "a DORINFO<n>.DEF has 13"},
      {"DORINFO1.DEF", Lines(With(DorInfo(), 4, "COMX")), 4, "not a port"},
      {"DORINFO1.DEF", Lines(With(DorInfo(), 4, "COM12")), 4, "outside COM0 to COM8"},
      {"DORINFO1.DEF", Lines(With(DorInfo(), 5, "BAUD,N,8,1")), 5, "speed"},
      {"DORINFO1.DEF", Lines(With(DorInfo(), 10, "yes")), 10, "graphics"},
      {"DORINFO1.DEF", Lines(With(DorInfo(), 12, "")), 12, "minutes remaining is empty"},
      {"DORINFO0.DEF", Lines(DorInfo()), 0, "no node number 1 to 255 in the name DORINFO0.DEF"},
      {"DORINFOA.DEF", Lines(DorInfo()), 0, "no node number"},
      {"DORINFO256.DEF", Lines(DorInfo()), 0, "no node number"},
      {"notes.txt", "hello\r\nworld\r\n", 0, "neither the name nor the content"},
      {"notes.txt", Lines(Cut(Door32(), 10)), 0, "neither the name nor the content"},
      // A board that let a line end into the name shifts every line after
      // it: the caller's own words would become the level and time left.
      {"DOOR32.SYS", Lines(Door32()) + "99\r\n", 12, "past the last line of a DOOR32.SYS (line 11): \"99\""},
      {"DOOR32.SYS", Lines(Door32()) + "\r\n \r\nlevel 255\r\n\r\n", 14, "past the last line of a DOOR32.SYS"},
      {"DOOR.SYS", Lines(DoorSysNew()) + "x53\r\n", 53, "past the last line of a DOOR.SYS (line 52): \"x53\""},
      // The line quoted is shown, not copied: control bytes escaped, at
      // most its first 40 characters.
      {"DOOR32.SYS", Lines(With(Door32(), 9, "\x1B]0;owned\x07")), 9,
       "time left is not a number: \"\\x1B]0;owned\\x07\""},
      {"DOOR32.SYS", Lines(With(Door32(), 9, std::string(5000, 'z'))), 9,
       "time left is not a number: \"" + std::string(40, 'z') + "\"..."},
      {"DOOR32.SYS", Lines(With(Door32(), 11, std::string(300, '9'))), 11,
       "node number " + std::string(40, '9') + "... is outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " expecting line " + std::to_string(c.line) + ": " + c.problem);
    DropFile d;
    DropFileError error;
    EXPECT_FALSE(tools::ReadDropFile(c.name, c.bytes, d, error));
    EXPECT_EQ(error.line, c.line) << error.problem;
    // Only a part is looked for, so the wording around it may change. What must hold for every
    // message is checked below: one line, no escape character, a bounded length.
    EXPECT_NE(error.problem.find(c.problem), std::string::npos) << error.problem;
    EXPECT_EQ(error.problem.find('\n'), std::string::npos) << "one line";
    EXPECT_EQ(error.problem.find('\x1B'), std::string::npos) << "no control byte";
    // The inputs include a field of 5000 characters. Quoted whole it would go far beyond this; cut
    // to 40 characters and three dots, it stays well below.
    EXPECT_LT(error.problem.size(), 160u) << error.problem;
  }
}

// Blank lines a board leaves at the end are no further line.
TEST(DropFileRead, BlankLinesAfterTheLastFieldAreTaken) {
  // Blank covers spaces and tabs, not just empty lines: after its 11 fields the first file has an
  // empty line, one of two spaces and one with a tab. Text in the same place is refused, as the
  // cases with "99" and "x53" above show.
  for (const auto& [name, bytes] : {std::pair{"DOOR32.SYS", Lines(Door32()) + "\r\n  \r\n\t\r\n"},
                                    std::pair{"DOOR.SYS", Lines(DoorSysNew()) + "\r\n\r\n"}}) {
    SCOPED_TRACE(name);
    DropFile d;
    DropFileError error;
    EXPECT_TRUE(tools::ReadDropFile(name, bytes, d, error)) << error.problem;
  }
}

// Reads the files under examples/dropfiles in the source tree, so an edit to a sample that changes
// its caller, its length or its time left fails here. The name differs in case only because the
// DORINFO sample is in capitals.
TEST(DropFileRead, ShippedSamplesAreOneLocalCallerInEachFormat) {
  const struct {
    const char* name;
    DropFormat format;
    int lineCount;
    const char* user;
  } cases[] = {
      {"DOOR32.SYS", DropFormat::Door32, 11, "Jane Caller"},
      {"DOOR.SYS", DropFormat::DoorSys, 52, "Jane Caller"},
      {"DORINFO1.DEF", DropFormat::DorInfo, 13, "JANE CALLER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes =
        testsupport::ReadFile(std::filesystem::path(TACKON_SOURCE_DIR) / "examples" / "dropfiles" / c.name);
    DropFile d;
    DropFileError error;
    ASSERT_TRUE(tools::ReadDropFile(c.name, bytes, d, error)) << "line " << error.line << ": " << error.problem;
    EXPECT_EQ(d.format, c.format);
    EXPECT_EQ(d.lineCount, c.lineCount);
    EXPECT_EQ(d.node, 1);
    EXPECT_EQ(d.link, CallerLink::Local);
    EXPECT_EQ(d.userName, c.user);
    EXPECT_EQ(d.timeLeft, 2700);
  }
}

// ---- the node files ------------------------------------------------------------

std::string SampleFile(const std::string& name) {
  return testsupport::ReadFile(std::filesystem::path(TACKON_SOURCE_DIR) / "examples" / "node" / name);
}

// Turns a record's bytes into the text listing, so that two records are compared field by field in
// words and a failure can be read. kind must be the one that belongs to Record, since the bytes
// alone do not say what they are.
template <typename Record>
std::string Listing(const Record& r, tools::NodeFileKind kind) {
  return tools::ShowRecord(r.bytes, kind);
}

TEST(DropFileNode, ConfigIsTheSampleNodesWithTheNodeDirectoryOnItsDrive) {
  session::NodeConfig sample;
  std::string error;
  // The listing shipped as text is turned back into the record's bytes, which the expected records
  // below are copied from. Without it there is nothing to compare with, hence the ASSERT.
  ASSERT_TRUE(tools::ApplyListing(SampleFile("CONFIG.1.txt"), sample.bytes, tools::NodeFileKind::NodeConfig, error))
      << error;
  const struct {
    const char* trace;
    std::vector<std::string> lines;
    const char* name;
    uint8_t comPort;
  } cases[] = {
      {"socket, no port of its own: the sample's", Door32(), "DOOR32.SYS", 1},
      {"DOOR.SYS on COM2:", With(DoorSysOld(), 1, "COM2:"), "DOOR.SYS", 2},
      {"DORINFO on COM3", With(DorInfo(), 4, "COM3"), "DORINFO1.DEF", 3},
      {"local DOOR.SYS", With(DoorSysOld(), 1, "COM0:"), "DOOR.SYS", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    DropFile d;
    DropFileError problem;
    ASSERT_TRUE(tools::ReadDropFile(c.name, Lines(c.lines), d, problem)) << problem.problem;
    session::NodeConfig built;
    // 'N' is the drive letter the node directory is reached by. The conference directory is
    // written with a backslash after the colon and the other two without, and the checks hold each
    // to its own form.
    tools::BuildNodeConfig(d, 'N', built);
    EXPECT_EQ(built.ConferenceDir(), "N:\\");
    EXPECT_EQ(built.DoorDir(), "N:");
    EXPECT_EQ(built.CaptureDir(), "N:");
    // A drop file without a port of its own leaves the sample's port 1, as for the socket caller
    // and for COM0:. COM2: and COM3 replace it with 2 and 3.
    EXPECT_EQ(built.ComPort(), c.comPort);
    // Everything else as the sample node has it.
    session::NodeConfig expected = sample;
    // These four settings are the only ones allowed to differ from the sample. The listings are
    // then compared whole, so any other field that BuildNodeConfig changes or leaves out fails
    // too.
    expected.SetConferenceDir("N:\\");
    expected.SetDoorDir("N:");
    expected.SetCaptureDir("N:");
    expected.SetComPort(c.comPort);
    EXPECT_EQ(Listing(built, tools::NodeFileKind::NodeConfig), Listing(expected, tools::NodeFileKind::NodeConfig));
  }
}

// Answers EIO for whatever directory is asked about, for as long as it is installed as the read
// fault.
int FailDirectoryReads(const std::string&) { return EIO; }

// A node directory that cannot be read to its end may hold the board's
// node files in other letters: the files are not written under the names
// as given, which could put a second CONFIG beside the board's.
TEST(DropFileNode, ADirectoryThatCannotBeReadGetsNoSecondFile) {
  testsupport::TempDir dir;
  dir.Write("config.3", "the board's own");
  DropFile d;
  DropFileError problem;
  ASSERT_TRUE(tools::ReadDropFile("DOOR32.SYS", Lines(Door32()), d, problem)) << problem.problem;
  platform::SetDirectoryReadFault(FailDirectoryReads);
  const int status = tools::WriteNodeFiles(d, dir.path().string());
  // Taken off before the checks, and above all before the second WriteNodeFiles, which has to read
  // the directory normally. status keeps the result of the failed call until then.
  platform::SetDirectoryReadFault(nullptr);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(dir.Read("config.3"), "the board's own");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  // The one name left shows that nothing was written at all: no CONFIG.3 beside it, and no other
  // file of the node either.
  EXPECT_EQ(names, std::vector<std::string>{"config.3"});
  // Read as usual, the board's file is the one replaced.
  EXPECT_EQ(tools::WriteNodeFiles(d, dir.path().string()), 0);
  EXPECT_NE(dir.Read("config.3"), "the board's own");
  // Together with the line above this shows that the new content went in under the board's own
  // spelling. It needs a file system that tells capitals from small letters.
  EXPECT_FALSE(std::filesystem::exists(dir / "CONFIG.3"));
}

// A disk that fills while one of the node's files is written.
std::string failingName;
// Fails only the file whose last path part is failingName and lets the others through with 0, so
// the test chooses which write breaks. The directory is left out of the comparison because each
// round has a new one.
int FailOneNodeFile(const std::string& path) {
  return std::filesystem::path(path).filename() == failingName ? ENOSPC : 0;
}

std::vector<std::string> NamesIn(const std::filesystem::path& dir) {
  // A directory is listed in no fixed order, so the names are sorted; otherwise two equal listings
  // could compare as different.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The node's files change as a set: a write that fails for any of them
// leaves every name as it was, the previous caller's CONFIG beside the
// previous caller's SXDOOR, and no temporary behind. (import and make share
// the writer.)
TEST(DropFileNode, AFailedWriteOfAnyNodeFileLeavesTheNodeAsItWas) {
  DropFile d;
  DropFileError problem;
  ASSERT_TRUE(tools::ReadDropFile("DOOR32.SYS", Lines(Door32()), d, problem)) << problem.problem;
  // Each file of the set fails in turn, so whatever order they are written in, the fault comes
  // once before, once between and once after the others.
  for (const char* name : {"CONFCFG.3", "CONFIG.3", "SXDOOR.3"}) {
    for (const bool previous : {true, false}) {
      SCOPED_TRACE(std::string(name) + (previous ? " over a previous caller's node" : " in an empty directory"));
      testsupport::TempDir dir;
      // CONFCFG.3 is left out on purpose. With two of the three files there, a round can catch
      // both kinds of damage: an old file replaced, and a new file that stays behind alone.
      if (previous) {
        dir.Write("CONFIG.3", "the previous caller's config");
        dir.Write("SXDOOR.3", "the previous caller's record");
      }
      const std::vector<std::string> before = NamesIn(dir.path());
      // Set before the fault is installed, as the hook reads it on each call. The fault comes off
      // again right after the write, so that the next round can fill its directory undisturbed.
      failingName = name;
      platform::SetHostWriteFault(FailOneNodeFile);
      const int status = tools::WriteNodeFiles(d, dir.path().string());
      platform::SetHostWriteFault(nullptr);
      EXPECT_EQ(status, 1);
      EXPECT_EQ(NamesIn(dir.path()), before) << "no temporary, no lone new file";
      if (previous) {
        EXPECT_EQ(dir.Read("CONFIG.3"), "the previous caller's config");
        EXPECT_EQ(dir.Read("SXDOOR.3"), "the previous caller's record");
      }
    }
  }
}

TEST(DropFileNode, DoorRecordCarriesTheCallerAndNothingOfTheSampleCaller) {
  session::DoorRecord sample;
  std::string error;
  ASSERT_TRUE(tools::ApplyListing(SampleFile("SXDOOR.1.txt"), sample.bytes, tools::NodeFileKind::DoorRecord, error))
      << error;
  // Makes the later comparison worth something: if the sample had its status bar off, a record
  // left at zero would match it as well.
  ASSERT_TRUE(sample.StatusBarOn());
  // What a format does not carry comes out empty or 0 in the record, not as the sample caller's
  // value: a DOOR32.SYS has no location, conference or transfer counts. Graphics and local mode
  // are independent, as the last case shows with "ASC" for a caller on COM1.
  const struct {
    const char* name;
    std::string bytes;
    std::string location;
    int16_t conference;
    uint8_t level;
    int32_t uploads, downloads;
    const char* graphics;
    bool local;
  } cases[] = {
      {"DOOR32.SYS", Lines(Door32()), "", 0, 50, 0, 0, "ANS", false},
      {"DOOR32.SYS", Lines(With(With(Door32(), 1, "0"), 10, "0")), "", 0, 50, 0, 0, "ASC", true},
      {"DOOR.SYS", Lines(DoorSysNew()), "Lisbon, Portugal", 2, 50, 5, 9, "ANS", false},
      {"DORINFO1.DEF", Lines(With(DorInfo(), 10, "0")), "LISBON, PORTUGAL", 0, 50, 0, 0, "ASC", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.graphics);
    DropFile d;
    DropFileError problem;
    ASSERT_TRUE(tools::ReadDropFile(c.name, c.bytes, d, problem)) << problem.problem;
    session::DoorRecord r;
    tools::BuildDoorRecord(d, r);
    // Compared with what was read rather than with a literal, because the reading tests above
    // already pin the name for each format. The same goes for the speed.
    EXPECT_EQ(r.UserName(), d.userName);
    EXPECT_EQ(r.Location(), c.location);
    EXPECT_EQ(r.Conference(), c.conference);
    EXPECT_EQ(r.SecurityLevel(), c.level);
    EXPECT_EQ(r.UploadCount(), c.uploads);
    EXPECT_EQ(r.DownloadCount(), c.downloads);
    EXPECT_EQ(r.TimeLeft(), 2700);
    EXPECT_EQ(r.Graphics(), c.graphics);
    EXPECT_EQ(r.LocalMode(), c.local);
    EXPECT_EQ(r.Baud(), d.baud);
    // Node settings as on the sample node; the sample caller's own facts
    // (where he lives, his transfers) belong to nobody who calls here.
    EXPECT_EQ(r.StatusBarOn(), sample.StatusBarOn());
    // From here on the values are those of a caller about whom nothing is known. Had the sample
    // been copied whole, his access, transfers and flags would pass to the new caller.
    EXPECT_EQ(r.ConferenceAccess(), "");
    EXPECT_EQ(r.Cps(), 0);
    EXPECT_EQ(r.UploadTotal(), 0);
    EXPECT_EQ(r.DownloadTotal(), 0);
    EXPECT_FALSE(r.CaptureOn() || r.Chatted() || r.CarrierLost() || r.Paging());
  }
}

TEST(DropFileNode, ConferenceListIsTheSampleNodesInDosLineEnds) {
  std::string sample;
  for (char c : SampleFile("CONFCFG.1")) {
    // Puts a carriage return before each line feed to make the DOS form. One already there would
    // be doubled, so this suits a sample kept with bare line feeds.
    if (c == '\n') sample += '\r';
    sample += c;
  }
  EXPECT_EQ(tools::SampleConferenceFile(), sample);
}

TEST(DropFileNode, PasswordGoesNowhere) {
  DropFile d;
  DropFileError problem;
  ASSERT_TRUE(tools::ReadDropFile("DOOR.SYS", Lines(DoorSysNew()), d, problem));
  session::NodeConfig config;
  session::DoorRecord record;
  tools::BuildNodeConfig(d, 'N', config);
  tools::BuildDoorRecord(d, record);
  // Everything made from the drop file in one string: both records byte for byte and the shell
  // settings. Built from iterators, it keeps zero bytes, so the search does not stop at the first
  // one.
  const std::string all = std::string(config.bytes.begin(), config.bytes.end()) +
                          std::string(record.bytes.begin(), record.bytes.end()) +
                          tools::DoorSettings(d, 'N', "/srv/node1");
  EXPECT_EQ(all.find("SECRET"), std::string::npos);
}

// ---- the settings a door script evaluates ----------------------------------------

// What a POSIX shell makes of the settings: each variable's value after
// eval, one per line as NAME=<value>.
std::string Evaluated(const std::string& settings, const std::vector<std::string>& names) {
  testsupport::TempDir dir;
  dir.Write("settings", settings);
  // The same eval of a command's output that a door script does. The double quotes keep blanks and
  // line breaks inside the settings as they are; the single quotes around the path need a path
  // without one.
  std::string script = "eval \"$(cat '" + (dir / "settings").string() + "')\"";
  // ${NAME-unset}, without a colon, gives the word only when the variable does not exist; one set
  // to nothing prints as <>. The shell inherits the test's environment, so "unset" is seen only if
  // the variable is not exported there.
  for (const std::string& n : names) script += "; printf '%s=<%s>\\n' " + n + " \"${" + n + "-unset}\"";
  dir.Write("script", script + "\n");
  std::string out;
  // The script goes through a file, so only its path needs to survive the command line that popen
  // hands to a shell. dir lives until the function returns, after pclose has waited for that
  // shell. If popen fails the result is empty, which no caller expects.
  FILE* p = popen(("/bin/sh " + (dir / "script").string()).c_str(), "r");
  if (p == nullptr) return out;
  char buffer[512];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

TEST(DropFileSettings, ShellGetsBackTheLineTheDriveAndSystem) {
  // In the order of the expected text below, as Evaluated prints them in the order given.
  const std::vector<std::string> names = {"SYSTEM", "TACKON_DRIVE_N", "TACKON_COM1"};
  // Comm type 2 with handle 7 becomes fd:7,telnet, and type 1 with handle 4 plain fd:4. With a
  // negative handle, be it -1 or -7, a local caller or another format there is no TACKON_COM1 line
  // at all, so the script can tell by its absence that it must name the line itself.
  const struct {
    const char* trace;
    std::string name;
    std::string bytes;
    std::string dir;
    std::string settings;  // exactly as printed
    std::string com1;      // what the shell holds afterwards
  } cases[] = {
      {"socket", "DOOR32.SYS", Lines(Door32()), "/srv/node1",
       "SYSTEM=N:\nTACKON_DRIVE_N=/srv/node1\nTACKON_COM1=fd:7,telnet\n", "fd:7,telnet"},
      {"serial handle", "DOOR32.SYS", Lines(With(With(Door32(), 1, "1"), 2, "4")), "/srv/node1",
       "SYSTEM=N:\nTACKON_DRIVE_N=/srv/node1\nTACKON_COM1=fd:4\n", "fd:4"},
      // A board that bridges the caller or runs the door on a terminal
      // writes a handle of -1: the script names the line itself.
      {"socket, nothing handed over", "door32.sys", Lines(With(Door32(), 2, "-1")), "/srv/node1",
       "SYSTEM=N:\nTACKON_DRIVE_N=/srv/node1\n", "unset"},
      {"serial, nothing handed over", "DOOR32.SYS", Lines(With(With(Door32(), 1, "1"), 2, "-7")), "/srv/node1",
       "SYSTEM=N:\nTACKON_DRIVE_N=/srv/node1\n", "unset"},
      {"local: no line", "DOOR32.SYS", Lines(With(Door32(), 1, "0")), "/srv/node1",
       "SYSTEM=N:\nTACKON_DRIVE_N=/srv/node1\n", "unset"},
      {"DOOR.SYS names a port, not a line", "DOOR.SYS", Lines(DoorSysOld()), "/srv/node1",
       "SYSTEM=N:\nTACKON_DRIVE_N=/srv/node1\n", "unset"},
      {"blanks", "DORINFO1.DEF", Lines(DorInfo()), "/srv/my nodes/1", "SYSTEM=N:\nTACKON_DRIVE_N='/srv/my nodes/1'\n",
       "unset"},
      {"quote", "DORINFO1.DEF", Lines(DorInfo()), "/srv/sam's board",
       "SYSTEM=N:\nTACKON_DRIVE_N='/srv/sam'\\''s board'\n", "unset"},
      {"everything a shell would expand", "DORINFO1.DEF", Lines(DorInfo()), "/srv/$HOME `id` \\ \"x\" *;|&\n(y)", "",
       "unset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    DropFile d;
    DropFileError problem;
    ASSERT_TRUE(tools::ReadDropFile(c.name, c.bytes, d, problem)) << problem.problem;
    const std::string settings = tools::DoorSettings(d, 'N', c.dir);
    // An empty settings field means the exact text is not pinned. For the directory full of shell
    // characters only the result counts: the shell must hand back the very same string, line break
    // included.
    if (!c.settings.empty()) {
      EXPECT_EQ(settings, c.settings);
    }
    EXPECT_EQ(Evaluated(settings, names),
              "SYSTEM=<N:>\nTACKON_DRIVE_N=<" + c.dir + ">\nTACKON_COM1=<" + c.com1 + ">\n");
  }
}

TEST(DropFileSettings, QuotingLeavesPlainTextAlone) {
  // Plain here takes in slashes, dots, dashes, underscores, colons and commas. An empty text still
  // needs '' or the word would vanish, and ~x is quoted because a shell expands a leading tilde. A
  // single quote cannot stand inside single quotes, so it's becomes 'it', an escaped quote, and
  // 's'.
  const struct {
    const char* text;
    const char* quoted;
  } cases[] = {
      {"/srv/bbs/node-1_a.b", "/srv/bbs/node-1_a.b"},
      {"fd:3,telnet", "fd:3,telnet"},
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"~x", "'~x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tools::ShellQuoted(c.text), c.quoted);
  }
}

// ---- the time left, written back -------------------------------------------------

TEST(DropFileExport, TimeLeftGoesToItsLinesAndEveryOtherByteStays) {
  const std::vector<std::string> old = DoorSysOld();
  const std::string fromLine20 = Lines(std::vector<std::string>(old.begin() + 19, old.end()));
  const struct {
    const char* trace;
    std::string name;
    std::string before;
    int32_t seconds;
    // The whole file, so that a changed line end, a lost Ctrl-Z or an added last line end fails as
    // surely as a wrong number. Blanks around the old value go with it: " 45 " becomes "0".
    std::string after;
  } cases[] = {
      {"DOOR.SYS seconds and minutes", "DOOR.SYS", Lines(DoorSysOld()), 3010,
       Lines(With(With(DoorSysOld(), 18, "3010"), 19, "50"))},
      {"DOOR.SYS new form, LF ends, padding on the old value", "DOOR.SYS", Lines(With(DoorSysNew(), 19, " 45 "), "\n"),
       59, Lines(With(With(DoorSysNew(), 18, "59"), 19, "0"), "\n")},
      {"DOOR.SYS: the Ctrl-Z and what follows it stay", "DOOR.SYS", Lines(DoorSysOld()) + "\x1A junk\r\n", 60,
       Lines(With(With(DoorSysOld(), 18, "60"), 19, "1")) + "\x1A junk\r\n"},
      {"DOOR.SYS: mixed line ends each kept", "DOOR.SYS", Lines(Cut(old, 17)) + "2700\n45\r\n" + fromLine20, 120,
       Lines(Cut(old, 17)) + "120\n2\r\n" + fromLine20},
      {"DOOR32.SYS minutes", "DOOR32.SYS", Lines(Door32()), 1799, Lines(With(Door32(), 9, "29"))},
      {"DOOR32.SYS last line without its end", "DOOR32.SYS", Lines(Door32()).substr(0, Lines(Door32()).size() - 2), 600,
       Lines(With(Door32(), 9, "10")).substr(0, Lines(Door32()).size() - 2)},
      {"DORINFO minutes", "DORINFO1.DEF", Lines(DorInfo()), 3600, Lines(With(DorInfo(), 12, "60"))},
      {"time used up: none left, never negative", "DOOR.SYS", Lines(DoorSysOld()), -3,
       Lines(With(With(DoorSysOld(), 18, "0"), 19, "0"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    DropFile d;
    DropFileError problem;
    // WithTimeLeft needs both: d, from this reading, for the format, and the untouched bytes,
    // which hold the line ends and whatever follows a Ctrl-Z.
    ASSERT_TRUE(tools::ReadDropFile(c.name, c.before, d, problem)) << problem.problem;
    EXPECT_EQ(tools::WithTimeLeft(c.before, d, c.seconds), c.after);
  }
}

TEST(DropFileProgram, VerbsWithoutTheirTwoWordsShowTheUsage) {
  // After the program's name and the verb come no words, one word and three words, the counts on
  // either side of the two that are needed.
  const std::vector<std::vector<const char*>> cases = {
      {"nodefile", "import"},
      {"nodefile", "import", "DOOR.SYS"},
      {"nodefile", "export", "DOOR.SYS", "/srv/node1", "extra"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    // 2 is the status for wrong usage, apart from the 1 of a failed write. Unlike the argv of a
    // real program the vector has no null pointer after its last word, so NodeFileMain must go by
    // the count.
    EXPECT_EQ(tools::NodeFileMain(static_cast<int>(args.size()), args.data()), 2);
  }
}

}  // namespace
