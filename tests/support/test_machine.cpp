/*
 * Builds a machine with an in-process line on the chosen COM port, on a manual clock fixed at noon
 * unless the host's is wanted, and undoes both at the end.
 */
#include "tests/support/test_machine.h"

namespace testsupport {

namespace {
platform::LocalDateTime Noon() {
  platform::LocalDateTime at;
  at.year = 2024;
  at.month = 3;
  at.day = 14;
  at.dayOfWeek = 4;
  at.hour = 12;
  return at;
}
}  // namespace

TestMachine::TestMachine(int com, platform::UartChip chip, bool hostClock, const platform::DriveRoots& drives)
    : clock_(Noon()), manual_(!hostClock) {
  if (manual_) platform::SetClock(&clock_);
  platform::MachineConfig config;
  config.drives = drives;
  platform::ComPortConfig& port = config.com[static_cast<std::size_t>(com - 1)];
  port.spec.chip = chip;
  port.line = &line_;
  platform::StartMachine(config);
  uart_ = platform::ComUart(com);
}

TestMachine::~TestMachine() {
  // The machine was given a pointer to line_, so it stops before that member goes.
  platform::ShutdownMachine();
  if (manual_) platform::SetClock(nullptr);
}

}  // namespace testsupport
