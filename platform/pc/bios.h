// BIOS data and services of the emulated AT: the timer-tick counter at
// 0040:006C, the machine model byte at F000:FFFE and interrupt 15h
// function C0h (system configuration).
#pragma once

#include <cstdint>

namespace platform {

// The timer ticks 1193182/65536 times a second and the BIOS wraps the count
// at midnight, after this many ticks.
inline constexpr uint32_t TicksPerDay = 1573040;
inline constexpr double TicksPerSecond = 1193182.0 / 65536.0;
// One tick, to the microsecond below.
inline constexpr int64_t TickMicros = int64_t{65536} * 1'000'000 / 1193182;
static_assert(TickMicros == 54'925);

// Ticks since local midnight, derived from the current clock and read as one
// consistent 32-bit value (never a torn read across a carry). A tick read is
// a delivery point.
uint32_t ReadTickCount();

// The same count for a given number of seconds since midnight.
uint32_t TicksForSecondOfDay(double secondsOfDay);

// How long, in microseconds of the current clock, until the count has gone
// on by the given number of ticks from the one it shows now (the start of
// that tick): what a wait for the next moment a count changes sleeps. A
// wait of so long always finds the count there.
int64_t MicrosUntilTicksPass(int64_t ticks);

// Model bytes: 0xFC is the AT (and many clones); PS/2-class machines differ.
inline constexpr uint8_t ModelAt = 0xFC;
uint8_t ReadModelByte();

// Interrupt 15h function C0h. Returns false when the BIOS does not support
// the call (carry set); otherwise fills the feature byte 1 of the table,
// whose bit 1 says a Micro Channel bus is present and bit 6 a second 8259.
struct SystemConfiguration {
  uint8_t model = ModelAt;
  uint8_t submodel = 0;
  uint8_t revision = 0;
  uint8_t feature1 = 0x70;  // RTC, second 8259 (cascaded IRQ 2), INT 15h/4Fh
};
bool ReadSystemConfiguration(SystemConfiguration& out);

// Tests substitute the machine: a PS/2 model byte, a Micro Channel table, or
// a BIOS without the call.
struct MachineIdentity {
  uint8_t model = ModelAt;
  bool hasConfigurationCall = true;
  SystemConfiguration configuration{};
};
void SetMachineIdentity(const MachineIdentity& identity);
void ResetMachineIdentity();

}  // namespace platform
