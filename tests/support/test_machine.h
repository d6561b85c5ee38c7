// A fresh emulated machine for a test: the machine built from a default
// configuration (null lines, VGA with 25 rows, a fresh heap, the drives the
// test gives, none by default) with an in-process line on one COM port, and
// a clock the test moves.
#pragma once

#include <memory>

#include "platform/host/test_line.h"
#include "platform/machine.h"
#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/pc/interrupts.h"

namespace testsupport {

class TestMachine {
 public:
  // com is 1..8; a ManualClock starting at 12:00 is installed unless
  // hostClock is true. drives are the machine's DOS drives (NodeDrives for
  // a node on disk).
  explicit TestMachine(int com = 1, platform::UartChip chip = platform::UartChip::Uart16550A, bool hostClock = false,
                       const platform::DriveRoots& drives = {});
  ~TestMachine();
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  platform::TestLine& line() { return line_; }
  platform::UartDevice& uart() { return *uart_; }
  platform::ManualClock& clock() { return clock_; }

 private:
  platform::ManualClock clock_;
  platform::TestLine line_;
  platform::UartDevice* uart_ = nullptr;
  bool manual_;
};

}  // namespace testsupport
