// The UART driver with its interrupt service over the emulated machine and
// the device model, under random sequences: a peer that sends (queued or
// straight into the receiver, with parity, framing and break errors),
// modem-line changes, a line that holds the transmitter, reads, writes and
// peeks of the ring buffers, flow-control settings, flushes, line
// settings, time passing, and raw register accesses from outside the
// driver. After every step: the counts match the ring pointers and stay
// within the buffers, every character read is the next one of what the
// peer sent (none duplicated or invented, some possibly lost), and, while
// nothing but the driver writes the transmitter and no flow characters are
// sent, what reaches the line is exactly what was written, in order: none
// lost, whatever the line's pace, but those an output flush discarded. And
// every read of the UART's registers, the driver's or anyone's, gives what
// the UART's Peek gave for the register just before: the UART's short cuts
// for a chip that only sends answer to its plain path in the states the
// driver's own transmit chain leads it into, a held line among them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fuzzer/FuzzedDataProvider.h>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "platform/dos/exit_chain.h"
#include "platform/machine.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/uart_device.h"
#include "platform/pc/uart_registers.h"
#include "platform/pc/wait.h"
#include "serial/port.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "tests/support/test_machine.h"

namespace {

using fuzzsupport::Require;

// Greedy subsequence check, one new element at a time.
struct Subsequence {
  const std::vector<uint8_t>* source = nullptr;
  std::size_t next = 0;
  bool Take(uint8_t b) {
    while (next < source->size() && (*source)[next] != b) ++next;
    if (next == source->size()) return false;
    ++next;
    return true;
  }
};

void CheckRing(const serial::PortRec& p) {
  Require(p.InCount <= p.InSize && p.OutCount <= p.OutSize, "a count is larger than its buffer");
  Require(p.InEnd - p.InStart == p.InSize && p.OutEnd - p.OutStart == p.OutSize, "a buffer changed its size");
  for (const uint8_t* q : {p.InHead, p.InTail})
    Require(q >= p.InStart && q < p.InEnd, "input pointer outside its buffer");
  for (const uint8_t* q : {p.OutHead, p.OutTail})
    Require(q >= p.OutStart && q < p.OutEnd, "output pointer outside its buffer");
  const auto in = static_cast<uint16_t>((p.InHead - p.InTail + p.InSize) % p.InSize);
  const auto out = static_cast<uint16_t>((p.OutHead - p.OutTail + p.OutSize) % p.OutSize);
  Require(in == p.InCount % p.InSize, "input count does not match its ring");
  Require(out == p.OutCount % p.OutSize, "output count does not match its ring");
}

// Stands on the bus in front of the UART and holds every read to the Peek
// before it.
class PeekCheckedUart : public platform::IoDevice {
 public:
  explicit PeekCheckedUart(platform::UartDevice& uart) : uart_(uart) {}
  uint8_t Read(uint16_t offset) override {
    const uint8_t peeked = uart_.Peek(offset);
    const uint8_t value = uart_.Read(offset);
    Require(value == peeked, "a UART read gave other than Peek said it would");
    return value;
  }
  void Write(uint16_t offset, uint8_t value) override { uart_.Write(offset, value); }

 private:
  platform::UartDevice& uart_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto chip = static_cast<platform::UartChip>(in.ConsumeIntegralInRange(0, 3));
  testsupport::TestMachine machine(1, chip);
  platform::TestLine& line = machine.line();
  PeekCheckedUart checked(machine.uart());
  platform::MapIo(platform::StandardComPlace(1).base, platform::uart::RegisterCount, &checked);
  // A fresh exit chain, which the port layer's close goes on.
  platform::ResetExitChain();
  serial::RestartSerialForTest();

  serial::PortRec* port = nullptr;
  const auto inSize = in.ConsumeIntegralInRange<uint16_t>(serial::MinBufferSize, 300);
  const auto outSize = in.ConsumeIntegralInRange<uint16_t>(serial::MinBufferSize, 300);
  serial::OpenPort(port, 0, inSize, outSize);
  Require(port != nullptr && serial::AsyncStatus == 0, "OpenPort failed on an attached UART");
  line.SetCts(true);
  line.SetDsr(true);
  line.SetDcd(true);

  std::vector<uint8_t> peerSent;
  Subsequence received{&peerSent};
  // Written and not yet on the line: in the UART's registers or queued.
  std::deque<uint8_t> toSend;
  std::size_t sentSeen = 0;
  bool txTrusted = true;  // only the driver writes THR, no XON/XOFF sent
  const auto checkSent = [&] {
    const std::vector<uint8_t>& sent = line.Sent();
    for (; sentSeen < sent.size(); ++sentSeen) {
      if (!txTrusted) continue;
      Require(!toSend.empty() && toSend.front() == sent[sentSeen],
              "the line got a character that was not the next one written: one was lost, invented or sent twice");
      toSend.pop_front();
    }
  };
  int steps = 0;

  // TACKON_FUZZ_TRACE=1 prints the steps of an input being replayed.
  static const bool trace = std::getenv("TACKON_FUZZ_TRACE") != nullptr;
  while (in.remaining_bytes() > 0 && ++steps < 2000) {
    const int step = in.ConsumeIntegralInRange(0, 13);
    if (trace)
      std::fprintf(stderr, "step %d: op %d, InCount %u, peer sent %zu\n", steps, step, port->InCount, peerSent.size());
    switch (step) {
      case 0: {
        const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(1, 40));
        if (trace) {
          for (uint8_t b : bytes) std::fprintf(stderr, "  send %02X\n", b);
        }
        line.Send(bytes.data(), bytes.size());
        peerSent.insert(peerSent.end(), bytes.begin(), bytes.end());
        break;
      }
      case 1: {
        const uint8_t b = in.ConsumeIntegral<uint8_t>();
        const uint8_t errors = in.ConsumeBool() ? in.ConsumeIntegral<uint8_t>() & 0x1C : 0;
        if (trace) std::fprintf(stderr, "  inject %02X errors %02X\n", b, errors);
        // Straight into the receiver only when nothing is queued ahead of
        // it, so that what the peer sent stays in the order it arrives.
        if (line.Pending() == 0) {
          line.InjectNow(b, errors);
        } else {
          line.Send(&b, 1);
        }
        peerSent.push_back(b);
        break;
      }
      case 2: {
        const int n = in.ConsumeIntegralInRange(1, 50);
        for (int i = 0; i < n; ++i) {
          const bool ready = serial::CharReady(port);
          uint8_t ch = 0;
          serial::GetChar(port, ch);
          if (!ready) break;
          if (trace) std::fprintf(stderr, "  read %02X\n", ch);
          Require(received.Take(ch), "a character was read that the peer did not send, or twice");
        }
        break;
      }
      case 3: {
        const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(1, 40));
        for (uint8_t b : bytes) {
          const uint16_t before = port->OutCount;
          serial::PutChar(port, b);
          if (port->OutCount != before || serial::AsyncStatus == 0) toSend.push_back(b);
          if (trace) std::fprintf(stderr, "  put %02X status %u\n", b, serial::AsyncStatus);
        }
        break;
      }
      case 4: {
        const uint8_t lines = in.ConsumeIntegral<uint8_t>();
        line.SetCts((lines & 1) != 0);
        line.SetDsr((lines & 2) != 0);
        line.SetDcd((lines & 4) != 0);
        line.SetRi((lines & 8) != 0);
        break;
      }
      case 5:
        machine.clock().Advance(in.ConsumeIntegralInRange<int64_t>(0, 100000));
        platform::IdleWait(0);
        break;
      case 6: {
        const bool enable = in.ConsumeBool();
        const auto full = in.ConsumeIntegral<uint16_t>();
        const auto resume = in.ConsumeIntegral<uint16_t>();
        const auto options = in.ConsumeIntegral<uint8_t>();
        serial::SetSoftwareFlow(port, enable, full, resume, options);
        if (enable && (options & serial::SwFlowSend) != 0) txTrusted = false;
        break;
      }
      case 7:
        serial::SetHardwareFlow(port, in.ConsumeBool(), in.ConsumeIntegral<uint16_t>(), in.ConsumeIntegral<uint16_t>(),
                                in.ConsumeIntegral<uint16_t>());
        break;
      case 8: {
        const bool flushIn = in.ConsumeBool();
        const bool flushOut = in.ConsumeBool();
        if (trace) std::fprintf(stderr, "  flush in %d out %d, %u queued\n", flushIn, flushOut, port->OutCount);
        serial::FlushBuffers(port, flushIn, flushOut);
        if (flushOut) {
          // The chain may have sent on at the flush's delivery points; what
          // it had not sent is gone, but for what the UART's two transmit
          // registers still hold.
          checkSent();
          const uint8_t lsr = machine.uart().Peek(5);
          const std::size_t held = (lsr & 0x20) == 0 ? 2 : (lsr & 0x40) == 0 ? 1 : 0;
          while (toSend.size() > held) toSend.pop_back();
        }
        break;
      }
      case 9: {
        uint8_t ch = 0;
        serial::PeekChar(port, ch, in.ConsumeIntegral<uint16_t>());
        break;
      }
      case 10: {
        const bool hold = in.ConsumeBool();
        if (trace) std::fprintf(stderr, "  line %s\n", hold ? "holds" : "takes");
        line.HoldTransmitter(hold);
        break;
      }
      case 11: {
        static constexpr int32_t Bauds[] = {0, 50, 110, 300, 2400, 9600, 19200, 38400, 57600, 115200, 200000, -1};
        serial::SetLine(port, Bauds[in.ConsumeIntegralInRange<std::size_t>(0, std::size(Bauds) - 1)],
                        in.ConsumeIntegralInRange<uint8_t>(0, 5), in.ConsumeIntegralInRange<uint8_t>(4, 9),
                        in.ConsumeIntegralInRange<uint8_t>(0, 3));
        break;
      }
      case 12: {
        // Someone else touches the UART behind the driver's back.
        const auto reg = in.ConsumeIntegralInRange<uint16_t>(0, 7);
        if (in.ConsumeBool()) {
          uint8_t value = in.ConsumeIntegral<uint8_t>();
          // DLAB left set by someone else hides RBR and the IIR keeps asking
          // for service: an interrupt storm on a real PC too, not a state the
          // driver can be asked to survive.
          if (reg == 3) value &= 0x7F;
          if (trace) std::fprintf(stderr, "  out reg %u value %02X\n", reg, value);
          platform::OutPort(static_cast<uint16_t>(port->Base + reg), value);
          if (reg == 0) txTrusted = false;  // a character the driver did not write
        } else {
          const uint8_t value = platform::InPort(static_cast<uint16_t>(port->Base + reg));
          if (trace) std::fprintf(stderr, "  in reg %u gave %02X\n", reg, value);
        }
        break;
      }
      default: {
        uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
        serial::BufferStatus(port, inFree, outFree, inUsed, outUsed);
        Require(inFree + inUsed == port->InSize && outFree + outUsed == port->OutSize, "BufferStatus does not add up");
        break;
      }
    }
    CheckRing(*port);
    checkSent();
  }
  serial::ClosePort(port);
  Require(port == nullptr, "ClosePort left the port variable set");
  platform::ResetExitChain();
  platform::UnmapIo(&checked);
  return 0;
}
