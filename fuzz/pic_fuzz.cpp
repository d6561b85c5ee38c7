// The 8259 pair as the board wires it (the slave's INT output on the
// master's cascade input, the master's on the processor) with the interrupt
// flag and delivery at the main line's delivery points, under random
// sequences: request lines rising and falling, writes and reads of both
// controllers' ports (initialisation words, masks, ends of interrupt,
// register selection), CLI and its restore, delivery points, and handlers
// that end their interrupt or not, drop their line, or raise another.
//
// The request path takes a short cut: a line's change reaches the INT
// output only when it changed the request and that request is above
// everything in service; the processor's side keeps its own flag of
// whether to deliver. The oracles, after every step and inside every
// handler:
//  - each controller's INT output is what Pending(), the plain answer, says;
//  - Pending() is the input a plain model of fully nested priority picks
//    from the controller's registers (the master's cascade input at the
//    slave's INT level);
//  - the processor is asked to deliver exactly when the flag is set, the
//    master's INT output is up and no handler runs;
//  - a register read gives the register the last OCW3 selected;
//  - and after a delivery point of the main line with the flag set, nothing
//    deliverable is left.
#include <array>
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <utility>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/pic_device.h"
#include "platform/pc/pic_registers.h"
#include "platform/pc/wait.h"

namespace {

using namespace platform::pic;
using fuzzsupport::Require;
using platform::PicDevice;

// What a handler does before its IRET.
enum class Handling : uint8_t {
  Return,          // nothing: its request stays in service
  EndOfInterrupt,  // the end of interrupt, to the slave first for its IRQs
  DropLine,        // its line falls, then the end of interrupt
  RaiseNext,       // the next IRQ's line rises, then the end of interrupt
  Unhooked,        // no handler: the BIOS's dummy one
};

struct Run {
  std::array<Handling, IrqCount> handling{};
  std::array<bool, IrqCount> lines{};
  // The register a command-port read gives, per controller, as the last
  // OCW3 selected it (ICW1 goes back to the IRR).
  bool readIsr[2] = {false, false};
  int depth = 0;  // handlers running
};
Run run;

PicDevice& Master() { return platform::detail::controllers.master; }
PicDevice& Slave() { return platform::detail::controllers.slave; }

int ModelPending(const PicDevice& pic, bool cascade, bool hasCascade) {
  auto requested = pic.request();
  if (hasCascade) {
    const uint8_t bit = InputBit(CascadeIrq);
    requested = static_cast<uint8_t>(cascade ? requested | bit : requested & ~bit);
  }
  const auto ready = static_cast<uint8_t>(requested & ~pic.mask());
  for (int input = 0; input < InputCount; ++input) {
    const uint8_t bit = InputBit(input);
    if ((pic.inService() & bit) != 0) return -1;
    if ((ready & bit) != 0) return input;
  }
  return -1;
}

void CheckPair() {
  const PicDevice& master = Master();
  const PicDevice& slave = Slave();
  Require(slave.IntLevel() == (slave.Pending() >= 0), "the slave's INT output disagrees with its Pending()");
  Require(master.IntLevel() == (master.Pending() >= 0), "the master's INT output disagrees with its Pending()");
  Require(slave.Pending() == ModelPending(slave, false, false), "the slave offers another input than priority picks");
  Require(master.Pending() == ModelPending(master, slave.IntLevel(), true),
          "the master offers another input than priority picks with the slave's INT on its cascade input");
  const auto& processor = platform::detail::processor;
  Require(processor.delivering == (run.depth > 0), "the processor's handler state is wrong");
  Require(platform::detail::deliveryGate.wanted == (processor.flag && master.IntLevel() && !processor.delivering),
          "the processor is asked for an interrupt other than the pair and the flag say");
}

// A delivery point of the main line with the flag set takes everything.
void CheckDelivered() {
  CheckPair();
  if (run.depth == 0 && platform::InterruptsEnabled()) {
    Require(!Master().IntLevel(), "a deliverable interrupt was left at a delivery point");
  }
}

void EndOfInterrupt(uint8_t irq) {
  if (OnSlave(irq)) platform::OutPort(SlaveCommandPort, NonSpecificEoi);
  platform::OutPort(MasterCommandPort, NonSpecificEoi);
}

template <std::size_t Irq>
void Handler() {
  constexpr auto irq = static_cast<uint8_t>(Irq);
  ++run.depth;
  Require(!platform::InterruptsEnabled(), "a handler runs with the flag set");
  CheckPair();
  switch (run.handling[Irq]) {
    case Handling::Return: break;
    case Handling::EndOfInterrupt: EndOfInterrupt(irq); break;
    case Handling::DropLine:
      run.lines[Irq] = false;
      platform::SetIrqLine(irq, false);
      CheckPair();
      EndOfInterrupt(irq);
      break;
    case Handling::RaiseNext: {
      constexpr auto next = static_cast<uint8_t>((Irq + 1) % IrqCount);
      run.lines[next] = true;
      platform::SetIrqLine(next, true);
      CheckPair();
      EndOfInterrupt(irq);
      break;
    }
    case Handling::Unhooked: break;
  }
  CheckPair();
  --run.depth;
}

template <std::size_t... Irqs>
constexpr std::array<platform::InterruptHandler, sizeof...(Irqs)> Handlers(std::index_sequence<Irqs...>) {
  return {&Handler<Irqs>...};
}
constexpr auto handlers = Handlers(std::make_index_sequence<IrqCount>());

uint8_t VectorOf(uint8_t irq) {
  const PicDevice& pic = OnSlave(irq) ? Slave() : Master();
  return static_cast<uint8_t>(pic.vectorBase() + InputOf(irq));
}

// The vector table after a reset of the pair, or after an ICW2 moved a base.
void Hook() {
  for (uint8_t irq = 0; irq < IrqCount; ++irq) {
    const bool hooked = run.handling[irq] != Handling::Unhooked;
    platform::SetVector(VectorOf(irq), hooked ? handlers[irq] : nullptr);
  }
}

void Start(FuzzedDataProvider& in) {
  run = Run{};
  for (Handling& h : run.handling) h = static_cast<Handling>(in.ConsumeIntegralInRange(0, 4));
  platform::ResetInterrupts();
  for (uint8_t irq = 0; irq < IrqCount; ++irq) platform::SetIrqLine(irq, false);
  Hook();
}

// A command word worth sending: the ones the interrupt code and drivers
// use, most of the time, and any byte now and then.
uint8_t CommandWord(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: return NonSpecificEoi;
    case 1: return static_cast<uint8_t>(Ocw2SpecificEoi | in.ConsumeIntegralInRange(0, 7));
    case 2: return ReadIrr;
    case 3: return ReadIsr;
    case 4: return static_cast<uint8_t>(Icw1Select | Icw1NeedsIcw4);
    default: return in.ConsumeIntegral<uint8_t>();
  }
}

void NoteCommand(int which, uint8_t value) {
  if ((value & Icw1Select) != 0) {
    run.readIsr[which] = false;
  } else if ((value & Ocw3Select) != 0 && (value & Ocw3ReadRegister) != 0) {
    run.readIsr[which] = (value & Ocw3ReadIsr) != 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Start(in);
  std::vector<bool> flags;  // the flags CLI saved, innermost last
  int steps = 0;
  while (in.remaining_bytes() > 0 && ++steps < 4000) {
    const auto irq = static_cast<uint8_t>(in.ConsumeIntegralInRange(0, IrqCount - 1));
    const int which = in.ConsumeIntegralInRange(0, 1);  // master or slave
    const uint16_t base = which == 0 ? MasterBase : SlaveBase;
    switch (in.ConsumeIntegralInRange(0, 9)) {
      case 0:
      case 1:  // a device's request line
        run.lines[irq] = in.ConsumeBool();
        platform::SetIrqLine(irq, run.lines[irq]);
        CheckPair();
        break;
      case 2: {  // a command word
        const uint8_t value = CommandWord(in);
        NoteCommand(which, value);
        platform::OutPort(static_cast<uint16_t>(base + Offset(Reg::Command)), value);
        CheckDelivered();
        Hook();  // an ICW2 may have moved the vectors
        break;
      }
      case 3:  // the data port: a mask, or the next initialisation word
        platform::OutPort(static_cast<uint16_t>(base + Offset(Reg::Data)), in.ConsumeIntegral<uint8_t>());
        CheckDelivered();
        Hook();
        break;
      case 4: {  // reads, straight from the controller and then through the bus
        PicDevice& pic = which == 0 ? Master() : Slave();
        const uint8_t selected = run.readIsr[which] ? pic.inService() : pic.request();
        Require(pic.Read(Offset(Reg::Command)) == selected, "the command port reads another register than selected");
        Require(pic.Read(Offset(Reg::Data)) == pic.mask(), "the data port does not read the mask");
        CheckPair();
        (void)platform::InPort(static_cast<uint16_t>(base + Offset(in.ConsumeBool() ? Reg::Data : Reg::Command)));
        CheckDelivered();
        break;
      }
      case 5:  // CLI
        flags.push_back(platform::DisableInterrupts());
        CheckPair();
        break;
      case 6:  // its restore
        if (flags.empty()) break;
        platform::RestoreInterrupts(flags.back());
        flags.pop_back();
        CheckDelivered();
        break;
      case 7:  // a delivery point without a port access (a tick read, a wait)
        platform::DeliveryPoint();
        CheckDelivered();
        break;
      case 8:  // a handler's way of acknowledging, from the main line
        EndOfInterrupt(irq);
        CheckDelivered();
        break;
      default:
        if (in.ConsumeIntegralInRange(0, 15) == 0) {
          Start(in);
          flags.clear();
          CheckPair();
        }
        break;
    }
  }
  // The next input starts from a machine with every line low.
  for (uint8_t irq = 0; irq < IrqCount; ++irq) platform::SetIrqLine(irq, false);
  platform::ResetInterrupts();
  return 0;
}
