#include "platform/pc/io_bus.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <vector>

namespace platform {
namespace {

struct Mapping {
  uint16_t first;
  uint16_t count;
  IoDevice* device;
};
// The mappings, oldest first.
std::vector<Mapping> mappings;

// A mapping change rewrites only the ports of the mappings themselves (a
// few dozen), never the whole table: the machine maps its devices one by
// one at every start.
void Paint(const Mapping& m, bool mapped) {
  auto& slots = detail::portSlots;
  for (uint32_t port = m.first; port < uint32_t{m.first} + m.count && port < 65536; ++port) {
    slots[port] = mapped ? detail::PortSlot{m.device, static_cast<uint16_t>(port - m.first)} : detail::PortSlot{};
  }
}

// After mappings were taken out: their ports are cleared, and every
// mapping left is painted again in order, so a port goes back to the
// newest one still covering it.
void Repaint(const std::vector<Mapping>& removed) {
  for (const Mapping& m : removed) Paint(m, false);
  for (const Mapping& m : mappings) Paint(m, true);
}

// Takes the mappings that match out of the list; what was taken out.
template <typename Match>
std::vector<Mapping> Remove(Match match) {
  std::vector<Mapping> removed;
  std::copy_if(mappings.begin(), mappings.end(), std::back_inserter(removed), match);
  std::erase_if(mappings, match);
  return removed;
}

}  // namespace

namespace detail {
std::array<PortSlot, 65536> portSlots{};
}  // namespace detail

void MapIo(uint16_t first, uint16_t count, IoDevice* device) {
  const auto same = [&](const Mapping& m) { return m.first == first && m.count == count && m.device == device; };
  // A device mapped again where it already is (the video's status register
  // at every video reset) takes the place of its earlier entry instead of
  // piling up behind it: the list would grow without end, each repaint
  // would take longer, and past 65535 entries the lookup's index would wrap.
  if (!mappings.empty() && same(mappings.back())) return;
  const std::vector<Mapping> removed = Remove(same);
  mappings.push_back(Mapping{first, count, device});
  if (removed.empty()) {
    Paint(mappings.back(), true);
  } else {
    Repaint(removed);
  }
}

void UnmapIo(IoDevice* device) {
  const std::vector<Mapping> removed = Remove([device](const Mapping& m) { return m.device == device; });
  if (!removed.empty()) Repaint(removed);
}

void ResetIoBus() {
  // Only the ports the mappings covered were ever painted.
  for (const Mapping& m : std::exchange(mappings, {})) Paint(m, false);
}

}  // namespace platform
