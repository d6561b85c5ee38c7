#include "platform/pc/bios.h"

#include "platform/pc/clock.h"
#include "platform/pc/wait.h"

namespace platform {
namespace {

constexpr double TicksPerSecond = 1193182.0 / 65536.0;

MachineIdentity identity;

}  // namespace

uint32_t TicksForSecondOfDay(double secondsOfDay) {
  const auto ticks = static_cast<uint32_t>(secondsOfDay * TicksPerSecond);
  return ticks >= TicksPerDay ? TicksPerDay - 1 : ticks;
}

uint32_t ReadTickCount() {
  PumpHostEdges();
  const LocalDateTime now = CurrentClock().Now();
  const double seconds = now.hour * 3600.0 + now.minute * 60.0 + now.second + now.microsecond / 1e6;
  return TicksForSecondOfDay(seconds);
}

uint8_t ReadModelByte() { return identity.model; }

bool ReadSystemConfiguration(SystemConfiguration& out) {
  if (!identity.hasConfigurationCall) return false;
  out = identity.configuration;
  return true;
}

void SetMachineIdentity(const MachineIdentity& id) { identity = id; }

void ResetMachineIdentity() { identity = MachineIdentity{}; }

}  // namespace platform
