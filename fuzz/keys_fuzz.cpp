// The host terminal's key decoder on arbitrary bytes arriving at arbitrary
// times: it never produces more keystrokes than bytes, always decides a
// held ESC once its wait is over, and plain printable ASCII comes out as
// the keystrokes of those characters.
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "platform/host/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  platform::KeyDecoder decoder;
  int64_t now = in.ConsumeIntegral<int32_t>();
  std::size_t fed = 0;
  bool plain = true;  // only printable ASCII so far
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> keys;
  while (in.remaining_bytes() > 0) {
    const uint8_t b = in.ConsumeIntegral<uint8_t>();
    // Mostly bytes of one burst, now and then a pause past the ESC wait.
    const uint8_t gap = in.ConsumeIntegral<uint8_t>();
    now += gap < 200 ? gap : int64_t{gap} * 1000;
    if (const std::optional<int64_t> deadline = decoder.Deadline(); deadline && *deadline <= now) decoder.Expire(now);
    decoder.Feed(b, now);
    ++fed;
    bytes.push_back(b);
    plain = plain && b >= 0x20 && b < 0x7F;
    for (uint16_t k : decoder.Take()) keys.push_back(k);
  }
  now += platform::LoneEscapeMicros;
  decoder.Expire(now);
  for (uint16_t k : decoder.Take()) keys.push_back(k);
  fuzzsupport::Require(!decoder.Deadline().has_value(), "something is still held after its wait");
  fuzzsupport::Require(keys.size() <= fed, "more keystrokes than bytes");
  if (plain) {
    fuzzsupport::Require(keys.size() == bytes.size(), "printable ASCII lost a key");
    for (std::size_t i = 0; i < keys.size(); ++i) {
      fuzzsupport::Require(keys[i] == platform::AsciiKeystroke(bytes[i]), "printable ASCII decoded wrongly");
    }
  }
  return 0;
}
