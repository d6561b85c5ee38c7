// The node-file tool's listing parser on arbitrary text: it either takes
// the listing or names a bad line, never writes outside the record, and a
// record it built shows and reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "tools/nodefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const tools::NodeFileKind kind =
      (data[0] & 1) != 0 ? tools::NodeFileKind::DoorRecord : tools::NodeFileKind::NodeConfig;
  const std::string_view listing(reinterpret_cast<const char*>(data + 1), size - 1);
  // An exactly sized heap block, so a write past the record is caught.
  std::vector<uint8_t> record(tools::RecordSizeOf(kind), 0);
  std::string error;
  if (!tools::ApplyListing(listing, record, kind, error)) {
    fuzzsupport::Require(error.starts_with("line "), "a refused listing names no line");
    return 0;
  }
  const std::string shown = tools::ShowRecord(record, kind);
  std::vector<uint8_t> again(record.size(), 0);
  fuzzsupport::Require(tools::ApplyListing(shown, again, kind, error), "a built record does not read back");
  fuzzsupport::Require(tools::ShowRecord(again, kind) == shown, "a built record shows differently");
  return 0;
}
