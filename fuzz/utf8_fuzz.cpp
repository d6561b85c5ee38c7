// The UTF-8 codec of a UTF-8 caller's line. Two checks per input:
//  - bytes from the caller: decoding them in one piece and in the pieces the
//    input chooses gives the same bytes, and never more bytes than came;
//  - bytes from the door: what goes out is UTF-8 through and through (it
//    decodes without a single "?" the door did not send, and holds no 0xFF
//    a telnet line would double), and decoded it gives the door's bytes
//    back with nothing but the cursor homes after screen clears added.
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "platform/host/utf8_codec.h"

namespace {

std::vector<uint8_t> Decode(const std::vector<uint8_t>& bytes) {
  platform::Utf8Decoder decoder;
  std::vector<uint8_t> out;
  decoder.Feed(bytes.data(), bytes.size(), out);
  decoder.Finish(out);
  return out;
}

// The bytes with every ESC [ H taken out, scanning from the left, and how
// many there were.
std::vector<uint8_t> WithoutHomes(const std::vector<uint8_t>& bytes, std::size_t& homes) {
  static constexpr std::string_view Home = "\x1B[H";
  homes = 0;
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes.size() - i >= Home.size() &&
        std::string_view(reinterpret_cast<const char*>(bytes.data() + i), Home.size()) == Home) {
      i += Home.size();
      ++homes;
      continue;
    }
    out.push_back(bytes[i++]);
  }
  return out;
}

void FromTheCaller(FuzzedDataProvider& in) {
  const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 4096));
  const std::vector<uint8_t> whole = Decode(bytes);
  fuzzsupport::Require(whole.size() <= bytes.size(), "more bytes came in than the caller sent");

  platform::Utf8Decoder pieces;
  std::vector<uint8_t> split;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t n = std::min(bytes.size() - at, in.ConsumeIntegralInRange<std::size_t>(1, 7));
    pieces.Feed(bytes.data() + at, n, split);
    at += n;
  }
  pieces.Finish(split);
  fuzzsupport::Require(split == whole, "split input decodes to other bytes");
}

void FromTheDoor(FuzzedDataProvider& in) {
  const std::vector<uint8_t> door = in.ConsumeRemainingBytes<uint8_t>();
  platform::Utf8Encoder encoder;
  std::vector<uint8_t> wire;
  for (uint8_t b : door) {
    platform::Utf8Encoder::Encoded out{};
    const std::size_t n = encoder.Encode(b, out);
    fuzzsupport::Require(n >= 1 && n <= out.size(), "a byte became nothing or too much");
    wire.insert(wire.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
  }
  for (uint8_t b : wire) fuzzsupport::Require(b != 0xFF, "0xFF went out on a UTF-8 line");

  // Decoded, the wire is the door's bytes with ESC [ H after some of them:
  // without every ESC [ H, the two are the same.
  std::size_t wireHomes = 0;
  std::size_t doorHomes = 0;
  const std::vector<uint8_t> back = WithoutHomes(Decode(wire), wireHomes);
  fuzzsupport::Require(back == WithoutHomes(door, doorHomes), "what went out does not decode to what the door sent");
  fuzzsupport::Require(wireHomes >= doorHomes, "a home the door sent went missing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    FromTheCaller(in);
  } else {
    FromTheDoor(in);
  }
  return 0;
}
