#include "platform/io_bus.h"

#include <vector>

#include "platform/machine.h"
#include "platform/wait.h"

namespace platform {
namespace {

struct Mapping {
  uint16_t first;
  uint16_t count;
  IoDevice* device;
};

// Few devices: a short list searched newest first beats a 64 Ki table.
std::vector<Mapping>& Mappings() {
  static std::vector<Mapping> mappings;
  return mappings;
}

const Mapping* Find(uint16_t port) {
  const auto& mappings = Mappings();
  for (auto it = mappings.rbegin(); it != mappings.rend(); ++it) {
    if (port >= it->first && port - it->first < it->count) return &*it;
  }
  return nullptr;
}

}  // namespace

void MapIo(uint16_t first, uint16_t count, IoDevice* device) {
  Mappings().push_back(Mapping{first, count, device});
}

void UnmapIo(IoDevice* device) {
  auto& mappings = Mappings();
  std::erase_if(mappings, [device](const Mapping& m) { return m.device == device; });
}

uint8_t InPort(uint16_t port) {
  // The machine builds itself on the first port access of the program.
  if (!MachineStarted()) StartMachine();
  DeliveryPoint();
  const Mapping* m = Find(port);
  const uint8_t value = m != nullptr ? m->device->Read(static_cast<uint16_t>(port - m->first)) : 0xFF;
  DeliveryPoint();
  return value;
}

void OutPort(uint16_t port, uint8_t value) {
  if (!MachineStarted()) StartMachine();
  DeliveryPoint();
  if (const Mapping* m = Find(port)) m->device->Write(static_cast<uint16_t>(port - m->first), value);
  DeliveryPoint();
}

}  // namespace platform
