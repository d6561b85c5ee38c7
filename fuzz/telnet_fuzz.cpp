// The telnet line decoder. Two checks per input:
//  - raw bytes: decoding them in one piece and in the pieces the input
//    chooses gives the same data and the same answers, and every answer is
//    one well-formed three-byte negotiation, never more answers than
//    requests;
//  - a stream built from data bytes (sent as the encoder sends them) mixed
//    with commands, negotiations and subnegotiations: exactly the data
//    comes out, CR NUL read as CR, nothing of a command among it.
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "platform/host/telnet.h"

namespace {

using namespace platform::telnet;

void CheckReplies(const std::vector<uint8_t>& reply, std::size_t requests) {
  fuzzsupport::Require(reply.size() % 3 == 0, "an answer is not three bytes");
  fuzzsupport::Require(reply.size() / 3 <= requests, "more answers than requests");
  for (std::size_t i = 0; i < reply.size(); i += 3) {
    fuzzsupport::Require(reply[i] == Iac && reply[i + 1] >= Will && reply[i + 1] <= Dont, "malformed answer");
  }
}

std::size_t CountRequests(const std::vector<uint8_t>& bytes) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == Iac && bytes[i + 1] >= Will && bytes[i + 1] <= Dont) ++n;
  }
  return n;
}

void RawBytes(FuzzedDataProvider& in) {
  const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 4096));
  platform::TelnetDecoder whole;
  std::vector<uint8_t> data, reply;
  whole.Feed(bytes.data(), bytes.size(), data, reply);
  CheckReplies(reply, CountRequests(bytes));

  platform::TelnetDecoder pieces;
  std::vector<uint8_t> data2, reply2;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t n = std::min(bytes.size() - at, in.ConsumeIntegralInRange<std::size_t>(1, 17));
    pieces.Feed(bytes.data() + at, n, data2, reply2);
    at += n;
  }
  fuzzsupport::Require(data2 == data, "split input decodes to other data");
  fuzzsupport::Require(reply2 == reply, "split input gets other answers");
}

void BuiltStream(FuzzedDataProvider& in) {
  std::vector<uint8_t> stream, expected;
  bool lastWasDataCr = false;
  while (in.remaining_bytes() > 0) {
    const int kind = in.ConsumeIntegralInRange(0, 7);
    if (kind <= 3) {
      const uint8_t b = in.ConsumeIntegral<uint8_t>();
      platform::TelnetEncode(b, stream);
      if (!(b == 0 && lastWasDataCr)) expected.push_back(b);
      lastWasDataCr = b == '\r' && !(b == 0 && lastWasDataCr);
      continue;
    }
    lastWasDataCr = false;
    stream.push_back(Iac);
    if (kind == 4) {
      stream.push_back(in.ConsumeIntegralInRange<uint8_t>(Will, Dont));
      stream.push_back(in.ConsumeIntegral<uint8_t>());
    } else if (kind == 5) {
      // A subnegotiation; its body may hold doubled IACs.
      stream.push_back(Sb);
      const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 12);
      for (std::size_t i = 0; i < n; ++i) {
        const uint8_t b = in.ConsumeIntegral<uint8_t>();
        stream.push_back(b);
        if (b == Iac) stream.push_back(Iac);
      }
      stream.push_back(Iac);
      stream.push_back(Se);
    } else {
      // A two-byte command (NOP, GA, AYT, ...).
      uint8_t command = in.ConsumeIntegralInRange<uint8_t>(Se, Sb - 1);
      if (kind == 7) command = in.ConsumeIntegralInRange<uint8_t>(0, Se - 1);  // not a command: dropped too
      stream.push_back(command);
    }
  }
  platform::TelnetDecoder decoder;
  std::vector<uint8_t> data, reply;
  decoder.Feed(stream.data(), stream.size(), data, reply);
  fuzzsupport::Require(data == expected, "a built stream decodes to other data");
  CheckReplies(reply, CountRequests(stream));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    RawBytes(in);
  } else {
    BuiltStream(in);
  }
  return 0;
}
