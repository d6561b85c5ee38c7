#include "platform/pc/io_bus.h"

#include <array>
#include <vector>

namespace platform {
namespace {

using Mapping = detail::PortMapping;

std::vector<Mapping>& Mappings() { return detail::portMappings; }

// Rebuilt on every (rare) mapping change.
std::array<uint16_t, 65536>& Lookup() { return detail::portIndex; }

void Rebuild() {
  auto& table = Lookup();
  table.fill(0);
  const auto& mappings = Mappings();
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    for (uint32_t port = mappings[i].first; port < uint32_t{mappings[i].first} + mappings[i].count && port < 65536;
         ++port) {
      table[port] = static_cast<uint16_t>(i + 1);
    }
  }
}

}  // namespace

namespace detail {
std::vector<PortMapping> portMappings;
std::array<uint16_t, 65536> portIndex{};
}  // namespace detail

void MapIo(uint16_t first, uint16_t count, IoDevice* device) {
  auto& mappings = Mappings();
  const auto same = [&](const Mapping& m) { return m.first == first && m.count == count && m.device == device; };
  // A device mapped again where it already is (the video's status register
  // at every video reset) takes the place of its earlier entry instead of
  // piling up behind it: the list would grow without end, each rebuild
  // would take longer, and past 65535 entries the lookup's index would wrap.
  if (!mappings.empty() && same(mappings.back())) return;
  std::erase_if(mappings, same);
  mappings.push_back(Mapping{first, count, device});
  Rebuild();
}

void UnmapIo(IoDevice* device) {
  auto& mappings = Mappings();
  std::erase_if(mappings, [device](const Mapping& m) { return m.device == device; });
  Rebuild();
}

void ResetIoBus() {
  Mappings().clear();
  Rebuild();
}

}  // namespace platform
