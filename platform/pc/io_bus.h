// The PC's I/O port space. Devices (the UARTs, the two 8259 controllers, the
// CGA status register) are mapped onto port ranges; the code above reaches
// them only through InPort and OutPort, exactly as a real-mode program does
// with IN and OUT. Every access is an interrupt delivery point. The bus
// knows nothing of what is mapped on it: the machine root maps the devices
// when it builds the machine; until then every port floats.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/pc/wait.h"

namespace platform {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  // offset is the port number minus the first port of the mapping.
  virtual uint8_t Read(uint16_t offset) = 0;
  virtual void Write(uint16_t offset, uint8_t value) = 0;
};

// Maps count ports from first onto a device (the caller keeps ownership);
// a later mapping of the same ports replaces the earlier one.
void MapIo(uint16_t first, uint16_t count, IoDevice* device);
// Removes every mapping of the device.
void UnmapIo(IoDevice* device);
// Removes every mapping: the bus of a machine not built yet (or taken
// down), on which every port floats.
void ResetIoBus();

namespace detail {
struct PortMapping {
  uint16_t first;
  uint16_t count;
  IoDevice* device;
};
// The mappings, oldest first, and for every port number 1 + the index of
// the newest mapping that covers it (0: none), so that the hot paths of the
// interrupt handler and the transmit chain find their device in one step.
// The driver's every byte is a dozen port accesses: they are inline.
extern std::vector<PortMapping> portMappings;
extern std::array<uint16_t, 65536> portIndex;
}  // namespace detail

// An unmapped port reads as 0xFF (a floating bus) and ignores writes.
inline uint8_t InPort(uint16_t port) {
  DeliveryPoint();
  uint8_t value = 0xFF;
  if (const uint16_t at = detail::portIndex[port]; at != 0) {
    const detail::PortMapping& m = detail::portMappings[at - 1u];
    value = m.device->Read(static_cast<uint16_t>(port - m.first));
  }
  DeliveryPoint();
  return value;
}

inline void OutPort(uint16_t port, uint8_t value) {
  DeliveryPoint();
  if (const uint16_t at = detail::portIndex[port]; at != 0) {
    const detail::PortMapping& m = detail::portMappings[at - 1u];
    m.device->Write(static_cast<uint16_t>(port - m.first), value);
  }
  DeliveryPoint();
}

}  // namespace platform
