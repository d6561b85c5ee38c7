// A port layer and UART driver started over on a fresh emulated machine,
// with the in-process line on COM1.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/dos/exit_chain.h"
#include "platform/dos/heap.h"
#include "platform/pc/uart_registers.h"
#include "platform/pc/wait.h"
#include "serial/port.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "tests/support/test_machine.h"
#include "tests/support/transcript.h"

namespace serial {
// Failures show the states by number, as the status bytes have them.
inline void PrintTo(FlowState state, std::ostream* out) { *out << "FlowState " << static_cast<int>(state); }
inline void PrintTo(TxHold hold, std::ostream* out) { *out << "TxHold " << static_cast<int>(hold); }
}  // namespace serial

class SerialTest : public testing::Test {
 public:
  // Where port number 0 finds its UART.
  static constexpr uint16_t Com1 = 0x3F8;

 protected:
  explicit SerialTest(platform::UartChip chip = platform::UartChip::Uart16550A) : machine_(1, chip) {
    // A fresh exit chain, which the port layer's close goes on.
    platform::ResetExitChain();
    serial::RestartSerialForTest();
  }
  ~SerialTest() override {
    serial::ClosePort(port);
    platform::ResetExitChain();
  }

  void Open(uint16_t inSize = 100, uint16_t outSize = 100) {
    serial::OpenPort(port, 0, inSize, outSize);
    ASSERT_EQ(serial::AsyncStatus, 0);
    ASSERT_NE(port, nullptr);
  }
  // Lets the line and the interrupt handler run.
  static void Settle() { platform::IdleWait(0); }
  // A register of COM1's UART as it stands, acknowledging nothing.
  uint8_t PeekUart(platform::uart::Reg reg) { return uart().Peek(platform::uart::Offset(reg)); }
  std::string Sent() {
    const auto& s = machine_.line().Sent();
    return std::string(s.begin(), s.end());
  }
  std::string ReadAll() {
    std::string got;
    while (serial::CharReady(port)) {
      uint8_t ch = 0;
      serial::GetChar(port, ch);
      got.push_back(static_cast<char>(ch));
    }
    return got;
  }

  // Lines for other ports; declared before the machine so they outlive it.
  platform::TestLine spare_[2];
  testsupport::TestMachine machine_;
  platform::TestLine& line() { return machine_.line(); }
  platform::UartDevice& uart() { return machine_.uart(); }
  serial::PortRec* port = nullptr;
};
