/*
 * Gives typed access to two fixed-layout binary records, a node configuration and a door record,
 * each held as a raw byte array. Two constexpr tables list the fields by name, offset and type,
 * and each accessor looks up its row while compiling, so at run time only a read or write at a
 * known offset remains. The value then passes through small helpers to the public Read and Write
 * functions, which fix the byte format: little-endian numbers and strings led by a length byte.
 * Setters change the record in memory alone. ReadNodeRecord fills a record's bytes from a file,
 * and the same tables are handed out as spans for code that walks the fields.
 */
#include "session/records.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/dos/dos_env.h"
#include "platform/dos/dos_files.h"

namespace session {
namespace {

// The listed fields of each record, in offset order: the one place that
// says where a field sits, what it is and how many characters it holds.
// The typed accessors below find their field here by name, at compile
// time, and the node-file tool lists and sets records from the same rows.
// Every byte between the rows is reserved.

// A string listed without a declared string[N]: its room runs to the next
// listed field (less the length byte), and never past a ShortString's 255.
constexpr uint16_t ToNextField = 0xFFFF;

// Replaces each ToNextField mark with a real capacity, so later code never meets the mark. The
// rows must stand in ascending offset order: the subtraction below is unsigned, and a next offset
// lower than the current one would wrap to a huge number and come out as 255.
template <std::size_t N>
constexpr std::array<FieldInfo, N> WithRooms(std::array<FieldInfo, N> fields, std::size_t recordSize) {
  // The last row has no successor, so the end of the record serves as its next offset.
  for (std::size_t i = 0; i < N; ++i) {
    // A declared capacity is kept as it stands, including the 0 of the rows that are not strings.
    if (fields[i].capacity != ToNextField) continue;
    const std::size_t next = i + 1 < N ? fields[i + 1].offset : recordSize;
    // The 1 taken off is the length byte. CaptureDir at 723 is followed by PortIrq at 845, giving
    // 845 - 723 - 1 = 121 characters; DoorDir at 174 has 723 - 174 - 1 = 548 before the next row
    // and is held to 255.
    fields[i].capacity =
        static_cast<uint16_t>(std::min<std::size_t>(next - fields[i].offset - 1, platform::ShortStringMax));
  }
  return fields;
}

// A string's capacity leaves out its length byte, so ConferenceDir fills 1 + 60 bytes from 113 and
// ends just before DoorDir at 174. Macros alone gives the last two values, the element count and
// the stride; its stride of 66 is 65 characters and their length byte.
constexpr FieldInfo nodeConfigRows[] = {
    {"ConferenceDir", 113, FieldType::String, 60},
    {"DoorDir", 174, FieldType::String, ToNextField},
    {"CaptureDir", 723, FieldType::String, ToNextField},
    {"PortIrq", 845, FieldType::Byte, 0},
    {"PortVector", 846, FieldType::String, 3},
    {"PortBase", 850, FieldType::String, 6},
    {"ComPort", 857, FieldType::Byte, 0},
    {"BarForeground", 1546, FieldType::Byte, 0},
    {"BarBackground", 1547, FieldType::Byte, 0},
    {"PageForeground", 1548, FieldType::Byte, 0},
    {"NoLocalColour", 1553, FieldType::Byte, 0},
    {"Macros", 2313, FieldType::String, 65, MacroCount, 66},
};
// to_array takes the row count from the list, so a row can be added without touching a number
// elsewhere. Accessors must use this table and not the raw rows, which still hold the ToNextField
// marks.
constexpr auto nodeConfigFields = WithRooms(std::to_array(nodeConfigRows), NodeConfigSize);

// Adding or moving a row here also changes the room of a ToNextField string before it: Location
// gets 202 - 31 - 1 = 170 characters because ConferenceAccess is the next row, and a new row at
// 100 would cut that to 68.
constexpr FieldInfo doorRecordRows[] = {
    {"UserName", 0, FieldType::String, 30},
    {"Location", 31, FieldType::String, ToNextField},
    {"ConferenceAccess", 202, FieldType::String, 3},
    {"Conference", 206, FieldType::Int16, 0},
    {"SecurityLevel", 214, FieldType::Byte, 0},
    {"UploadCount", 227, FieldType::Int32, 0},
    {"DownloadCount", 231, FieldType::Int32, 0},
    {"UploadTotal", 235, FieldType::Double, 0},
    {"DownloadTotal", 243, FieldType::Double, 0},
    {"Cps", 267, FieldType::Int32, 0},
    {"TimeLeft", 368, FieldType::Int32, 0},
    {"Chatted", 737, FieldType::Byte, 0},
    {"CarrierLost", 740, FieldType::Byte, 0},
    {"FlagS", 754, FieldType::Byte, 0},
    {"FlagC", 755, FieldType::Byte, 0},
    {"StatusBarOn", 756, FieldType::Byte, 0},
    {"CaptureOn", 757, FieldType::Byte, 0},
    {"FlagF", 758, FieldType::Byte, 0},
    {"Paging", 760, FieldType::Byte, 0},
    {"Graphics", 761, FieldType::String, 3},
    {"LocalMode", 765, FieldType::Byte, 0},
    {"Baud", 1114, FieldType::Int32, 0},
};
constexpr auto doorRecordFields = WithRooms(std::to_array(doorRecordRows), DoorRecordSize);

// The row of a field, found by its name and checked for its type while
// compiling: an accessor naming a field the table lacks, or reading it as
// another type, does not build.
template <std::size_t N>
consteval const FieldInfo& Find(const std::array<FieldInfo, N>& fields, std::string_view name, FieldType type) {
  // The first row with the name decides, so names must be unique within a table.
  for (const FieldInfo& field : fields) {
    if (field.name != name) continue;
    // Neither throw ever runs. Reaching one means the call is not a constant expression, which a
    // consteval function must be, and the compiler stops there.
    if (field.type != type) throw "the field is of another type";
    // The result refers into the table itself, which works as a compile-time constant because the
    // tables have static storage; a local table would not do.
    return field;
  }
  throw "no such field";
}
// Fixing the table here and in DoorField keeps the two layouts apart: asking DoorField for ComPort
// fails to build, although the node configuration has that field.
consteval const FieldInfo& ConfigField(std::string_view name, FieldType type) {
  return Find(nodeConfigFields, name, type);
}
consteval const FieldInfo& DoorField(std::string_view name, FieldType type) {
  return Find(doorRecordFields, name, type);
}
// Macro and SetMacro check their index against this row's count, so the row has to agree with the
// constant.
static_assert(ConfigField("Macros", FieldType::String).count == MacroCount);

// Requires offset + sizeof(T) to lie within the record, as nothing here checks it. The bytes are
// copied out instead of being read through a cast pointer because fields sit at arbitrary offsets,
// such as the double at 235.
template <typename T>
T ReadLittle(std::span<const uint8_t> record, std::size_t offset) {
  std::array<uint8_t, sizeof(T)> raw{};
  std::copy_n(record.data() + offset, sizeof(T), raw.data());
  // The record is little-endian, so only a big-endian host has to turn the bytes round: 2C 01 in
  // the record is 0x012C, or 300, on either kind.
  if constexpr (std::endian::native == std::endian::big) std::reverse(raw.begin(), raw.end());
  T value;
  std::memcpy(&value, raw.data(), sizeof(T));
  return value;
}

// The mirror of ReadLittle, with the same demand on offset. Exactly sizeof(T) bytes change, so
// neighbouring fields and reserved bytes stay as they were.
template <typename T>
void WriteLittle(std::span<uint8_t> record, std::size_t offset, T value) {
  std::array<uint8_t, sizeof(T)> raw{};
  std::memcpy(raw.data(), &value, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(raw.begin(), raw.end());
  std::copy_n(raw.data(), sizeof(T), record.data() + offset);
}

// A field's value through its row. Element index is for the arrays (the
// macros); a string is written cut to the row's capacity, a flag as 1 or 0.
platform::ShortString GetText(std::span<const uint8_t> record, const FieldInfo& field, std::size_t index = 0) {
  // For a field that is not an array the index is 0, so the stride drops out and the plain offset
  // is used.
  return ReadShortString(record, field.offset + field.stride * index);
}
void SetText(std::span<uint8_t> record, const FieldInfo& field, std::string_view text, std::size_t index = 0) {
  WriteShortString(record, field.offset + field.stride * index, field.capacity, text);
}
uint8_t GetByte(std::span<const uint8_t> record, const FieldInfo& field) { return ReadByte(record, field.offset); }
void SetByte(std::span<uint8_t> record, const FieldInfo& field, uint8_t value) {
  WriteByte(record, field.offset, value);
}
// Any nonzero byte counts as set, while SetFlag stores only 1 or 0. A byte of 5 therefore reads as
// true and becomes 1 once the flag is set again.
bool GetFlag(std::span<const uint8_t> record, const FieldInfo& field) { return ReadByte(record, field.offset) != 0; }
void SetFlag(std::span<uint8_t> record, const FieldInfo& field, bool on) {
  WriteByte(record, field.offset, on ? 1 : 0);
}
int16_t GetInt16(std::span<const uint8_t> record, const FieldInfo& field) { return ReadInt16(record, field.offset); }
void SetInt16(std::span<uint8_t> record, const FieldInfo& field, int16_t value) {
  WriteInt16(record, field.offset, value);
}
int32_t GetInt32(std::span<const uint8_t> record, const FieldInfo& field) { return ReadInt32(record, field.offset); }
void SetInt32(std::span<uint8_t> record, const FieldInfo& field, int32_t value) {
  WriteInt32(record, field.offset, value);
}
double GetDouble(std::span<const uint8_t> record, const FieldInfo& field) { return ReadDouble(record, field.offset); }
void SetDouble(std::span<uint8_t> record, const FieldInfo& field, double value) {
  WriteDouble(record, field.offset, value);
}

}  // namespace

// An offset at or past the end gives an empty string. That test must come first, since the
// subtraction below would wrap for an offset beyond the record.
platform::ShortString ReadShortString(std::span<const uint8_t> record, std::size_t offset) {
  if (offset >= record.size()) return {};
  // A length byte may claim more than the record holds (the file is the
  // BBS's, not ours): read no further than the record's last byte.
  const std::size_t length = std::min<std::size_t>(record[offset], record.size() - offset - 1);
  // The characters start one byte after the length. With a length byte of 200 at offset 10 of a
  // 100-byte record, 100 - 10 - 1 = 89 characters are taken.
  return platform::ShortString(std::string_view(reinterpret_cast<const char*>(record.data() + offset + 1), length));
}

// Capacity excludes the length byte and must not exceed 255, or the length might not fit its byte;
// WithRooms and the declared rows keep to this. Text that is too long is cut without notice: 40
// characters for UserName store a length of 30 at byte 0 and characters in bytes 1 to 30, leaving
// Location's length byte at 31 alone.
void WriteShortString(std::span<uint8_t> record, std::size_t offset, std::size_t capacity, std::string_view text) {
  if (offset >= record.size()) return;
  const std::size_t length = std::min({text.size(), capacity, record.size() - offset - 1});
  // Only the length byte and the characters change; the bytes after them
  // keep whatever the BBS left there.
  record[offset] = static_cast<uint8_t>(length);
  std::copy_n(text.data(), length, reinterpret_cast<char*>(record.data() + offset + 1));
}

// Unlike the string functions, this and the numeric ones below do not test the offset; the caller
// must pass one whose whole value lies inside the record.
uint8_t ReadByte(std::span<const uint8_t> record, std::size_t offset) { return record[offset]; }
void WriteByte(std::span<uint8_t> record, std::size_t offset, uint8_t value) { record[offset] = value; }
int16_t ReadInt16(std::span<const uint8_t> record, std::size_t offset) { return ReadLittle<int16_t>(record, offset); }
void WriteInt16(std::span<uint8_t> record, std::size_t offset, int16_t value) { WriteLittle(record, offset, value); }
int32_t ReadInt32(std::span<const uint8_t> record, std::size_t offset) { return ReadLittle<int32_t>(record, offset); }
void WriteInt32(std::span<uint8_t> record, std::size_t offset, int32_t value) { WriteLittle(record, offset, value); }
double ReadDouble(std::span<const uint8_t> record, std::size_t offset) { return ReadLittle<double>(record, offset); }
void WriteDouble(std::span<uint8_t> record, std::size_t offset, double value) { WriteLittle(record, offset, value); }

// NodeConfig

platform::ShortString NodeConfig::ConferenceDir() const {
  return GetText(bytes, ConfigField("ConferenceDir", FieldType::String));
}
platform::ShortString NodeConfig::DoorDir() const { return GetText(bytes, ConfigField("DoorDir", FieldType::String)); }
platform::ShortString NodeConfig::CaptureDir() const {
  return GetText(bytes, ConfigField("CaptureDir", FieldType::String));
}
uint8_t NodeConfig::PortIrq() const { return GetByte(bytes, ConfigField("PortIrq", FieldType::Byte)); }
// The vector and the base are stored as text, unlike the IRQ and port number, which are single
// bytes. The text is returned as stored, so turning it into a number is up to the caller.
platform::ShortString NodeConfig::PortVector() const {
  return GetText(bytes, ConfigField("PortVector", FieldType::String));
}
platform::ShortString NodeConfig::PortBase() const {
  return GetText(bytes, ConfigField("PortBase", FieldType::String));
}
uint8_t NodeConfig::ComPort() const { return GetByte(bytes, ConfigField("ComPort", FieldType::Byte)); }
uint8_t NodeConfig::BarForeground() const { return GetByte(bytes, ConfigField("BarForeground", FieldType::Byte)); }
uint8_t NodeConfig::BarBackground() const { return GetByte(bytes, ConfigField("BarBackground", FieldType::Byte)); }
uint8_t NodeConfig::PageForeground() const { return GetByte(bytes, ConfigField("PageForeground", FieldType::Byte)); }
bool NodeConfig::NoLocalColour() const { return GetFlag(bytes, ConfigField("NoLocalColour", FieldType::Byte)); }
// Index counts from 0, and one outside the table gives an empty string. Macro 2 starts at 2313 + 2
// * 66 = 2445.
platform::ShortString NodeConfig::Macro(int index) const {
  constexpr const FieldInfo& macros = ConfigField("Macros", FieldType::String);
  // The negative test has to precede the cast to size_t, which would turn -1 into a huge index.
  if (index < 0 || index >= macros.count) return {};
  return GetText(bytes, macros, static_cast<std::size_t>(index));
}

void NodeConfig::SetConferenceDir(std::string_view text) {
  SetText(bytes, ConfigField("ConferenceDir", FieldType::String), text);
}
void NodeConfig::SetDoorDir(std::string_view text) { SetText(bytes, ConfigField("DoorDir", FieldType::String), text); }
void NodeConfig::SetCaptureDir(std::string_view text) {
  SetText(bytes, ConfigField("CaptureDir", FieldType::String), text);
}
void NodeConfig::SetPortIrq(uint8_t value) { SetByte(bytes, ConfigField("PortIrq", FieldType::Byte), value); }
void NodeConfig::SetPortVector(std::string_view text) {
  SetText(bytes, ConfigField("PortVector", FieldType::String), text);
}
void NodeConfig::SetPortBase(std::string_view text) {
  SetText(bytes, ConfigField("PortBase", FieldType::String), text);
}
void NodeConfig::SetComPort(uint8_t value) { SetByte(bytes, ConfigField("ComPort", FieldType::Byte), value); }
void NodeConfig::SetBarForeground(uint8_t value) {
  SetByte(bytes, ConfigField("BarForeground", FieldType::Byte), value);
}
void NodeConfig::SetBarBackground(uint8_t value) {
  SetByte(bytes, ConfigField("BarBackground", FieldType::Byte), value);
}
void NodeConfig::SetPageForeground(uint8_t value) {
  SetByte(bytes, ConfigField("PageForeground", FieldType::Byte), value);
}
// Takes a byte and not a bool, and stores it unchanged: a 2 stays 2 in the record, though
// NoLocalColour reports it simply as true.
void NodeConfig::SetNoLocalColour(uint8_t value) {
  SetByte(bytes, ConfigField("NoLocalColour", FieldType::Byte), value);
}
// An index out of range is ignored without any report, and text past 65 characters is dropped so
// that it cannot run into the next macro's length byte.
void NodeConfig::SetMacro(int index, std::string_view text) {
  constexpr const FieldInfo& macros = ConfigField("Macros", FieldType::String);
  if (index < 0 || index >= macros.count) return;
  SetText(bytes, macros, text, static_cast<std::size_t>(index));
}

// DoorRecord

platform::ShortString DoorRecord::UserName() const { return GetText(bytes, DoorField("UserName", FieldType::String)); }
platform::ShortString DoorRecord::Location() const { return GetText(bytes, DoorField("Location", FieldType::String)); }
platform::ShortString DoorRecord::ConferenceAccess() const {
  return GetText(bytes, DoorField("ConferenceAccess", FieldType::String));
}
int16_t DoorRecord::Conference() const { return GetInt16(bytes, DoorField("Conference", FieldType::Int16)); }
uint8_t DoorRecord::SecurityLevel() const { return GetByte(bytes, DoorField("SecurityLevel", FieldType::Byte)); }
int32_t DoorRecord::UploadCount() const { return GetInt32(bytes, DoorField("UploadCount", FieldType::Int32)); }
int32_t DoorRecord::DownloadCount() const { return GetInt32(bytes, DoorField("DownloadCount", FieldType::Int32)); }
// The two totals are 8-byte doubles lying back to back at 235 and 243; their bits are copied with
// no conversion beyond byte order.
double DoorRecord::UploadTotal() const { return GetDouble(bytes, DoorField("UploadTotal", FieldType::Double)); }
double DoorRecord::DownloadTotal() const { return GetDouble(bytes, DoorField("DownloadTotal", FieldType::Double)); }
int32_t DoorRecord::Cps() const { return GetInt32(bytes, DoorField("Cps", FieldType::Int32)); }
int32_t DoorRecord::TimeLeft() const { return GetInt32(bytes, DoorField("TimeLeft", FieldType::Int32)); }
bool DoorRecord::Chatted() const { return GetFlag(bytes, DoorField("Chatted", FieldType::Byte)); }
bool DoorRecord::CarrierLost() const { return GetFlag(bytes, DoorField("CarrierLost", FieldType::Byte)); }
bool DoorRecord::FlagS() const { return GetFlag(bytes, DoorField("FlagS", FieldType::Byte)); }
bool DoorRecord::FlagC() const { return GetFlag(bytes, DoorField("FlagC", FieldType::Byte)); }
bool DoorRecord::StatusBarOn() const { return GetFlag(bytes, DoorField("StatusBarOn", FieldType::Byte)); }
bool DoorRecord::CaptureOn() const { return GetFlag(bytes, DoorField("CaptureOn", FieldType::Byte)); }
bool DoorRecord::FlagF() const { return GetFlag(bytes, DoorField("FlagF", FieldType::Byte)); }
bool DoorRecord::Paging() const { return GetFlag(bytes, DoorField("Paging", FieldType::Byte)); }
platform::ShortString DoorRecord::Graphics() const { return GetText(bytes, DoorField("Graphics", FieldType::String)); }
bool DoorRecord::LocalMode() const { return GetFlag(bytes, DoorField("LocalMode", FieldType::Byte)); }
int32_t DoorRecord::Baud() const { return GetInt32(bytes, DoorField("Baud", FieldType::Int32)); }

void DoorRecord::SetUserName(std::string_view text) { SetText(bytes, DoorField("UserName", FieldType::String), text); }
void DoorRecord::SetLocation(std::string_view text) { SetText(bytes, DoorField("Location", FieldType::String), text); }
void DoorRecord::SetConferenceAccess(std::string_view text) {
  SetText(bytes, DoorField("ConferenceAccess", FieldType::String), text);
}
void DoorRecord::SetConference(int16_t value) { SetInt16(bytes, DoorField("Conference", FieldType::Int16), value); }
void DoorRecord::SetSecurityLevel(uint8_t value) { SetByte(bytes, DoorField("SecurityLevel", FieldType::Byte), value); }
void DoorRecord::SetUploadCount(int32_t value) { SetInt32(bytes, DoorField("UploadCount", FieldType::Int32), value); }
void DoorRecord::SetDownloadCount(int32_t value) {
  SetInt32(bytes, DoorField("DownloadCount", FieldType::Int32), value);
}
void DoorRecord::SetUploadTotal(double value) { SetDouble(bytes, DoorField("UploadTotal", FieldType::Double), value); }
void DoorRecord::SetDownloadTotal(double value) {
  SetDouble(bytes, DoorField("DownloadTotal", FieldType::Double), value);
}
void DoorRecord::SetCps(int32_t value) { SetInt32(bytes, DoorField("Cps", FieldType::Int32), value); }
void DoorRecord::SetTimeLeft(int32_t value) { SetInt32(bytes, DoorField("TimeLeft", FieldType::Int32), value); }
void DoorRecord::SetChatted(bool on) { SetFlag(bytes, DoorField("Chatted", FieldType::Byte), on); }
void DoorRecord::SetCarrierLost(bool on) { SetFlag(bytes, DoorField("CarrierLost", FieldType::Byte), on); }
void DoorRecord::SetFlagS(bool on) { SetFlag(bytes, DoorField("FlagS", FieldType::Byte), on); }
void DoorRecord::SetFlagC(bool on) { SetFlag(bytes, DoorField("FlagC", FieldType::Byte), on); }
void DoorRecord::SetStatusBarOn(bool on) { SetFlag(bytes, DoorField("StatusBarOn", FieldType::Byte), on); }
void DoorRecord::SetCaptureOn(bool on) { SetFlag(bytes, DoorField("CaptureOn", FieldType::Byte), on); }
void DoorRecord::SetFlagF(bool on) { SetFlag(bytes, DoorField("FlagF", FieldType::Byte), on); }
void DoorRecord::SetPaging(bool on) { SetFlag(bytes, DoorField("Paging", FieldType::Byte), on); }
// Only three characters fit: "ABCD" is stored as "ABC" with a length of 3, filling bytes 761 to
// 764, right up to LocalMode at 765.
void DoorRecord::SetGraphics(std::string_view text) { SetText(bytes, DoorField("Graphics", FieldType::String), text); }
void DoorRecord::SetLocalMode(bool on) { SetFlag(bytes, DoorField("LocalMode", FieldType::Byte), on); }
// Stored as a 32-bit number, low byte first: 38400 is 0x9600, so bytes 1114 to 1117 become 00 96
// 00 00.
void DoorRecord::SetBaud(int32_t value) { SetInt32(bytes, DoorField("Baud", FieldType::Int32), value); }

// Both spans view tables with static storage, so they stay valid for the whole run. String rows
// already carry their worked-out capacity.
std::span<const FieldInfo> NodeConfigFields() { return nodeConfigFields; }
std::span<const FieldInfo> DoorRecordFields() { return doorRecordFields; }

// Reads one record from the start of the file, with the span's size as the record size, so the
// caller chooses how much is read by the span it passes. That size is handed on as 16 bits and
// must not exceed 65535.
void ReadNodeRecord(std::string_view path, uint8_t openMode, std::span<uint8_t> record) {
  platform::DosFile file;
  platform::AssignFile(file, path);
  platform::Check(platform::ResetRecords(file, static_cast<uint16_t>(record.size()), openMode), path);
  // ReadRecord gets a pointer without a length, so the record size set by ResetRecords has to
  // match the span behind it. Each result goes through Check together with the path.
  platform::Check(platform::ReadRecord(file, record.data()), path);
  platform::Check(platform::CloseFile(file), path);
}

}  // namespace session
