// The host BBS's per-node records: CONFIG.<node> (NodeConfig, 10000 bytes)
// and SXDOOR.<node> (DoorRecord, 1453 bytes).
//
// Both are kept as the raw bytes of the file, so every byte the door does
// not know about (the reserved areas) goes back to the file untouched. The
// accessors read and write the listed fields at their offsets: integers
// little-endian, doubles IEEE 754, strings as ShortStrings whose length byte
// is trusted only as far as the record reaches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/dos/strings.h"

namespace session {

inline constexpr std::size_t NodeConfigSize = 10000;
inline constexpr std::size_t DoorRecordSize = 1453;
inline constexpr int MacroCount = 20;

enum class FieldType : uint8_t { String, Byte, Int16, Int32, Double };

// One listed field of a record. For strings, capacity is the most characters
// a writer may store: the declared string[N], or for a string listed without
// one, the room up to the next listed field (and never more than 255).
struct FieldInfo {
  std::string_view name;  // as in the record tables, e.g. "UserName"
  uint16_t offset;
  FieldType type;
  uint16_t capacity;    // strings only
  uint8_t count = 1;    // > 1 for an array of equal fields (the macros)
  uint16_t stride = 0;  // bytes between array elements
};

// Raw record access shared by both records; offsets are trusted (they come
// from the tables below), lengths read from the file are not.
platform::ShortString ReadShortString(std::span<const uint8_t> record, std::size_t offset);
void WriteShortString(std::span<uint8_t> record, std::size_t offset, std::size_t capacity, std::string_view text);
uint8_t ReadByte(std::span<const uint8_t> record, std::size_t offset);
void WriteByte(std::span<uint8_t> record, std::size_t offset, uint8_t value);
int16_t ReadInt16(std::span<const uint8_t> record, std::size_t offset);
void WriteInt16(std::span<uint8_t> record, std::size_t offset, int16_t value);
int32_t ReadInt32(std::span<const uint8_t> record, std::size_t offset);
void WriteInt32(std::span<uint8_t> record, std::size_t offset, int32_t value);
double ReadDouble(std::span<const uint8_t> record, std::size_t offset);
void WriteDouble(std::span<uint8_t> record, std::size_t offset, double value);

struct NodeConfig {
  std::array<uint8_t, NodeConfigSize> bytes{};

  platform::ShortString ConferenceDir() const;  // with its trailing backslash
  platform::ShortString DoorDir() const;        // without a trailing backslash
  platform::ShortString CaptureDir() const;     // without a trailing backslash
  uint8_t PortIrq() const;
  platform::ShortString PortVector() const;
  platform::ShortString PortBase() const;
  uint8_t ComPort() const;
  uint8_t BarForeground() const;
  uint8_t BarBackground() const;
  uint8_t PageForeground() const;
  bool NoLocalColour() const;
  platform::ShortString Macro(int index) const;  // 0..19; out of range reads empty

  void SetConferenceDir(std::string_view text);
  void SetDoorDir(std::string_view text);
  void SetCaptureDir(std::string_view text);
  void SetPortIrq(uint8_t value);
  void SetPortVector(std::string_view text);
  void SetPortBase(std::string_view text);
  void SetComPort(uint8_t value);
  void SetBarForeground(uint8_t value);
  void SetBarBackground(uint8_t value);
  void SetPageForeground(uint8_t value);
  void SetNoLocalColour(uint8_t value);
  void SetMacro(int index, std::string_view text);

  std::span<uint8_t> Span() { return bytes; }
  std::span<const uint8_t> Span() const { return bytes; }
};

struct DoorRecord {
  std::array<uint8_t, DoorRecordSize> bytes{};

  platform::ShortString UserName() const;  // empty: no caller data present
  platform::ShortString Location() const;
  platform::ShortString ConferenceAccess() const;
  int16_t Conference() const;
  uint8_t SecurityLevel() const;
  int32_t UploadCount() const;
  int32_t DownloadCount() const;
  double UploadTotal() const;
  double DownloadTotal() const;
  int32_t Cps() const;
  int32_t TimeLeft() const;
  bool Chatted() const;
  bool CarrierLost() const;
  bool FlagS() const;
  bool FlagC() const;
  bool StatusBarOn() const;
  bool CaptureOn() const;
  bool FlagF() const;
  bool Paging() const;
  platform::ShortString Graphics() const;  // exactly "ANS" means ANSI colour
  bool LocalMode() const;
  int32_t Baud() const;

  void SetUserName(std::string_view text);
  void SetLocation(std::string_view text);
  void SetConferenceAccess(std::string_view text);
  void SetConference(int16_t value);
  void SetSecurityLevel(uint8_t value);
  void SetUploadCount(int32_t value);
  void SetDownloadCount(int32_t value);
  void SetUploadTotal(double value);
  void SetDownloadTotal(double value);
  void SetCps(int32_t value);
  void SetTimeLeft(int32_t value);
  // Flags: the door stores 1 for on, 0 for off.
  void SetChatted(bool on);
  void SetCarrierLost(bool on);
  void SetFlagS(bool on);
  void SetFlagC(bool on);
  void SetStatusBarOn(bool on);
  void SetCaptureOn(bool on);
  void SetFlagF(bool on);
  void SetPaging(bool on);
  void SetGraphics(std::string_view text);
  void SetLocalMode(bool on);
  void SetBaud(int32_t value);

  std::span<uint8_t> Span() { return bytes; }
  std::span<const uint8_t> Span() const { return bytes; }
};

static_assert(sizeof(NodeConfig) == NodeConfigSize);
static_assert(sizeof(DoorRecord) == DoorRecordSize);

// The listed fields, in offset order: the tables the accessors above are
// built on, and from which tools show or edit a record by field name.
std::span<const FieldInfo> NodeConfigFields();
std::span<const FieldInfo> DoorRecordFields();

// Reads one record from the start of a node file, the record's own size,
// opened in openMode (a platform::Open* file mode: the records are opened
// for writing too, as the board's own program opens them, and only read);
// a failure ends the program with its run-time error, naming the file. The
// one reader of the node's records for the door's start and the merge.
void ReadNodeRecord(std::string_view path, uint8_t openMode, std::span<uint8_t> record);

}  // namespace session
