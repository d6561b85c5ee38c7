#include "platform/pc/bios.h"

#include "platform/pc/clock.h"
#include "platform/pc/wait.h"

namespace platform {
namespace {

MachineIdentity identity;

}  // namespace

uint32_t TicksForSecondOfDay(double secondsOfDay) {
  const auto ticks = static_cast<uint32_t>(secondsOfDay * TicksPerSecond);
  return ticks >= TicksPerDay ? TicksPerDay - 1 : ticks;
}

namespace {
double SecondsOfDayNow() {
  const LocalDateTime now = CurrentClock().Now();
  return now.hour * 3600.0 + now.minute * 60.0 + now.second + now.microsecond / 1e6;
}
}  // namespace

uint32_t ReadTickCount() {
  PumpHostEdges();
  return TicksForSecondOfDay(SecondsOfDayNow());
}

int64_t MicrosUntilTicksPass(int64_t ticks) {
  if (ticks <= 0) return 0;
  const double seconds = SecondsOfDayNow();
  const double target =
      (static_cast<double>(TicksForSecondOfDay(seconds)) + static_cast<double>(ticks)) / TicksPerSecond;
  // Rounded up, and a microsecond over, so that rounding never leaves the
  // count one short. Rounded by hand: the maths library's ceil is all that
  // would load it at every start.
  const double micros = (target - seconds) * 1e6;
  auto whole = static_cast<int64_t>(micros);  // toward zero: the ceiling when negative
  if (static_cast<double>(whole) < micros) ++whole;
  return whole + 1;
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
