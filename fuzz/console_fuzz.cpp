// The console protocol's reader on arbitrary bytes, cut into arbitrary
// pieces, as a console socket delivers them: it never reads past what came,
// once broken it stays broken, and every message it gives back is made
// again, byte for byte, from what it read (nothing is half taken).
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "platform/host/console_protocol.h"

namespace {

void Append(std::string& out, const platform::ConsoleMessage& m) {
  switch (m.kind) {
    case platform::ConsoleKind::Hello: platform::AppendConsoleHello(out, m.hello); break;
    case platform::ConsoleKind::InfoRequest: platform::AppendConsoleInfoRequest(out); break;
    case platform::ConsoleKind::Info: platform::AppendConsoleInfo(out, m.info); break;
    case platform::ConsoleKind::Frame: platform::AppendConsoleFrame(out, m.frame); break;
    case platform::ConsoleKind::Keys: platform::AppendConsoleKeys(out, m.keys.data(), m.keys.size()); break;
    case platform::ConsoleKind::End: platform::AppendConsoleEnd(out, m.exitStatus); break;
    case platform::ConsoleKind::Bye: platform::AppendConsoleBye(out); break;
    case platform::ConsoleKind::Bell: platform::AppendConsoleBell(out, m.bells); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The first bytes say how the rest is cut; the rest is the stream.
  std::vector<std::size_t> cuts;
  const int pieces = in.ConsumeIntegralInRange<int>(0, 8);
  cuts.reserve(static_cast<std::size_t>(pieces));
  for (int i = 0; i < pieces; ++i) cuts.push_back(in.ConsumeIntegralInRange<std::size_t>(1, 9000));
  const std::string stream = in.ConsumeRemainingBytesAsString();

  platform::ConsoleReader reader;
  std::string again;
  bool broken = false;
  std::size_t fed = 0, piece = 0;
  while (fed < stream.size()) {
    const std::size_t take = cuts.empty() ? stream.size() : cuts[piece++ % cuts.size()];
    const std::string_view part = std::string_view(stream).substr(fed, take);
    reader.Feed(part);
    fed += part.size();
    platform::ConsoleMessage m;
    for (;;) {
      const platform::ConsoleReader::Result r = reader.Next(m);
      if (r == platform::ConsoleReader::Result::Nothing) break;
      if (r == platform::ConsoleReader::Result::Broken) {
        fuzzsupport::Require(!reader.Problem().empty(), "broken without a reason");
        broken = true;
        break;
      }
      fuzzsupport::Require(!broken, "a message after the stream broke");
      Append(again, m);
      fuzzsupport::Require(again.size() <= fed, "a message read past what came");
      if (m.kind == platform::ConsoleKind::Frame) {
        fuzzsupport::Require(m.frame.cells.size() == static_cast<std::size_t>(m.frame.rows) * 160,
                             "a frame's cells do not fill its rows");
      }
    }
    if (broken) {
      platform::ConsoleMessage after;
      fuzzsupport::Require(reader.Next(after) == platform::ConsoleReader::Result::Broken, "broken did not stay so");
    }
  }
  fuzzsupport::Require(stream.compare(0, again.size(), again) == 0, "a message is not what its bytes said");
  if (!broken) {
    fuzzsupport::Require(reader.Partial() == (again.size() < stream.size()), "what is left over is not told");
  }
  return 0;
}
