// The serial layer started over the way the program starts it (port layer,
// UART driver, tick timer), for tests and benchmarks that need an open
// session port on whatever machine they built.
#pragma once

#include "platform/dos/exit_chain.h"
#include "serial/port.h"
#include "serial/timer.h"
#include "serial/uart.h"

namespace testsupport {

inline void StartSerialLayerForTest() {
  platform::ResetExitChain();
  serial::ResetPortLayerForTest();
  serial::StartPortLayer();
  serial::ResetUartDriverForTest();
  serial::InstallUartDriver();
  serial::StartTickTimer();
}

}  // namespace testsupport
