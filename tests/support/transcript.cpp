/*
 * Builds rows that describe bus actions and expectations, then runs them against the emulated
 * machine. The functions in namespace bus fill a BusRow, RunBus carries each one out through
 * RunRows, and Describe gives the text that names the row in a failure. Hooked handlers write to
 * one file-wide log, which RunBus clears at its start and later rows compare with what they
 * expect. The fields of a row change meaning with its operation, so builder, runner and
 * description have to agree on them.
 */
#include "tests/support/transcript.h"

#include <array>
#include <cstdio>
#include <utility>

#include "platform/host/test_line.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/pic_registers.h"
#include "platform/pc/wait.h"

namespace testsupport {

// The width is a minimum, not a limit: Hex(5, 2) gives "05" and Hex(0x3F8, 2) still gives "3F8".
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

const char* UartRegName(platform::uart::Reg reg) {
  using platform::uart::Reg;
  switch (reg) {
    // The names are those of the read side, so a write to Data is traced as RBR too.
    case Reg::Data: return "RBR";
    case Reg::IntEnable: return "IER";
    case Reg::IntId: return "IIR";
    case Reg::LineControl: return "LCR";
    case Reg::ModemControl: return "MCR";
    case Reg::LineStatus: return "LSR";
    case Reg::ModemStatus: return "MSR";
    case Reg::Scratch: return "SCR";
  }
  return "?";
}

namespace {

// What the recording handlers saw, since the transcript began.
struct HandlerLog {
  std::vector<int> taken;
  // Overwritten by each handler, so it keeps the latest one's view; it reads true until a handler
  // has run.
  bool flagInside = true;
};
HandlerLog handlerLog;

// A handler gets no argument that says which vector it serves, so there is one function per label,
// with the label fixed at compile time: Record<3> appends 3.
template <int Label>
void Record() {
  handlerLog.taken.push_back(Label);
  handlerLog.flagInside = platform::InterruptsEnabled();
}

template <std::size_t... Labels>
constexpr std::array<platform::InterruptHandler, sizeof...(Labels)> Recorders(std::index_sequence<Labels...>) {
  return {&Record<static_cast<int>(Labels)>...};
}
// Element n records label n. A label is only a mark chosen by the test, tied to no IRQ or vector,
// but it has to be below IrqCount.
constexpr auto recorders = Recorders(std::make_index_sequence<platform::pic::IrqCount>());

std::string Labels(const std::vector<int>& labels) {
  std::string s = "{";
  for (std::size_t i = 0; i < labels.size(); ++i) s += (i == 0 ? "" : ", ") + std::to_string(labels[i]);
  return s + "}";
}

std::string Pair(const char* what, const BusRow& row) {
  return std::string(what) + " master " + Hex(row.value) + ", slave " + Hex(row.slave);
}

BusRow Make(BusRow::Op op, const char* note = nullptr) {
  BusRow row{op};
  row.note = note;
  return row;
}

BusRow Views(BusRow::Op op, uint8_t master, uint8_t slave, const char* note) {
  BusRow row = Make(op, note);
  row.value = master;
  row.slave = slave;
  return row;
}

// Compares hex text so that a failure shows register values such as FB. The checks are not fatal,
// so a row wrong in both halves reports both.
void CheckView(const BusRow& row, uint8_t master, uint8_t slave) {
  EXPECT_EQ(Hex(master), Hex(row.value)) << "master";
  EXPECT_EQ(Hex(slave), Hex(row.slave)) << "slave";
}

}  // namespace

// Reads the fields by operation: port is the IRQ number for IrqLine and the vector for Hook, and
// mask holds the error bits for PeerInjects.
std::string BusRow::Describe() const {
  std::string s;
  const std::string at = Hex(port, 3) + (reg != nullptr ? std::string(" (") + reg + ")" : "");
  switch (op) {
    case Op::Out: s = "out " + at + " <- " + Hex(value); break;
    case Op::In:
      s = "in " + at + " -> " + Hex(value);
      if (mask != 0xFF) s += " under mask " + Hex(mask);
      break;
    case Op::Unmask: s = "unmask IRQ " + std::to_string(value); break;
    case Op::IrqLine: s = "IRQ " + std::to_string(port) + (value != 0 ? " high" : " low"); break;
    case Op::Deliver: s = "delivery point"; break;
    case Op::Cli: s = "CLI"; break;
    case Op::Sti: s = "flag restored"; break;
    case Op::Hook: s = "vector " + Hex(port) + " -> handler " + std::to_string(value); break;
    case Op::Taken: s = "handlers taken " + Labels(taken); break;
    case Op::FlagInHandler: s = std::string("flag inside the handler ") + (value != 0 ? "set" : "clear"); break;
    case Op::Enabled: s = std::string("flag ") + (value != 0 ? "set" : "clear"); break;
    case Op::Masks: s = Pair("masks", *this); break;
    case Op::Requests: s = Pair("requests", *this); break;
    case Op::InService: s = Pair("in service", *this); break;
    case Op::Bases: s = Pair("vector bases", *this); break;
    case Op::Delivered: s = std::to_string(value) + " interrupts delivered"; break;
    case Op::PeerSends: s = "peer sends \"" + text + "\""; break;
    case Op::PeerInjects: s = "character " + Hex(value) + " into the receiver, errors " + Hex(mask); break;
  }
  if (note != nullptr) s += std::string(" (") + note + ")";
  return s;
}

void RunBus(std::span<const BusRow> rows, platform::TestLine* peer) {
  handlerLog = HandlerLog{};
  // The machine's counter is not reset, so this is the base for Delivered rows: 40 here and 42
  // later count as 2.
  const uint64_t delivered = platform::DeliveredInterruptCount();
  // One saved state, not a stack: a second Cli before the Sti would replace it with the flag
  // already cleared. A Sti with no Cli before it restores an enabled flag.
  bool previousFlag = true;
  RunRows(rows, [&](const BusRow& row) {
    using Op = BusRow::Op;
    // Taken before the row acts, so the controller rows check what the earlier rows left behind.
    const platform::InterruptControllerView view = platform::PeekInterruptControllers();
    switch (row.op) {
      case Op::Out: platform::OutPort(row.port, row.value); break;
      // Only bits under the mask count: 61 read under mask 20 compares as 20. An expected value
      // with bits outside the mask can never match.
      case Op::In: EXPECT_EQ(Hex(platform::InPort(row.port) & row.mask), Hex(row.value)); break;
      case Op::Unmask: {
        const uint16_t port = platform::pic::MaskPortOf(row.value);
        // Writing back the value read keeps the other IRQs' bits; for IRQ 4 a mask of FF becomes
        // EF.
        platform::OutPort(port, static_cast<uint8_t>(platform::InPort(port) & ~platform::pic::IrqBit(row.value)));
        break;
      }
      case Op::IrqLine: platform::SetIrqLine(static_cast<uint8_t>(row.port), row.value != 0); break;
      case Op::Deliver: platform::DeliveryPoint(); break;
      case Op::Cli: previousFlag = platform::DisableInterrupts(); break;
      case Op::Sti: platform::RestoreInterrupts(previousFlag); break;
      case Op::Hook:
        // at() throws for a label without a recorder instead of reading past the array.
        platform::SetVector(static_cast<uint8_t>(row.port), recorders.at(static_cast<std::size_t>(row.value)));
        break;
      case Op::Taken: EXPECT_EQ(Labels(handlerLog.taken), Labels(row.taken)); break;
      case Op::FlagInHandler: EXPECT_EQ(handlerLog.flagInside, row.value != 0); break;
      case Op::Enabled: EXPECT_EQ(platform::InterruptsEnabled(), row.value != 0); break;
      case Op::Masks: CheckView(row, view.masterMask, view.slaveMask); break;
      case Op::Requests: CheckView(row, view.masterRequest, view.slaveRequest); break;
      case Op::InService: CheckView(row, view.masterInService, view.slaveInService); break;
      case Op::Bases: CheckView(row, view.masterBase, view.slaveBase); break;
      case Op::Delivered: EXPECT_EQ(platform::DeliveredInterruptCount() - delivered, row.value); break;
      case Op::PeerSends:
        // A fatal assertion leaves only this lambda; RunRows then sees the new failure and stops
        // the run.
        ASSERT_NE(peer, nullptr) << "a peer row needs the line";
        peer->Send(row.text);
        break;
      case Op::PeerInjects:
        ASSERT_NE(peer, nullptr) << "a peer row needs the line";
        peer->InjectNow(row.value, row.mask);
        break;
    }
  });
}

namespace bus {

using platform::uart::Reg;

BusRow Out(uint16_t port, uint8_t value, const char* note) {
  BusRow row = Make(BusRow::Op::Out, note);
  row.port = port;
  row.value = value;
  return row;
}

BusRow Out(uint16_t base, Reg reg, uint8_t value, const char* note) {
  BusRow row = Out(platform::uart::PortOf(base, reg), value, note);
  row.reg = UartRegName(reg);
  return row;
}

BusRow In(uint16_t port, uint8_t value, const char* note) { return InBits(port, 0xFF, value, note); }

BusRow In(uint16_t base, Reg reg, uint8_t value, const char* note) { return InBits(base, reg, 0xFF, value, note); }

BusRow InBits(uint16_t port, uint8_t mask, uint8_t value, const char* note) {
  BusRow row = Make(BusRow::Op::In, note);
  row.port = port;
  row.mask = mask;
  row.value = value;
  return row;
}

BusRow InBits(uint16_t base, Reg reg, uint8_t mask, uint8_t value, const char* note) {
  BusRow row = InBits(platform::uart::PortOf(base, reg), mask, value, note);
  row.reg = UartRegName(reg);
  return row;
}

BusRow Unmask(uint8_t irq) {
  BusRow row = Make(BusRow::Op::Unmask);
  row.value = irq;
  return row;
}

BusRow IrqLine(uint8_t irq, bool level) {
  BusRow row = Make(BusRow::Op::IrqLine);
  row.port = irq;
  row.value = level ? 1 : 0;
  return row;
}

BusRow Deliver() { return Make(BusRow::Op::Deliver); }
BusRow Cli() { return Make(BusRow::Op::Cli); }
BusRow Sti(const char* note) { return Make(BusRow::Op::Sti, note); }

BusRow Hook(uint8_t vector, int label) {
  BusRow row = Make(BusRow::Op::Hook);
  row.port = vector;
  row.value = static_cast<uint8_t>(label);
  return row;
}

BusRow Taken(std::vector<int> labels, const char* note) {
  BusRow row = Make(BusRow::Op::Taken, note);
  row.taken = std::move(labels);
  return row;
}

BusRow FlagInHandler(bool enabled) {
  BusRow row = Make(BusRow::Op::FlagInHandler);
  row.value = enabled ? 1 : 0;
  return row;
}

BusRow Enabled(bool enabled) {
  BusRow row = Make(BusRow::Op::Enabled);
  row.value = enabled ? 1 : 0;
  return row;
}

BusRow Masks(uint8_t master, uint8_t slave, const char* note) { return Views(BusRow::Op::Masks, master, slave, note); }
BusRow Requests(uint8_t master, uint8_t slave, const char* note) {
  return Views(BusRow::Op::Requests, master, slave, note);
}
BusRow InService(uint8_t master, uint8_t slave, const char* note) {
  return Views(BusRow::Op::InService, master, slave, note);
}
BusRow Bases(uint8_t master, uint8_t slave) { return Views(BusRow::Op::Bases, master, slave, nullptr); }

BusRow Delivered(int count, const char* note) {
  BusRow row = Make(BusRow::Op::Delivered, note);
  // The row keeps the count in 8 bits, so expected counts run from 0 to 255.
  row.value = static_cast<uint8_t>(count);
  return row;
}

BusRow PeerSends(std::string text) {
  BusRow row = Make(BusRow::Op::PeerSends);
  row.text = std::move(text);
  return row;
}

BusRow PeerInjects(uint8_t byte, uint8_t errors) {
  BusRow row = Make(BusRow::Op::PeerInjects);
  row.value = byte;
  // Set even when there are no errors, because the field's default is FF.
  row.mask = errors;
  return row;
}

}  // namespace bus

}  // namespace testsupport
