// The PC's I/O port space. Devices (the UARTs, the two 8259 controllers, the
// CGA status register) are mapped onto port ranges; the code above reaches
// them only through InPort and OutPort, exactly as a real-mode program does
// with IN and OUT. Every access is an interrupt delivery point. The bus
// knows nothing of what is mapped on it: the machine root maps the devices
// when it builds the machine; until then every port floats.
#pragma once

#include <array>
#include <cstdint>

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
// For every port number the device of the newest mapping that covers it
// (null: none) and the port's offset within that mapping, so that an
// access finds its device and register in one load. The driver's every
// byte is a handful of port accesses: they are inline.
struct PortSlot {
  IoDevice* device;
  uint16_t offset;
};
extern std::array<PortSlot, 65536> portSlots;
}  // namespace detail

// An unmapped port reads as 0xFF (a floating bus) and ignores writes.
inline uint8_t InPort(uint16_t port) {
  DeliveryPoint();
  uint8_t value = 0xFF;
  if (const detail::PortSlot& slot = detail::portSlots[port]; slot.device != nullptr) {
    value = slot.device->Read(slot.offset);
  }
  DeliveryPoint();
  return value;
}

inline void OutPort(uint16_t port, uint8_t value) {
  DeliveryPoint();
  if (const detail::PortSlot& slot = detail::portSlots[port]; slot.device != nullptr) {
    slot.device->Write(slot.offset, value);
  }
  DeliveryPoint();
}

}  // namespace platform
