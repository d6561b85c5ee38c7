#include "session/records.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace session {
namespace {

// Offsets of the listed fields. Everything between them is reserved.
namespace cfg {
constexpr uint16_t ConferenceDir = 113, DoorDir = 174, CaptureDir = 723, PortIrq = 845, PortVector = 846,
                   PortBase = 850, ComPort = 857, BarForeground = 1546, BarBackground = 1547, PageForeground = 1548,
                   NoLocalColour = 1553, Macros = 2313, MacroStride = 66;
}
namespace rec {
constexpr uint16_t UserName = 0, Location = 31, ConferenceAccess = 202, Conference = 206, SecurityLevel = 214,
                   UploadCount = 227, DownloadCount = 231, UploadTotal = 235, DownloadTotal = 243, Cps = 267,
                   TimeLeft = 368, Chatted = 737, CarrierLost = 740, FlagS = 754, FlagC = 755, StatusBarOn = 756,
                   CaptureOn = 757, FlagF = 758, Paging = 760, Graphics = 761, LocalMode = 765, Baud = 1114;
}

// Capacities: the declared string[N], or the room to the next listed field
// minus the length byte, capped at a ShortString's 255.
constexpr uint16_t Room(uint16_t from, uint16_t next) {
  return static_cast<uint16_t>(std::min<int>(next - from - 1, platform::ShortStringMax));
}

constexpr FieldInfo nodeConfigFields[] = {
    {"ConferenceDir", cfg::ConferenceDir, FieldType::String, 60},
    {"DoorDir", cfg::DoorDir, FieldType::String, Room(cfg::DoorDir, cfg::CaptureDir)},
    {"CaptureDir", cfg::CaptureDir, FieldType::String, Room(cfg::CaptureDir, cfg::PortIrq)},
    {"PortIrq", cfg::PortIrq, FieldType::Byte, 0},
    {"PortVector", cfg::PortVector, FieldType::String, 3},
    {"PortBase", cfg::PortBase, FieldType::String, 6},
    {"ComPort", cfg::ComPort, FieldType::Byte, 0},
    {"BarForeground", cfg::BarForeground, FieldType::Byte, 0},
    {"BarBackground", cfg::BarBackground, FieldType::Byte, 0},
    {"PageForeground", cfg::PageForeground, FieldType::Byte, 0},
    {"NoLocalColour", cfg::NoLocalColour, FieldType::Byte, 0},
    {"Macros", cfg::Macros, FieldType::String, 65, MacroCount, cfg::MacroStride},
};

constexpr FieldInfo doorRecordFields[] = {
    {"UserName", rec::UserName, FieldType::String, 30},
    {"Location", rec::Location, FieldType::String, Room(rec::Location, rec::ConferenceAccess)},
    {"ConferenceAccess", rec::ConferenceAccess, FieldType::String, 3},
    {"Conference", rec::Conference, FieldType::Int16, 0},
    {"SecurityLevel", rec::SecurityLevel, FieldType::Byte, 0},
    {"UploadCount", rec::UploadCount, FieldType::Int32, 0},
    {"DownloadCount", rec::DownloadCount, FieldType::Int32, 0},
    {"UploadTotal", rec::UploadTotal, FieldType::Double, 0},
    {"DownloadTotal", rec::DownloadTotal, FieldType::Double, 0},
    {"Cps", rec::Cps, FieldType::Int32, 0},
    {"TimeLeft", rec::TimeLeft, FieldType::Int32, 0},
    {"Chatted", rec::Chatted, FieldType::Byte, 0},
    {"CarrierLost", rec::CarrierLost, FieldType::Byte, 0},
    {"FlagS", rec::FlagS, FieldType::Byte, 0},
    {"FlagC", rec::FlagC, FieldType::Byte, 0},
    {"StatusBarOn", rec::StatusBarOn, FieldType::Byte, 0},
    {"CaptureOn", rec::CaptureOn, FieldType::Byte, 0},
    {"FlagF", rec::FlagF, FieldType::Byte, 0},
    {"Paging", rec::Paging, FieldType::Byte, 0},
    {"Graphics", rec::Graphics, FieldType::String, 3},
    {"LocalMode", rec::LocalMode, FieldType::Byte, 0},
    {"Baud", rec::Baud, FieldType::Int32, 0},
};

template <typename T>
T ReadLittle(std::span<const uint8_t> record, std::size_t offset) {
  std::array<uint8_t, sizeof(T)> raw{};
  std::copy_n(record.data() + offset, sizeof(T), raw.data());
  if constexpr (std::endian::native == std::endian::big) std::reverse(raw.begin(), raw.end());
  T value;
  std::memcpy(&value, raw.data(), sizeof(T));
  return value;
}

template <typename T>
void WriteLittle(std::span<uint8_t> record, std::size_t offset, T value) {
  std::array<uint8_t, sizeof(T)> raw{};
  std::memcpy(raw.data(), &value, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(raw.begin(), raw.end());
  std::copy_n(raw.data(), sizeof(T), record.data() + offset);
}

uint8_t Flag(bool on) { return on ? 1 : 0; }

}  // namespace

platform::ShortString ReadShortString(std::span<const uint8_t> record, std::size_t offset) {
  if (offset >= record.size()) return {};
  // A length byte may claim more than the record holds (the file is the
  // BBS's, not ours): read no further than the record's last byte.
  const std::size_t length = std::min<std::size_t>(record[offset], record.size() - offset - 1);
  return platform::ShortString(std::string_view(reinterpret_cast<const char*>(record.data() + offset + 1), length));
}

void WriteShortString(std::span<uint8_t> record, std::size_t offset, std::size_t capacity, std::string_view text) {
  if (offset >= record.size()) return;
  const std::size_t length = std::min({text.size(), capacity, record.size() - offset - 1});
  // Only the length byte and the characters change; the bytes after them
  // keep whatever the BBS left there.
  record[offset] = static_cast<uint8_t>(length);
  std::copy_n(text.data(), length, reinterpret_cast<char*>(record.data() + offset + 1));
}

uint8_t ReadByte(std::span<const uint8_t> record, std::size_t offset) { return record[offset]; }
void WriteByte(std::span<uint8_t> record, std::size_t offset, uint8_t value) { record[offset] = value; }
int16_t ReadInt16(std::span<const uint8_t> record, std::size_t offset) { return ReadLittle<int16_t>(record, offset); }
void WriteInt16(std::span<uint8_t> record, std::size_t offset, int16_t value) { WriteLittle(record, offset, value); }
int32_t ReadInt32(std::span<const uint8_t> record, std::size_t offset) { return ReadLittle<int32_t>(record, offset); }
void WriteInt32(std::span<uint8_t> record, std::size_t offset, int32_t value) { WriteLittle(record, offset, value); }
double ReadDouble(std::span<const uint8_t> record, std::size_t offset) { return ReadLittle<double>(record, offset); }
void WriteDouble(std::span<uint8_t> record, std::size_t offset, double value) { WriteLittle(record, offset, value); }

// NodeConfig

platform::ShortString NodeConfig::ConferenceDir() const { return ReadShortString(bytes, cfg::ConferenceDir); }
platform::ShortString NodeConfig::DoorDir() const { return ReadShortString(bytes, cfg::DoorDir); }
platform::ShortString NodeConfig::CaptureDir() const { return ReadShortString(bytes, cfg::CaptureDir); }
uint8_t NodeConfig::PortIrq() const { return bytes[cfg::PortIrq]; }
platform::ShortString NodeConfig::PortVector() const { return ReadShortString(bytes, cfg::PortVector); }
platform::ShortString NodeConfig::PortBase() const { return ReadShortString(bytes, cfg::PortBase); }
uint8_t NodeConfig::ComPort() const { return bytes[cfg::ComPort]; }
uint8_t NodeConfig::BarForeground() const { return bytes[cfg::BarForeground]; }
uint8_t NodeConfig::BarBackground() const { return bytes[cfg::BarBackground]; }
uint8_t NodeConfig::PageForeground() const { return bytes[cfg::PageForeground]; }
bool NodeConfig::NoLocalColour() const { return bytes[cfg::NoLocalColour] != 0; }
platform::ShortString NodeConfig::Macro(int index) const {
  if (index < 0 || index >= MacroCount) return {};
  return ReadShortString(bytes, cfg::Macros + cfg::MacroStride * static_cast<std::size_t>(index));
}

void NodeConfig::SetConferenceDir(std::string_view text) { WriteShortString(bytes, cfg::ConferenceDir, 60, text); }
void NodeConfig::SetDoorDir(std::string_view text) {
  WriteShortString(bytes, cfg::DoorDir, Room(cfg::DoorDir, cfg::CaptureDir), text);
}
void NodeConfig::SetCaptureDir(std::string_view text) {
  WriteShortString(bytes, cfg::CaptureDir, Room(cfg::CaptureDir, cfg::PortIrq), text);
}
void NodeConfig::SetPortIrq(uint8_t value) { bytes[cfg::PortIrq] = value; }
void NodeConfig::SetPortVector(std::string_view text) { WriteShortString(bytes, cfg::PortVector, 3, text); }
void NodeConfig::SetPortBase(std::string_view text) { WriteShortString(bytes, cfg::PortBase, 6, text); }
void NodeConfig::SetComPort(uint8_t value) { bytes[cfg::ComPort] = value; }
void NodeConfig::SetBarForeground(uint8_t value) { bytes[cfg::BarForeground] = value; }
void NodeConfig::SetBarBackground(uint8_t value) { bytes[cfg::BarBackground] = value; }
void NodeConfig::SetPageForeground(uint8_t value) { bytes[cfg::PageForeground] = value; }
void NodeConfig::SetNoLocalColour(uint8_t value) { bytes[cfg::NoLocalColour] = value; }
void NodeConfig::SetMacro(int index, std::string_view text) {
  if (index < 0 || index >= MacroCount) return;
  WriteShortString(bytes, cfg::Macros + cfg::MacroStride * static_cast<std::size_t>(index), 65, text);
}

// DoorRecord

platform::ShortString DoorRecord::UserName() const { return ReadShortString(bytes, rec::UserName); }
platform::ShortString DoorRecord::Location() const { return ReadShortString(bytes, rec::Location); }
platform::ShortString DoorRecord::ConferenceAccess() const { return ReadShortString(bytes, rec::ConferenceAccess); }
int16_t DoorRecord::Conference() const { return ReadInt16(bytes, rec::Conference); }
uint8_t DoorRecord::SecurityLevel() const { return bytes[rec::SecurityLevel]; }
int32_t DoorRecord::UploadCount() const { return ReadInt32(bytes, rec::UploadCount); }
int32_t DoorRecord::DownloadCount() const { return ReadInt32(bytes, rec::DownloadCount); }
double DoorRecord::UploadTotal() const { return ReadDouble(bytes, rec::UploadTotal); }
double DoorRecord::DownloadTotal() const { return ReadDouble(bytes, rec::DownloadTotal); }
int32_t DoorRecord::Cps() const { return ReadInt32(bytes, rec::Cps); }
int32_t DoorRecord::TimeLeft() const { return ReadInt32(bytes, rec::TimeLeft); }
bool DoorRecord::Chatted() const { return bytes[rec::Chatted] != 0; }
bool DoorRecord::CarrierLost() const { return bytes[rec::CarrierLost] != 0; }
bool DoorRecord::FlagS() const { return bytes[rec::FlagS] != 0; }
bool DoorRecord::FlagC() const { return bytes[rec::FlagC] != 0; }
bool DoorRecord::StatusBarOn() const { return bytes[rec::StatusBarOn] != 0; }
bool DoorRecord::CaptureOn() const { return bytes[rec::CaptureOn] != 0; }
bool DoorRecord::FlagF() const { return bytes[rec::FlagF] != 0; }
bool DoorRecord::Paging() const { return bytes[rec::Paging] != 0; }
platform::ShortString DoorRecord::Graphics() const { return ReadShortString(bytes, rec::Graphics); }
bool DoorRecord::LocalMode() const { return bytes[rec::LocalMode] != 0; }
int32_t DoorRecord::Baud() const { return ReadInt32(bytes, rec::Baud); }

void DoorRecord::SetUserName(std::string_view text) { WriteShortString(bytes, rec::UserName, 30, text); }
void DoorRecord::SetLocation(std::string_view text) {
  WriteShortString(bytes, rec::Location, Room(rec::Location, rec::ConferenceAccess), text);
}
void DoorRecord::SetConferenceAccess(std::string_view text) { WriteShortString(bytes, rec::ConferenceAccess, 3, text); }
void DoorRecord::SetConference(int16_t value) { WriteInt16(bytes, rec::Conference, value); }
void DoorRecord::SetSecurityLevel(uint8_t value) { bytes[rec::SecurityLevel] = value; }
void DoorRecord::SetUploadCount(int32_t value) { WriteInt32(bytes, rec::UploadCount, value); }
void DoorRecord::SetDownloadCount(int32_t value) { WriteInt32(bytes, rec::DownloadCount, value); }
void DoorRecord::SetUploadTotal(double value) { WriteDouble(bytes, rec::UploadTotal, value); }
void DoorRecord::SetDownloadTotal(double value) { WriteDouble(bytes, rec::DownloadTotal, value); }
void DoorRecord::SetCps(int32_t value) { WriteInt32(bytes, rec::Cps, value); }
void DoorRecord::SetTimeLeft(int32_t value) { WriteInt32(bytes, rec::TimeLeft, value); }
void DoorRecord::SetChatted(bool on) { bytes[rec::Chatted] = Flag(on); }
void DoorRecord::SetCarrierLost(bool on) { bytes[rec::CarrierLost] = Flag(on); }
void DoorRecord::SetFlagS(bool on) { bytes[rec::FlagS] = Flag(on); }
void DoorRecord::SetFlagC(bool on) { bytes[rec::FlagC] = Flag(on); }
void DoorRecord::SetStatusBarOn(bool on) { bytes[rec::StatusBarOn] = Flag(on); }
void DoorRecord::SetCaptureOn(bool on) { bytes[rec::CaptureOn] = Flag(on); }
void DoorRecord::SetFlagF(bool on) { bytes[rec::FlagF] = Flag(on); }
void DoorRecord::SetPaging(bool on) { bytes[rec::Paging] = Flag(on); }
void DoorRecord::SetGraphics(std::string_view text) { WriteShortString(bytes, rec::Graphics, 3, text); }
void DoorRecord::SetLocalMode(bool on) { bytes[rec::LocalMode] = Flag(on); }
void DoorRecord::SetBaud(int32_t value) { WriteInt32(bytes, rec::Baud, value); }

std::span<const FieldInfo> NodeConfigFields() { return nodeConfigFields; }
std::span<const FieldInfo> DoorRecordFields() { return doorRecordFields; }

}  // namespace session
