// The UART driver's data path: the interrupt handler, the transmit chain,
// XON/XOFF and modem-line flow control, and the ring-buffer operations.
//
// The handler runs with interrupts disabled from start to end; the main line
// disables them around its own updates of the fields the handler writes.
// The receive path allocates nothing and calls nothing outside the driver
// but the port I/O of the machine.
#include <cstdint>

#include "platform/pc/clock.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/wait.h"
#include "serial/uart.h"
#include "serial/uart_internal.h"

namespace serial {

using namespace platform::uart;
using detail::IerIdle;
using detail::In;
using detail::Out;
using detail::Reg;

namespace detail {

namespace {
// A wait for the transmitter gives up after four character times at the
// speed the divisor latch gives: a working UART empties its holding
// register within one, and one whose line takes nothing must not hold the
// machine, least of all inside the interrupt handler.
constexpr int64_t WaitCharacterTimes = 4;
int64_t CharacterMicros(const PortRec* port) {
  const int dataBits = port->DataBits >= 5 && port->DataBits <= 8 ? port->DataBits : 8;
  const int64_t bits = CharacterBits(dataBits, port->Parity != 0, port->StopBits == 2 ? 2 : 1);
  // A divisor of 0 is read as the fastest rate, as GetLine reads it.
  const int64_t divisor = port->Divisor == 0 ? 1 : port->Divisor;
  return (bits * divisor * 1000000 + BaseRate - 1) / BaseRate;
}

// Writes ch into the transmit holding register once it is empty; false,
// with nothing written, when it did not empty within the wait's bound.
bool WriteWhenEmpty(PortRec* port, uint8_t ch) {
  if (port->TxIntOn) port->TxIdle = false;
  if (!WaitLineStatus(port, LsrThrEmpty)) return false;
  Out(port->Base, Reg::Data, ch);
  return true;
}

// The transmit interrupt brings the waiting byte (a flow character, or the
// next of the queue) once the holding register has emptied.
void ArmTransmitInterrupt(PortRec* port) {
  Out(port->Base, Reg::IntEnable, IerSending);
  port->TxIntOn = true;
  port->TxIdle = false;
}
}  // namespace

bool WaitMoreForLineStatus(PortRec* port, uint8_t mask) {
  // The bound is measured on the clock, not in rounds: IdleWait returns
  // early whenever any host edge has something, a key on the local
  // terminal as much as the line taking the byte.
  const int64_t deadline = platform::CurrentClock().MonotonicMicros() + WaitCharacterTimes * CharacterMicros(port);
  for (;;) {
    const int64_t left = deadline - platform::CurrentClock().MonotonicMicros();
    if (left <= 0) return false;
    // Lets the line on the far side take what the transmitter holds.
    platform::IdleWait(left);
    const uint8_t lsr = In(port->Base, Reg::LineStatus);
    port->LineStatus |= lsr;
    if ((lsr & mask) == mask) return true;
  }
}

void SendByteNow(PortRec* port, uint8_t ch) {
  if (!port->FlowCharWaiting && WriteWhenEmpty(port, ch)) return;
  // The holding register still holds a byte; writing now would replace it
  // on the wire. The flow character waits for the transmit interrupt
  // instead. Only the newest one matters to the peer (an XON after an XOFF
  // that never left means it need not stop), so it replaces one waiting.
  port->FlowChar = ch;
  port->FlowCharWaiting = true;
  ArmTransmitInterrupt(port);
}

// The body of TransmitNext, inlined where the interrupt handler sends the
// next byte for every character of a burst.
[[gnu::always_inline]] inline void SendNext(PortRec* port) {
  if (((port->ModemStatus ^ port->HwExpect) & port->HwWatch) != 0) {
    port->TxHeld = TxHold::ByModemLines;
    return;
  }
  if ((port->SwOptions & SwFlowObey) != 0) {
    port->TxHeld = TxHold::ByXoff;
    if (port->XoffReceived) return;
  }
  Out(port->Base, Reg::IntEnable, IerSending);
  port->TxIntOn = true;
  port->TxHeld = TxHold::NotHeld;
  if (port->FlowCharWaiting || !WriteWhenEmpty(port, *port->OutTail)) {
    // The register is still full (or a flow character goes first): the byte
    // stays at the head of the queue and the transmit interrupt, now on,
    // sends it when the register empties.
    port->TxIdle = false;
    return;
  }
  --port->OutCount;
  if (++port->OutTail == port->OutEnd) port->OutTail = port->OutStart;
}

void TransmitNext(PortRec* port) { SendNext(port); }

}  // namespace detail

namespace {

using detail::SendByteNow;
using detail::TransmitNext;

// A working UART has at most four conditions pending at once and each
// round of the handler clears one (in FIFO mode one round takes every
// character waiting). One that keeps reporting work, a faulty part or one
// whose registers someone has changed behind the driver, must not hold the
// machine in the handler: after this many rounds it ends the interrupt.
// On this machine a line may hand over characters as fast as the handler
// reads them, so a long burst can reach the bound too: the condition still
// pending raises the next interrupt and the burst goes on there.
constexpr int MaxServiceRounds = 64;
// Characters one round takes from the FIFO: sixteen fit in it and a few
// more may arrive while it is read; a data-ready bit that never clears ends
// the round here.
constexpr int MaxFifoReads = 64;

// Receive steps for one received-data interrupt.
void ReceiveCharacters(PortRec* p, uint8_t iir) {
  for (int reads = 0; reads < MaxFifoReads; ++reads) {
    const uint8_t c = In(p->Base, Reg::Data);
    bool store = true;
    if ((p->SwOptions & SwFlowObey) != 0) {
      if (c == p->XoffChar) {
        p->XoffReceived = true;
        store = false;
      } else if (c == p->XonChar) {
        p->XoffReceived = false;
        if (p->OutCount > 0) TransmitNext(p);
        store = false;
      }
    }
    if (store) {
      if ((p->SwOptions & SwFlowSend) != 0 && p->InCount >= p->SwFullLevel && !p->XoffSent) {
        p->XoffSent = true;
        SendByteNow(p, p->XoffChar);
      }
      if (p->HwRxMask != 0 && p->InCount >= p->HwFullLevel && !p->HwRxHeld) {
        p->ModemControl ^= p->HwRxMask;
        p->HwRxHeld = true;
        Out(p->Base, Reg::ModemControl, p->ModemControl);
      }
      if (p->InCount < p->InSize) {
        *p->InHead = c;
        ++p->InCount;
        if (++p->InHead == p->InEnd) p->InHead = p->InStart;
      } else {
        // The count stops at its top rather than wrapping to 0, which would
        // report a heavy loss as no loss at all.
        if (p->OverflowCount != 0xFFFF) ++p->OverflowCount;
        return;
      }
    }
    if (!FifoReported(iir)) return;
    const uint8_t l = In(p->Base, Reg::LineStatus);
    p->LineStatus |= l;
    if ((l & LsrDataReady) == 0) return;
  }
}

// A modem-status line changed.
void ModemStatusChanged(PortRec* p) {
  // The change bits for CTS, DSR and DCD stay set until a reader clears
  // them; the chip clears its own on this read.
  constexpr uint8_t KeptDeltas = MsrDeltaCts | MsrDeltaDsr | MsrDeltaDcd;
  const uint8_t m = In(p->Base, Reg::ModemStatus);
  p->ModemStatus = static_cast<uint8_t>(m | (p->ModemStatus & KeptDeltas));
  // The line that held the chain may be back.
  if (p->OutCount > 0) TransmitNext(p);
}

// The transmit holding register has emptied.
void TransmitterEmpty(PortRec* p) {
  p->TxIdle = true;
  const uint8_t lsr = In(p->Base, Reg::LineStatus);
  p->LineStatus |= lsr;
  if (p->FlowCharWaiting) {
    // A flow character that found the register full goes out first; the
    // interrupt stays on for the queue behind it.
    if ((lsr & LsrThrEmpty) != 0) {
      Out(p->Base, Reg::Data, p->FlowChar);
      p->FlowCharWaiting = false;
    }
    p->TxIdle = false;
  } else if (p->OutCount > 0 && p->TxHeld == TxHold::NotHeld) {
    detail::SendNext(p);
  } else {
    Out(p->Base, Reg::IntEnable, IerIdle);
    p->TxIntOn = false;
  }
}

void ServiceInterrupt(int k) {
  PortRec* p = OpenPortTable[static_cast<std::size_t>(k)];
  using platform::pic::MasterCommandPort;
  using platform::pic::NonSpecificEoi;
  using platform::pic::SlaveCommandPort;
  if (p == nullptr) {
    // Nobody owns the entry any more: end the interrupt on both controllers
    // (an end with nothing in service is ignored) so neither stays blocked.
    platform::OutPort(SlaveCommandPort, NonSpecificEoi);
    platform::OutPort(MasterCommandPort, NonSpecificEoi);
    return;
  }
  for (int round = 0; round < MaxServiceRounds; ++round) {
    const uint8_t iir = In(p->Base, Reg::IntId);
    if (!InterruptPending(iir)) break;
    switch (CauseOf(iir)) {
      case InterruptCause::ModemStatus: ModemStatusChanged(p); break;
      case InterruptCause::TransmitEmpty: TransmitterEmpty(p); break;
      case InterruptCause::ReceivedData: ReceiveCharacters(p, iir); break;
      case InterruptCause::LineStatus: p->LineStatus |= In(p->Base, Reg::LineStatus); break;
    }
  }
  if ((p->Options & OptionSlaveIrq) != 0) platform::OutPort(SlaveCommandPort, NonSpecificEoi);
  platform::OutPort(MasterCommandPort, NonSpecificEoi);
  if (!p->SkipIerRearm) {
    // The controllers latch on an edge: dropping and restoring the enables
    // makes a condition that is still pending raise a fresh interrupt.
    const uint8_t ier = In(p->Base, Reg::IntEnable);
    Out(p->Base, Reg::IntEnable, 0);
    Out(p->Base, Reg::IntEnable, ier);
  }
}

template <int K>
void UartInterrupt() {
  ServiceInterrupt(K);
}

}  // namespace

platform::InterruptHandler UartInterruptEntry(int k) {
  switch (k) {
    case 1: return &UartInterrupt<1>;
    case 2: return &UartInterrupt<2>;
    case 3: return &UartInterrupt<3>;
    case 4: return &UartInterrupt<4>;
    default: return nullptr;
  }
}

// ---- main-line operations ---------------------------------------------------------

void StartTransmitter(PortRec* port) {
  platform::InterruptsOff off;
  // With nothing queued there is nothing to start; sending anyway would take
  // a stale byte and wrap the count.
  if (port->TxIdle && port->OutCount > 0) TransmitNext(port);
}

void PutChar(PortRec* port, uint8_t ch) {
  AsyncStatus = StatusOk;
  if (port->OutCount < port->OutSize) {
    platform::InterruptsOff off;
    *port->OutHead = ch;
    ++port->OutCount;
    if (++port->OutHead == port->OutEnd) port->OutHead = port->OutStart;
    // StartTransmitter's work, already inside this section.
    if (port->TxIdle) TransmitNext(port);
  } else {
    ReportError(port, Reported(StatusBufferFull));
  }
}

void GetChar(PortRec* port, uint8_t& ch) {
  AsyncStatus = StatusOk;
  if (port->InCount == 0) {
    ch = 0xFF;
    ReportError(port, Reported(StatusBufferEmpty));
    AsyncStatus = StatusBufferEmpty;
    return;
  }
  ch = *port->InTail;
  if (++port->InTail == port->InEnd) port->InTail = port->InStart;
  uint16_t code = 0;
  {
    // The handler increments the count and ORs into the line status: both
    // updates here must be indivisible with respect to it.
    platform::InterruptsOff off;
    --port->InCount;
    const uint8_t ls = port->LineStatus;
    if ((ls & LsrOverrun) != 0) {
      code = StatusOverrun;
    } else if ((ls & LsrParity) != 0) {
      code = StatusParityError;
    } else if ((ls & LsrFraming) != 0) {
      code = StatusFramingError;
    }
    if (code != 0) {
      port->LineStatus = static_cast<uint8_t>(ls & ~(LsrOverrun | LsrParity | LsrFraming));
    } else if (port->OverflowCount > 0) {
      code = StatusBufferFull;
      port->OverflowCount = 0;
    }
  }
  if (code != 0) ReportError(port, Reported(code));
  if (port->HwRxMask != 0 && port->HwRxHeld && port->InCount < port->HwResumeLevel) {
    platform::InterruptsOff off;
    port->ModemControl ^= port->HwRxMask;
    Out(port->Base, Reg::ModemControl, port->ModemControl);
    port->HwRxHeld = false;
  }
  if (port->SwOptions != 0 && port->XoffSent && port->InCount < port->SwResumeLevel) {
    platform::InterruptsOff off;
    port->XoffSent = false;
    SendByteNow(port, port->XonChar);
  }
}

void PeekChar(PortRec* port, uint8_t& ch, uint16_t n) {
  AsyncStatus = StatusOk;
  const uint16_t count = port->InCount;
  if (count < n) {
    ch = 0xFF;
    ReportError(port, Reported(StatusBufferEmpty));
    AsyncStatus = StatusBufferEmpty;
    return;
  }
  // N counts from 1 (the next character); 0 would name the byte before the
  // tail, outside the buffer when the tail stands at its start.
  if (n == 0 || n > port->InSize) {
    ReportError(port, Reported(StatusBadArgument));
    return;
  }
  const auto offset = static_cast<std::ptrdiff_t>(n - 1);
  const std::ptrdiff_t room = port->InEnd - port->InTail;
  ch = offset < room ? port->InTail[offset] : port->InStart[offset - room];
}

bool CharReady(PortRec* port) { return port->InCount > 0; }

bool TransmitReady(PortRec* port) { return port->OutCount < port->OutSize; }

uint8_t UpdateLineStatus(PortRec* port) {
  port->LineStatus = In(port->Base, Reg::LineStatus);
  return port->LineStatus;
}

uint8_t GetModemStatus(PortRec* port) { return port->ModemStatus; }

void SetHardwareFlow(PortRec* port, bool enable, uint16_t fullLevel, uint16_t resumeLevel, uint16_t options) {
  AsyncStatus = StatusOk;
  if (!enable) {
    port->HwRxMask = 0;
    port->HwWatch = 0;
    return;
  }
  if (options == 0) {
    ReportError(port, Reported(StatusBadArgument));
    return;
  }
  if (!InRange(fullLevel, MinBufferSize, port->InSize) || !InRange(resumeLevel, MinBufferSize, fullLevel)) {
    ReportError(port, Reported(StatusOutOfRange));
    return;
  }
  uint8_t expect = 0, watch = 0, assert = 0, mask = 0;
  if ((options & HwFlowWatchDsr) != 0) {
    watch |= MsrDsr;
    if ((options & HwFlowDsrLow) == 0) expect |= MsrDsr;
  }
  if ((options & HwFlowWatchCts) != 0) {
    watch |= MsrCts;
    if ((options & HwFlowCtsLow) == 0) expect |= MsrCts;
  }
  if ((options & HwFlowDtr) != 0) {
    mask |= McrDtr;
    if ((options & HwFlowDtrLow) == 0) assert |= McrDtr;
  }
  if ((options & HwFlowRts) != 0) {
    mask |= McrRts;
    if ((options & HwFlowRtsLow) == 0) assert |= McrRts;
  }
  platform::InterruptsOff off;
  port->HwExpect = expect;
  port->HwWatch = watch;
  port->HwRxAssert = assert;
  port->HwRxMask = mask;
  port->HwFullLevel = fullLevel;
  port->HwResumeLevel = resumeLevel;
}

FlowState HardwareFlowState(PortRec* port) {
  if (port->HwRxMask == 0 && port->HwWatch == 0) return FlowState::Off;
  const bool held = port->TxHeld == TxHold::ByModemLines;
  if (port->HwRxHeld && held) return FlowState::BothHeld;
  if (held) return FlowState::PeerHolds;
  if (port->HwRxHeld) return FlowState::HoldingPeer;
  return FlowState::Running;
}

void SetSoftwareFlow(PortRec* port, bool enable, uint16_t fullLevel, uint16_t resumeLevel, uint8_t options) {
  AsyncStatus = StatusOk;
  if (!enable) {
    port->SwOptions = 0;
    return;
  }
  if ((options & SwFlowSend) != 0 &&
      (!InRange(fullLevel, MinBufferSize, port->InSize) || !InRange(resumeLevel, MinBufferSize, fullLevel))) {
    ReportError(port, Reported(StatusOutOfRange));
    return;
  }
  platform::InterruptsOff off;
  port->SwOptions = options;
  port->SwFullLevel = fullLevel;
  port->SwResumeLevel = resumeLevel;
  port->XoffReceived = false;
  port->XoffSent = false;
}

FlowState SoftwareFlowState(PortRec* port) {
  if (port->SwOptions == 0) return FlowState::Off;
  if (port->XoffSent && port->XoffReceived) return FlowState::BothHeld;
  if (port->XoffSent) return FlowState::HoldingPeer;
  if (port->XoffReceived) return FlowState::PeerHolds;
  return FlowState::Running;
}

void SoftwareFlowControl(PortRec* port, uint8_t xonChar, uint8_t xoffChar, bool resume) {
  if (resume && port->XoffReceived) {
    port->XoffReceived = false;
    if (port->OutCount > 0) StartTransmitter(port);
  }
  if (xonChar != xoffChar) {
    port->XonChar = xonChar;
    port->XoffChar = xoffChar;
  }
}

void BufferStatus(PortRec* port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed) {
  const uint16_t in = port->InCount;
  const uint16_t out = port->OutCount;
  inFree = static_cast<uint16_t>(port->InSize - in);
  outFree = static_cast<uint16_t>(port->OutSize - out);
  inUsed = in;
  outUsed = out;
}

void FlushBuffers(PortRec* port, bool flushIn, bool flushOut) {
  if (flushIn) {
    {
      platform::InterruptsOff off;
      port->InTail = port->InHead;
      port->InCount = 0;
    }
    if (port->HwRxHeld) {
      port->HwRxHeld = false;
      if ((port->HwRxMask & McrDtr) != 0) {
        SetModemControl(port, (port->HwRxAssert & McrDtr) != 0, (port->ModemControl & McrRts) != 0);
      }
      if ((port->HwRxMask & McrRts) != 0) {
        SetModemControl(port, (port->ModemControl & McrDtr) != 0, (port->HwRxAssert & McrRts) != 0);
      }
    }
    if (port->SwOptions != 0 && port->XoffSent) {
      port->XoffSent = false;
      PutChar(port, port->XonChar);
    }
  }
  if (flushOut) {
    platform::InterruptsOff off;
    port->OutTail = port->OutHead;
    port->OutCount = 0;
  }
}

}  // namespace serial
