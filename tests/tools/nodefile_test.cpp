// The node-file tool: listings in, bytes out, and back.
#include <gtest/gtest.h>

#include "tests/support/node_on_disk.h"
#include "tests/support/temp_dir.h"
#include "tools/nodefile.h"

namespace {

using tools::NodeFileKind;

// The listing mixes the forms a hand-edited file may hold: a # comment, a blank line, a field name
// in lower case, blanks around name and value, a CR before the LF, and a quoted text. Reading back
// through the record's own accessors shows that each value landed where the rest of the program
// looks for it.
TEST(NodeFile, ListingSetsFieldsAndShowGivesThemBack) {
  session::DoorRecord r;
  std::string error;
  ASSERT_TRUE(
      tools::ApplyListing("# a caller\n"
                          "UserName = JOHN SMITH\n"
                          "  location=  Amsterdam, NL  \r\n"
                          "\n"
                          "Conference = -3\n"
                          "Cps = 2400\n"
                          "UploadTotal = 1234.5\n"
                          "Graphics = \"ANS\"\n"
                          "CaptureOn = 1\n",
                          r.bytes, NodeFileKind::DoorRecord, error))
      << error;
  EXPECT_EQ(r.UserName(), "JOHN SMITH");
  EXPECT_EQ(r.Location(), "Amsterdam, NL");
  EXPECT_EQ(r.Conference(), -3);
  EXPECT_EQ(r.Cps(), 2400);
  EXPECT_EQ(r.UploadTotal(), 1234.5);
  EXPECT_EQ(r.Graphics(), "ANS");
  EXPECT_TRUE(r.CaptureOn());
  const std::string shown = tools::ShowRecord(r.bytes, NodeFileKind::DoorRecord);
  EXPECT_NE(shown.find("UserName = JOHN SMITH\n"), std::string::npos);
  EXPECT_NE(shown.find("Conference = -3\n"), std::string::npos);
  EXPECT_NE(shown.find("UploadTotal = 1234.5\n"), std::string::npos);
}

// Compares listings, not raw bytes: the copy starts as zeros, so a byte that no field owns stays
// zero there and would differ from the original.
TEST(NodeFile, ShowThenApplyReproducesEveryListedField) {
  for (NodeFileKind kind : {NodeFileKind::NodeConfig, NodeFileKind::DoorRecord}) {
    SCOPED_TRACE(kind == NodeFileKind::NodeConfig ? "NodeConfig" : "DoorRecord");
    std::vector<uint8_t> original(tools::RecordSizeOf(kind));
    // 31 is odd, so 256 bytes in a row all differ (7, 38, 69, ...), and a field read or written at
    // a wrong offset shows up as a changed value.
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 31 + 7);
    // Keep string lengths within their fields so every byte a string owns is
    // named by the listing.
    for (const session::FieldInfo& f : tools::FieldsOf(kind)) {
      if (f.type != session::FieldType::String) continue;
      // A string's first byte is its length, and element e of an array starts e strides after the
      // first. 3 is as long as Graphics can be.
      for (int e = 0; e < f.count; ++e) original[f.offset + static_cast<std::size_t>(e) * f.stride] = 3;
    }
    std::vector<uint8_t> copy(original.size(), 0);
    std::string error;
    ASSERT_TRUE(tools::ApplyListing(tools::ShowRecord(original, kind), copy, kind, error)) << error;
    EXPECT_EQ(tools::ShowRecord(copy, kind), tools::ShowRecord(original, kind));
  }
}

TEST(NodeFile, AwkwardTextsAreQuotedAndSurvive) {
  session::DoorRecord r;
  // The blanks at both ends would be trimmed from an unquoted value, so this name survives only if
  // it is shown in quotes.
  r.SetUserName(" lead \"q\" back\\slash\x01 ");
  const std::string shown = tools::ShowRecord(r.bytes, NodeFileKind::DoorRecord);
  EXPECT_NE(shown.find("UserName = \" lead \\\"q\\\" back\\\\slash\\x01 \"\n"), std::string::npos) << shown;
  session::DoorRecord back;
  std::string error;
  ASSERT_TRUE(tools::ApplyListing(shown, back.bytes, NodeFileKind::DoorRecord, error)) << error;
  EXPECT_EQ(back.UserName(), r.UserName());
}

TEST(NodeFile, BadLinesAreRefusedWithTheirLineNumber) {
  // Numbers are held to their field's range: 256 is one past a byte, and 40000 is past the 32767
  // of a signed 16-bit field. The second case shows that blank lines count towards the line
  // number.
  struct {
    const char* listing;
    const char* expected;
  } cases[] = {
      {"Nonsense = 1", "line 1: no such field"},
      {"\nUserName JOHN", "line 2: expected Field = value"},
      {"Cps = 12x", "line 1: not a number"},
      {"SecurityLevel = 256", "line 1: not a number"},
      {"Conference = 40000", "line 1: not a number"},
      {"Graphics = ANSI", "line 1: text longer than 3"},
      {"UserName = \"open", "line 1: bad quoted text"},
      {"UserName = \"\\x4\"", "line 1: bad quoted text"},
      {"UserName[1] = x", "line 1: takes no index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing);
    session::DoorRecord r;
    std::string error;
    EXPECT_FALSE(tools::ApplyListing(c.listing, r.bytes, NodeFileKind::DoorRecord, error));
    // rfind from position 0 matches only at the start, so a message may go on after the expected
    // words.
    EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
  }
  session::NodeConfig c;
  std::string error;
  // An array field must be given an index, and Macros takes 0 to 19: 20 is refused and 19
  // accepted.
  EXPECT_FALSE(tools::ApplyListing("Macros = x", c.bytes, NodeFileKind::NodeConfig, error));
  EXPECT_FALSE(tools::ApplyListing("Macros[20] = x", c.bytes, NodeFileKind::NodeConfig, error));
  EXPECT_TRUE(tools::ApplyListing("Macros[19] = bye @01", c.bytes, NodeFileKind::NodeConfig, error)) << error;
  EXPECT_EQ(c.Macro(19), "bye @01");
}

TEST(NodeFile, KindComesFromTheFileName) {
  // Starts as the other kind, so the first check fails unless the call really sets it.
  NodeFileKind kind = NodeFileKind::DoorRecord;
  EXPECT_TRUE(tools::KindFromName("C:\\BBS\\config.1", kind));
  EXPECT_EQ(kind, NodeFileKind::NodeConfig);
  EXPECT_TRUE(tools::KindFromName("/x/SXDOOR.12", kind));
  EXPECT_EQ(kind, NodeFileKind::DoorRecord);
  EXPECT_FALSE(tools::KindFromName("node.dat", kind));
}

TEST(NodeFile, WritingAnExistingFileKeepsEveryOtherByte) {
  testsupport::TempDir dir;
  const testsupport::NodeOnDisk node(dir);
  // Ten bytes more than a record, to show that a tail behind the record is kept too.
  std::string bytes(session::DoorRecordSize + 10, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  node.WriteDoorFile(bytes);
  dir.Write("edit.txt", "TimeLeft = 600\n");
  const std::string file = node.Path(node.DoorName()).string();
  const std::string listing = (dir / "edit.txt").string();
  const char* argv[] = {"nodefile", "write", file.c_str(), listing.c_str()};
  ASSERT_EQ(tools::NodeFileMain(4, argv), 0);
  const std::string after = node.DoorFile();
  ASSERT_EQ(after.size(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The four bytes of TimeLeft, the one field the listing names.
    if (i >= 368 && i < 372) continue;
    ASSERT_EQ(after[i], bytes[i]) << "byte " << i;
  }
  session::DoorRecord r;
  std::copy_n(after.begin(), session::DoorRecordSize, r.bytes.begin());
  EXPECT_EQ(r.TimeLeft(), 600);
}

TEST(NodeFile, WritingANewFileMakesOneRecord) {
  testsupport::TempDir dir;
  const testsupport::NodeOnDisk node(dir);
  dir.Write("cfg.txt", "DoorDir = C:\\BBS\\DOORS\n");
  const std::string file = node.Path(node.ConfigName()).string();
  const std::string listing = (dir / "cfg.txt").string();
  const char* argv[] = {"nodefile", "write", file.c_str(), listing.c_str()};
  ASSERT_EQ(tools::NodeFileMain(4, argv), 0);
  EXPECT_EQ(dir.Read(node.ConfigName()).size(), session::NodeConfigSize);
  // The file's name says NodeConfig, and the same listing was accepted above; the refusal shows
  // that --door overrides the name.
  const char* bad[] = {"nodefile", "write", "--door", file.c_str(), listing.c_str()};
  EXPECT_EQ(tools::NodeFileMain(5, bad), 1);  // DoorDir is no DoorRecord field
  const char* missing[] = {"nodefile", "show", "/nonexistent/CONFIG.1"};
  EXPECT_EQ(tools::NodeFileMain(3, missing), 1);
  // Exit code 2 marks a wrong command line, 1 a command that failed.
  const char* usage[] = {"nodefile"};
  EXPECT_EQ(tools::NodeFileMain(1, usage), 2);
}

}  // namespace
