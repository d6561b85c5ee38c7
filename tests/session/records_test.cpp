// The node records keep the BBS's byte layout: every listed field at its
// offset, reserved bytes untouched, string lengths never trusted beyond the
// record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "session/records.h"

namespace {

// Fills a record with a pattern in which neighbouring bytes differ. As 7 is odd, values repeat
// only every 256 bytes, so a stray or shifted write is likely to show.
template <typename Record>
Record Patterned() {
  Record r;
  for (std::size_t i = 0; i < r.bytes.size(); ++i) r.bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return r;
}

TEST(DoorRecord, FieldsSitAtTheirOffsets) {
  session::DoorRecord r;
  r.SetUserName("JOHN SMITH");
  r.SetLocation("Here");
  r.SetConference(-2);
  r.SetCps(0x01020304);
  r.SetTimeLeft(-5);
  r.SetUploadTotal(1.5);
  r.SetBaud(38400);
  r.SetGraphics("ANS");
  r.SetCaptureOn(true);
  // Strings are stored as a length byte followed by the characters, so the text of a field at
  // offset 0 starts at byte 1.
  EXPECT_EQ(r.bytes[0], 10);
  EXPECT_EQ(std::memcmp(&r.bytes[1], "JOHN SMITH", 10), 0);
  EXPECT_EQ(r.bytes[31], 4);
  // Integers are little-endian two's complement: -2 is 0xFFFE, stored as FE FF.
  EXPECT_EQ(r.bytes[206], 0xFE);
  EXPECT_EQ(r.bytes[207], 0xFF);
  EXPECT_EQ(r.bytes[267], 0x04);
  EXPECT_EQ(r.bytes[270], 0x01);
  EXPECT_EQ(r.bytes[368], 0xFB);
  EXPECT_EQ(r.bytes[235 + 7], 0x3F);  // 1.5 = 0x3FF8000000000000, little-endian
  EXPECT_EQ(r.bytes[235 + 6], 0xF8);
  // 38400 is 0x9600, so the low byte 00 comes first and 96 follows.
  EXPECT_EQ(r.bytes[1114], 0x00);
  EXPECT_EQ(r.bytes[1115], 0x96);
  EXPECT_EQ(r.bytes[761], 3);
  EXPECT_EQ(r.bytes[757], 1);
  EXPECT_EQ(r.UserName(), "JOHN SMITH");
  EXPECT_EQ(r.Conference(), -2);
  EXPECT_EQ(r.Cps(), 0x01020304);
  EXPECT_EQ(r.TimeLeft(), -5);
  EXPECT_EQ(r.UploadTotal(), 1.5);
}

TEST(NodeConfig, FieldsSitAtTheirOffsets) {
  session::NodeConfig c;
  c.SetConferenceDir("C:\\BBS\\");
  c.SetDoorDir("C:\\BBS\\DOORS");
  c.SetCaptureDir("C:\\CAP");
  c.SetPortBase("$2E8");
  c.SetComPort(2);
  c.SetMacro(19, "bye");
  EXPECT_EQ(c.bytes[113], 7);
  EXPECT_EQ(c.bytes[174], 12);
  EXPECT_EQ(c.bytes[723], 6);
  EXPECT_EQ(c.bytes[850], 4);
  EXPECT_EQ(c.bytes[857], 2);
  // Macros are 66 bytes apart from offset 2313, which puts macro 19, the last one, at 3567.
  EXPECT_EQ(c.bytes[2313 + 66 * 19], 3);
  EXPECT_EQ(c.DoorDir(), "C:\\BBS\\DOORS");
  EXPECT_EQ(c.Macro(19), "bye");
  // Index 20 is one past the last macro and reads as empty text, not as the bytes that follow the
  // array.
  EXPECT_EQ(c.Macro(20), "");
}

TEST(DoorRecord, WritingFieldsLeavesEveryOtherByteAlone) {
  session::DoorRecord r = Patterned<session::DoorRecord>();
  const session::DoorRecord before = r;
  r.SetTimeLeft(600);
  r.SetChatted(true);
  r.SetUserName("AB");  // only the length byte and two characters change
  for (std::size_t i = 0; i < r.bytes.size(); ++i) {
    // The time left takes four bytes from 368, the chatted flag one at 737, and the name its
    // length byte plus two characters at 0 to 2. The rest of the name field keeps its old bytes,
    // so setters must not pad or clear.
    const bool touched = (i >= 368 && i < 372) || i == 737 || i <= 2;
    if (!touched) {
      ASSERT_EQ(r.bytes[i], before.bytes[i]) << "byte " << i;
    }
  }
}

TEST(Records, StringsAreReadByTheirLengthByteAndNeverBeyondTheRecord) {
  session::DoorRecord r = Patterned<session::DoorRecord>();
  r.bytes[0] = 0;
  EXPECT_EQ(r.UserName(), "");
  // A length byte larger than the declared capacity is read as stored.
  r.bytes[0] = 40;
  // The name field has room for 30 characters, but the reader knows only the length byte and the
  // record's end, so 40 comes back in full.
  EXPECT_EQ(r.UserName().Length(), 40u);
  // A string whose length byte claims more than the record holds stops at
  // the record's end.
  EXPECT_EQ(session::ReadShortString(r.bytes, session::DoorRecordSize - 3).Length(), 2u);
  session::NodeConfig c;
  // The length byte is the very last byte of the record, so no characters can follow it and the
  // claim of 255 shrinks to 0.
  c.bytes[session::NodeConfigSize - 1] = 255;
  EXPECT_EQ(session::ReadShortString(c.bytes, session::NodeConfigSize - 1).Length(), 0u);
}

TEST(Records, WritersCutTextsToTheFieldsRoom) {
  session::DoorRecord r;
  r.SetUserName(std::string(40, 'x'));
  EXPECT_EQ(r.UserName().Length(), 30u);
  r.SetGraphics("ANSI");
  EXPECT_EQ(r.Graphics(), "ANS");
  r.SetLocation(std::string(200, 'y'));
  // The location's length byte is at 31, so 170 characters fill 32 to 201. The check on byte 202
  // below makes sure the next field's length byte stays untouched.
  EXPECT_EQ(r.Location().Length(), 170u);  // room up to ConferenceAccess
  EXPECT_EQ(r.bytes[202], 0);
}

// Every string's room as the record layout gives it: the declared
// string[N], or up to the next listed field. The listing tool refuses by
// the row's capacity and the setters cut there; both must be these.
template <typename Record>
struct Room {
  const char* name;
  uint16_t capacity;
  // A pointer to the setter, so that one loop can drive the setters of either record type.
  void (Record::*set)(std::string_view);
};

// Looks up each room by its field name, compares the table row with the expected capacity, then
// checks that the setter cuts at the same length.
template <typename Record>
void ExpectRooms(std::span<const session::FieldInfo> fields, std::initializer_list<Room<Record>> rooms) {
  for (const Room<Record>& room : rooms) {
    SCOPED_TRACE(room.name);
    const auto field =
        std::find_if(fields.begin(), fields.end(), [&](const session::FieldInfo& f) { return f.name == room.name; });
    // Guards the dereferences below. In a helper a failed ASSERT leaves only the helper, so the
    // remaining rooms are skipped while the calling test goes on.
    ASSERT_NE(field, fields.end());
    EXPECT_EQ(field->type, session::FieldType::String);
    EXPECT_EQ(field->capacity, room.capacity);
    Record record;
    (record.*room.set)(std::string(300, 'x'));
    // The byte at the field's offset is the stored length. Text of 300 characters exceeds every
    // capacity, and an uncut length would wrap to 300 - 256 = 44 in that byte.
    EXPECT_EQ(record.bytes[field->offset], room.capacity) << "the setter cuts elsewhere";
  }
}

TEST(Records, StringRoomsAreTheLayoutsAndTheSettersCutThere) {
  using session::DoorRecord;
  using session::NodeConfig;
  // The record type is spelled out because it cannot be deduced from a braced list. ConferenceDir
  // shows the arithmetic: its length byte at 113 plus 60 characters ends at 173, and DoorDir
  // begins at 174.
  ExpectRooms<NodeConfig>(session::NodeConfigFields(), {{"ConferenceDir", 60, &NodeConfig::SetConferenceDir},
                                                        {"DoorDir", 255, &NodeConfig::SetDoorDir},
                                                        {"CaptureDir", 121, &NodeConfig::SetCaptureDir},
                                                        {"PortVector", 3, &NodeConfig::SetPortVector},
                                                        {"PortBase", 6, &NodeConfig::SetPortBase}});
  ExpectRooms<DoorRecord>(session::DoorRecordFields(), {{"UserName", 30, &DoorRecord::SetUserName},
                                                        {"Location", 170, &DoorRecord::SetLocation},
                                                        {"ConferenceAccess", 3, &DoorRecord::SetConferenceAccess},
                                                        {"Graphics", 3, &DoorRecord::SetGraphics}});
  // The macros: 20 strings of 65, 66 bytes apart.
  const auto fields = session::NodeConfigFields();
  const auto macros =
      std::find_if(fields.begin(), fields.end(), [](const session::FieldInfo& f) { return f.name == "Macros"; });
  ASSERT_NE(macros, fields.end());
  EXPECT_EQ(macros->capacity, 65);
  EXPECT_EQ(macros->count, session::MacroCount);
  // One length byte plus 65 characters makes the stride of 66. The macros are a single table row
  // with a count, so they are checked apart from the plain strings.
  EXPECT_EQ(macros->stride, 66);
  session::NodeConfig c;
  c.SetMacro(7, std::string(300, 'x'));
  EXPECT_EQ(c.bytes[2313 + 66 * 7], 65);
}

TEST(Records, FieldTablesAreInOffsetOrderAndInsideTheRecord) {
  struct {
    std::span<const session::FieldInfo> fields;
    std::size_t size;
  } tables[] = {{session::NodeConfigFields(), session::NodeConfigSize},
                {session::DoorRecordFields(), session::DoorRecordSize}};
  for (const auto& t : tables) {
    for (std::size_t i = 0; i < t.fields.size(); ++i) {
      SCOPED_TRACE(std::string(t.fields[i].name));
      // The first row has no predecessor, and i - 1 would wrap around for an unsigned 0. The
      // strict comparison also rules out two rows with the same offset.
      if (i > 0) {
        EXPECT_GT(t.fields[i].offset, t.fields[i - 1].offset);
      }
      EXPECT_LT(t.fields[i].offset, t.size);
    }
  }
}

}  // namespace
