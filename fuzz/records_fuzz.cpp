// Node records from arbitrary bytes (a CONFIG or SXDOOR of any content,
// length bytes included) through every typed accessor, the node-file
// tool's listing of them, and the listing read back: what the tool shows
// of a record must write back into a record that shows the same, and a
// second round must change nothing.
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "session/records.h"
#include "tools/nodefile.h"

namespace {

// Where the field reads go, so that none of them is optimised away.
volatile double Sink;

void TouchEveryField(const session::NodeConfig& c, const session::DoorRecord& d) {
  std::size_t total = c.ConferenceDir().Length() + c.DoorDir().Length() + c.CaptureDir().Length() +
                      c.PortVector().Length() + c.PortBase().Length() + d.UserName().Length() + d.Location().Length() +
                      d.ConferenceAccess().Length() + d.Graphics().Length();
  for (int i = -1; i <= session::MacroCount; ++i) total += c.Macro(i).Length();
  total += c.PortIrq() + c.ComPort() + c.BarForeground() + c.BarBackground() + c.PageForeground();
  total += static_cast<std::size_t>(c.NoLocalColour()) + d.SecurityLevel();
  const double sums = d.UploadTotal() + d.DownloadTotal() + d.UploadCount() + d.DownloadCount() + d.Cps() +
                      d.TimeLeft() + d.Baud() + d.Conference();
  const bool flags = d.Chatted() || d.CarrierLost() || d.FlagS() || d.FlagC() || d.StatusBarOn() || d.CaptureOn() ||
                     d.FlagF() || d.Paging() || d.LocalMode();
  Sink = static_cast<double>(total) + sums + (flags ? 1 : 0);
}

// A length byte past its field's room is read as far as the record
// reaches, but no listing may write it back; such a record must be refused
// by name, and the rest of the round trip runs with the lengths cut.
bool CutOverlongStrings(std::vector<uint8_t>& bytes, tools::NodeFileKind kind) {
  bool cut = false;
  for (const session::FieldInfo& field : tools::FieldsOf(kind)) {
    if (field.type != session::FieldType::String) continue;
    for (int i = 0; i < field.count; ++i) {
      uint8_t& length = bytes[field.offset + static_cast<std::size_t>(i) * field.stride];
      if (length > field.capacity) {
        length = static_cast<uint8_t>(field.capacity);
        cut = true;
      }
    }
  }
  return cut;
}

void RoundTrip(std::vector<uint8_t> original, tools::NodeFileKind kind) {
  std::vector<uint8_t> cutCopy = original;
  if (CutOverlongStrings(cutCopy, kind)) {
    std::vector<uint8_t> scratch(original.size(), 0);
    std::string error;
    fuzzsupport::Require(!tools::ApplyListing(tools::ShowRecord(original, kind), scratch, kind, error) &&
                             error.find("text longer than") != std::string::npos,
                         "an overlong string was written back or refused for another reason");
    original = cutCopy;
  }
  const std::string shown = tools::ShowRecord(original, kind);
  std::vector<uint8_t> rebuilt(tools::RecordSizeOf(kind), 0);
  std::string error;
  fuzzsupport::Require(tools::ApplyListing(shown, rebuilt, kind, error), "a shown listing does not read back");
  const std::string reshown = tools::ShowRecord(rebuilt, kind);
  std::vector<uint8_t> again(tools::RecordSizeOf(kind), 0);
  fuzzsupport::Require(tools::ApplyListing(reshown, again, kind, error), "a second listing does not read back");
  fuzzsupport::Require(again == rebuilt, "a listing round trip is not stable");
  fuzzsupport::Require(tools::ShowRecord(again, kind) == reshown, "a shown record changes on a second round");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool door = in.ConsumeBool();
  const tools::NodeFileKind kind = door ? tools::NodeFileKind::DoorRecord : tools::NodeFileKind::NodeConfig;
  std::vector<uint8_t> bytes = in.ConsumeRemainingBytes<uint8_t>();
  bytes.resize(tools::RecordSizeOf(kind), 0);

  session::NodeConfig config;
  session::DoorRecord record;
  if (door) {
    std::copy(bytes.begin(), bytes.end(), record.bytes.begin());
  } else {
    std::copy(bytes.begin(), bytes.end(), config.bytes.begin());
  }
  TouchEveryField(config, record);
  RoundTrip(bytes, kind);
  return 0;
}
