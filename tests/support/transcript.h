// Register transcripts: a test written as rows of port writes, reads with
// the values they must give, line events and the interrupt state expected,
// run in order, each row named in the failure it causes.
//
// RunRows is the runner for any kind of row (a row says what it does with
// Describe()); the bus rows below drive the emulated machine at its I/O
// ports and interrupt lines, as a program and the devices do. Suites that
// drive one device alone keep their own rows beside their tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "platform/pc/uart_registers.h"

namespace platform {
class TestLine;
}

namespace testsupport {

// "3F" for 0x3F; digits pads with zeros.
std::string Hex(unsigned value, int digits = 2);
// The register names of the data sheets, for traces: "RBR", "IER", "IIR",
// "LCR", "MCR", "LSR", "MSR", "SCR".
const char* UartRegName(platform::uart::Reg reg);

// Runs the rows in order, each under a trace "row N: <what it does>". The
// run stops at the first row that fails: the rows after it would only
// repeat the fault.
template <typename Row, typename Apply>
void RunRows(std::span<const Row> rows, Apply&& apply) {
  const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
  const int before = result->total_part_count();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i + 1 << ": " << rows[i].Describe());
    apply(rows[i]);
    if (result->total_part_count() != before) return;
  }
}

// ---- bus rows ----------------------------------------------------------------

struct BusRow {
  enum class Op : uint8_t {
    Out,            // OUT port, value
    In,             // IN port: the bits under mask must equal value
    Unmask,         // clear an IRQ's bit in its mask register (read, AND NOT, write)
    IrqLine,        // an IRQ input goes to a level
    Deliver,        // a delivery point of the main line
    Cli,            // the interrupt flag cleared, its previous state kept ...
    Sti,            // ... and restored (a delivery point)
    Hook,           // a vector set to the handler that records label
    Taken,          // the labels of the handlers run since the transcript began
    FlagInHandler,  // the interrupt flag as the last handler saw it
    Enabled,        // the interrupt flag now
    Masks,          // the controllers' mask registers (master, slave)
    Requests,       // their request registers
    InService,      // their in-service registers
    Bases,          // their vector bases
    Delivered,      // interrupts delivered since the transcript began
    PeerSends,      // the peer on the line sends text (queued, fed as the UART takes it)
    PeerInjects,    // a character straight into the UART's receiver, with LSR error bits
  };
  Op op;
  uint16_t port = 0;
  uint8_t value = 0;  // written or expected; the master's for the controller views
  uint8_t mask = 0xFF;
  uint8_t slave = 0;          // the slave's for the controller views
  const char* reg = nullptr;  // the UART register the port is, for the trace
  std::vector<int> taken{};
  std::string text{};
  const char* note = nullptr;

  std::string Describe() const;
};

// Runs bus rows on the machine as it stands. The peer rows need the line
// behind the UART they talk to.
void RunBus(std::span<const BusRow> rows, platform::TestLine* peer = nullptr);
inline void RunBus(std::initializer_list<BusRow> rows, platform::TestLine* peer = nullptr) {
  RunBus(std::span<const BusRow>(rows.begin(), rows.size()), peer);
}

namespace bus {

BusRow Out(uint16_t port, uint8_t value, const char* note = nullptr);
BusRow Out(uint16_t base, platform::uart::Reg reg, uint8_t value, const char* note = nullptr);
BusRow In(uint16_t port, uint8_t value, const char* note = nullptr);
BusRow In(uint16_t base, platform::uart::Reg reg, uint8_t value, const char* note = nullptr);
BusRow InBits(uint16_t port, uint8_t mask, uint8_t value, const char* note = nullptr);
BusRow InBits(uint16_t base, platform::uart::Reg reg, uint8_t mask, uint8_t value, const char* note = nullptr);
BusRow Unmask(uint8_t irq);
BusRow IrqLine(uint8_t irq, bool level);
BusRow Deliver();
BusRow Cli();
BusRow Sti(const char* note = nullptr);
BusRow Hook(uint8_t vector, int label);
BusRow Taken(std::vector<int> labels, const char* note = nullptr);
BusRow FlagInHandler(bool enabled);
BusRow Enabled(bool enabled);
BusRow Masks(uint8_t master, uint8_t slave, const char* note = nullptr);
BusRow Requests(uint8_t master, uint8_t slave, const char* note = nullptr);
BusRow InService(uint8_t master, uint8_t slave, const char* note = nullptr);
BusRow Bases(uint8_t master, uint8_t slave);
BusRow Delivered(int count, const char* note = nullptr);
BusRow PeerSends(std::string text);
BusRow PeerInjects(uint8_t byte, uint8_t errors = 0);

}  // namespace bus

}  // namespace testsupport
