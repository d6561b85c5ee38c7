#include "platform/pc/io_bus.h"

#include <array>
#include <vector>

#include "platform/pc/wait.h"

namespace platform {
namespace {

struct Mapping {
  uint16_t first;
  uint16_t count;
  IoDevice* device;
};

std::vector<Mapping>& Mappings() {
  static std::vector<Mapping> mappings;
  return mappings;
}

// Port number -> 1 + index of the newest mapping that covers it (0: none).
// Rebuilt on every (rare) mapping change, so that the hot paths of the
// interrupt handler and the transmit chain find their device in one step.
std::array<uint16_t, 65536>& Lookup() {
  static std::array<uint16_t, 65536> table{};
  return table;
}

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

const Mapping* Find(uint16_t port) {
  const uint16_t at = Lookup()[port];
  return at == 0 ? nullptr : &Mappings()[at - 1u];
}

}  // namespace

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

uint8_t InPort(uint16_t port) {
  DeliveryPoint();
  const Mapping* m = Find(port);
  const uint8_t value = m != nullptr ? m->device->Read(static_cast<uint16_t>(port - m->first)) : 0xFF;
  DeliveryPoint();
  return value;
}

void OutPort(uint16_t port, uint8_t value) {
  DeliveryPoint();
  if (const Mapping* m = Find(port)) m->device->Write(static_cast<uint16_t>(port - m->first), value);
  DeliveryPoint();
}

}  // namespace platform
