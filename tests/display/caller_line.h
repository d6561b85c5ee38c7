// The caller's end of the session's serial line for the display suite: a
// fresh machine with the in-process line on COM1, the serial layer started
// as the program starts it, and the session's port opened on it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/dos/exit_chain.h"
#include "platform/pc/wait.h"
#include "serial/port.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "session/session.h"
#include "tests/support/test_machine.h"

namespace testsupport {

class CallerLine {
 public:
  explicit CallerLine(uint16_t outSize = 4096) : machine_(1) {
    // A fresh exit chain, which the port layer's close goes on.
    platform::ResetExitChain();
    serial::RestartSerialForTest();
    serial::OpenPort(port_, 0, 256, outSize);
    EXPECT_NE(port_, nullptr);
    session::Session.SessionPort = port_;
  }
  ~CallerLine() {
    session::Session.SessionPort = nullptr;
    serial::ClosePort(port_);
    platform::ResetExitChain();
  }
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;

  // Everything sent so far, once the transmit chain has emptied the buffer.
  std::string Bytes() {
    serial::DrainOutput(port_, 100);
    platform::IdleWait(0);
    const auto& sent = machine_.line().Sent();
    return std::string(sent.begin(), sent.end());
  }
  void Clear() {
    Bytes();
    machine_.line().ClearSent();
  }
  platform::ManualClock& clock() { return machine_.clock(); }
  platform::TestLine& line() { return machine_.line(); }

 private:
  TestMachine machine_;
  serial::PortRec* port_ = nullptr;
};

}  // namespace testsupport
