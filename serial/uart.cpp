// The UART driver's configuration side: installation, the resource table,
// detection, open and close, line settings, modem control, break,
// activation and the saved UART state.
#include "serial/uart.h"

#include <array>

#include "platform/dos/exit_chain.h"
#include "platform/pc/bios.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/wait.h"
#include "serial/uart_internal.h"

namespace serial {

using namespace platform::uart;
using detail::In;
using detail::Out;
using detail::Reg;

uint8_t PortLayout = 2;

namespace detail {
bool EntryInUse[MaxInterruptEntries + 1] = {};
}  // namespace detail

namespace {

constexpr std::array<PortResource, 8> StandardResources = {{
    {0x3F8, 4, 0x0C},
    {0x2F8, 3, 0x0B},
    {0x3E8, 4, 0x0C},
    {0x2E8, 3, 0x0B},
    {0x4220, 3, 0x0B},
    {0x4228, 3, 0x0B},
    {0x5220, 3, 0x0B},
    {0x5228, 3, 0x0B},
}};
constexpr std::array<PortResource, 2> Ps2Rows = {{{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}}};
constexpr std::array<PortResource, 2> StandardRows = {{{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}}};

std::array<PortResource, 8> resources = StandardResources;

// GetLine's wait for the transmitter to empty before it touches the LCR.
constexpr int LineWaitReads = 30000;

// The scratch register's probe: a value an 8250B's floating bus does not
// give back.
constexpr uint8_t ScratchProbe = 0xF0;
// The FIFO probe switches the FIFO on with the highest trigger level; the
// top bits of the IIR then tell the chips apart.
constexpr uint8_t FifoProbe = FcrEnable | FcrTrigger14;
// The trigger level a restored FIFO gets.
constexpr uint8_t RestoredFifoLevel = 8;

void ApplyPortLayout(uint8_t comPort) {
  const auto row = static_cast<std::size_t>(comPort - 2);
  switch (PortLayout) {
    case 0: resources[comPort] = Ps2Rows[row]; break;
    case 1: resources[comPort] = StandardRows[row]; break;
    case 2: resources[comPort] = IsPs2Machine() ? Ps2Rows[row] : StandardRows[row]; break;
    default: break;
  }
}

void ReadAndDiscardStatus(PortRec* port) {
  port->LineStatus = In(port->Base, Reg::LineStatus);
  port->ModemStatus = In(port->Base, Reg::ModemStatus);
  (void)In(port->Base, Reg::Data);
  (void)In(port->Base, Reg::IntId);
}

void DiscardStatus(uint16_t base) {
  (void)In(base, Reg::LineStatus);
  (void)In(base, Reg::ModemStatus);
  (void)In(base, Reg::Data);
  (void)In(base, Reg::IntId);
}

void FreePortMemory(PortRec*& port) {
  void* in = port->InStart;
  void* out = port->OutStart;
  FreeBlock(in, port->InSize);
  FreeBlock(out, port->OutSize);
  void* rec = port;
  FreeBlock(rec, sizeof(PortRec));
  port = nullptr;
}

// Writes the saved registers back (RestoreUartState without the status reads).
void WriteBackState(PortRec* port, const UartState& state) {
  const uint16_t base = port->Base;
  Out(base, Reg::IntEnable, state.SavedIer);
  Out(base, Reg::ModemControl, state.SavedMcr);
  {
    platform::InterruptsOff off;
    Out(base, Reg::LineControl, static_cast<uint8_t>(state.SavedLcr | LcrDlab));
    Out(base, DivisorLow, state.DivisorLow);
    Out(base, DivisorHigh, state.DivisorHigh);
    Out(base, Reg::LineControl, state.SavedLcr);
  }
  port->Divisor = static_cast<uint16_t>(state.DivisorLow | (state.DivisorHigh << 8));
  if (DetectUart(base, false) == Uart16550A) {
    if (FifoFullyOn(state.FifoState)) {
      SetFifo(base, true, RestoredFifoLevel);
    } else {
      SetFifo(base, false, 0);
    }
  }
  for (const PortResource& resource : resources) {
    if (resource.Base == base) platform::SetVector(resource.Vector, state.SavedVector);
  }
}

}  // namespace

const char* UartTypeName(uint8_t type) {
  static constexpr const char* names[] = {"No UART", "8250B", "8250A/16450", "16550", "16550A"};
  return type < 5 ? names[type] : "No UART";
}

const char* ParityName(uint8_t parity) {
  static constexpr const char* names[] = {"None", "Odd", "Even", "Mark", "Space"};
  return parity < 5 ? names[parity] : "None";
}

PortResource GetPortResource(uint8_t comPort) { return resources[comPort & 7]; }

uint16_t BaudDivisor(int32_t baud) { return static_cast<uint16_t>(BaseRate / baud); }

uint8_t LineControlValue(uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
  // Codes outside the callers' ranges take no parity and 8 data bits.
  const uint8_t p = ParityBitsOf(static_cast<Parity>(parity));
  const uint8_t d = WordLengthBits(dataBits >= 5 && dataBits <= 8 ? dataBits : 8);
  return static_cast<uint8_t>(p | d | StopBitsBits(stopBits));
}

int32_t BaudFromDivisor(uint16_t divisor) { return divisor == 0 ? BaseRate : BaseRate / divisor; }

void DecodeLineControl(uint8_t lcr, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits) {
  dataBits = DataBitsOf(lcr);
  stopBits = StopBitsOf(lcr);
  parity = static_cast<uint8_t>(ParityOf(lcr));
}

// ---- detection ---------------------------------------------------------------

bool UartSanityCheck(uint16_t base) {
  // Bits that read as 0 on every chip of the family: a value there means
  // something else answers at the address.
  return (In(base, Reg::IntEnable) & IerZeroBits) == 0 && (In(base, Reg::IntId) & IirZeroBits) == 0 &&
         (In(base, Reg::ModemControl) & McrZeroBits) == 0;
}

bool IerTest(uint16_t base) {
  const uint8_t saved = In(base, Reg::IntEnable);
  Out(base, Reg::IntEnable, 0);
  const uint8_t read = In(base, Reg::IntEnable);
  Out(base, Reg::IntEnable, saved);
  return read == 0;
}

uint8_t DetectUart(uint16_t base, bool check) {
  if (check && (!UartSanityCheck(base) || !IerTest(base))) return UartNone;
  const uint8_t scratch = In(base, Reg::Scratch);
  Out(base, Reg::Scratch, ScratchProbe);
  if (In(base, Reg::Scratch) != ScratchProbe) return Uart8250B;
  Out(base, Reg::Scratch, scratch);
  const uint8_t before = In(base, Reg::IntId);
  Out(base, FifoControl, FifoProbe);
  const uint8_t after = In(base, Reg::IntId);
  if (!FifoFullyOn(before)) {
    // Off again, as it was: enabled with trigger bits 0 first, as the
    // early 16550 needs, then disabled.
    Out(base, FifoControl, FcrEnable);
    Out(base, FifoControl, 0);
  }
  switch (after & IirFifoBits) {
    case IirFifoOn: return Uart16550A;
    case IirFifoUnusable: return Uart16550;
    default: return Uart16450;  // 01 has no meaning; taken as no FIFO
  }
}

void SetFifo(uint16_t base, bool enable, uint8_t level) {
  Out(base, FifoControl, FcrEnable);
  if (!enable) {
    Out(base, FifoControl, 0);
    return;
  }
  uint8_t trigger = FcrTrigger14;
  if (level < 4) {
    trigger = FcrTrigger1;
  } else if (level < 8) {
    trigger = FcrTrigger4;
  } else if (level < 14) {
    trigger = FcrTrigger8;
  }
  Out(base, FifoControl, static_cast<uint8_t>(FcrEnable | trigger));
}

bool IsPs2Machine() {
  if (platform::ReadModelByte() > 0xFC) return false;
  platform::SystemConfiguration table;
  if (!platform::ReadSystemConfiguration(table)) return false;
  if ((table.submodel & 0x80) != 0) return false;
  return table.model < 0xFC || (table.model == 0xFC && table.submodel > 3);
}

// ---- installation ------------------------------------------------------------------

void InstallUartDriver() {
  Driver.InitPort = &InitPort;
  Driver.OpenPort = &OpenPort;
  Driver.ClosePort = &ClosePort;
  Driver.SetLine = &SetLine;
  Driver.GetLine = &GetLine;
  Driver.SetModemControl = &SetModemControl;
  Driver.GetModemControl = &GetModemControl;
  Driver.GetChar = &GetChar;
  Driver.PeekChar = &PeekChar;
  Driver.PutChar = &PutChar;
  Driver.StartTransmitter = &StartTransmitter;
  Driver.CharReady = &CharReady;
  Driver.TransmitReady = &TransmitReady;
  Driver.SendBreak = &SendBreak;
  Driver.ActivatePort = &ActivatePort;
  Driver.DeactivatePort = &DeactivatePort;
  Driver.SaveUartState = &SaveUartState;
  Driver.RestoreUartState = &RestoreUartState;
  Driver.ReportError = &ReportError;
  Driver.UpdateLineStatus = &UpdateLineStatus;
  Driver.GetModemStatus = &GetModemStatus;
  Driver.SetHardwareFlow = &SetHardwareFlow;
  Driver.HardwareFlowState = &HardwareFlowState;
  Driver.SetSoftwareFlow = &SetSoftwareFlow;
  Driver.SoftwareFlowState = &SoftwareFlowState;
  Driver.SoftwareFlowControl = &SoftwareFlowControl;
  Driver.BufferStatus = &BufferStatus;
  Driver.FlushBuffers = &FlushBuffers;
  Driver.SetPortResources = &SetPortResources;
  // The driver's own exit handler would only unchain itself; the exit chain
  // does that for every handler, so it registers none.
  for (bool& inUse : detail::EntryInUse) inUse = false;
}

void ResetUartDriverForTest() {
  resources = StandardResources;
  PortLayout = 2;
  for (bool& inUse : detail::EntryInUse) inUse = false;
}

void SetPortResources(uint8_t comPort, uint16_t base, uint8_t irq, uint8_t vector) {
  AsyncStatus = StatusOk;
  if (comPort >= resources.size()) return;  // callers keep to 0..7
  if (base != 0) resources[comPort].Base = base;
  if (irq != 0) resources[comPort].Irq = irq;
  if (vector != 0) resources[comPort].Vector = vector;
}

// ---- open and close ------------------------------------------------------------------

namespace {

// OpenPort's steps. A fresh PortRec already holds most of what a port has
// at open (no flow control, XON 0x11 and XOFF 0x13, nothing counted or
// held, the transmitter idle, reported codes left in their raised form, no
// error data); each step sets only what an open port holds otherwise.

// The record and then its input and output buffers, from the heap in that
// order, with the rings empty. When one of them does not fit, what was
// taken is given back and the answer is null.
PortRec* AllocatePort(uint16_t inSize, uint16_t outSize) {
  void* rec = nullptr;
  if (!AllocBlock(rec, sizeof(PortRec))) return nullptr;
  // cppcheck-suppress legacyUninitvar ; cppcheck misreads the placement new over the block just allocated
  PortRec* p = new (rec) PortRec{};
  void* in = nullptr;
  void* out = nullptr;
  const bool buffers = AllocBlock(in, inSize) && AllocBlock(out, outSize);
  p->InSize = inSize;
  p->OutSize = outSize;
  p->InStart = p->InHead = p->InTail = static_cast<uint8_t*>(in);
  p->OutStart = p->OutHead = p->OutTail = static_cast<uint8_t*>(out);
  if (!buffers) {
    FreePortMemory(p);
    return nullptr;
  }
  p->InEnd = p->InStart + inSize;
  p->OutEnd = p->OutStart + outSize;
  return p;
}

// Where the port's UART sits: the resource table's row for the port
// number, the PS/2-class or standard row for ports 2 and 3 as PortLayout
// says.
void PlacePort(PortRec* p, uint8_t comPort) {
  if (comPort == 2 || comPort == 3) ApplyPortLayout(comPort);
  p->Base = resources[comPort].Base;
  p->Vector = resources[comPort].Vector;
  p->PortNum = comPort;
}

// The lowest free OpenPortTable slot and the lowest free interrupt entry,
// both taken for the port; false, taking neither, when either is short.
bool TakeSlot(PortRec* p) {
  int slot = 0;
  for (int s = 1; s <= OpenPortSlots; ++s) {
    // cppcheck-suppress containerOutOfBounds ; the table has OpenPortSlots + 1 entries, slot 0 unused
    if (OpenPortTable[static_cast<std::size_t>(s)] == nullptr) {
      slot = s;
      break;
    }
  }
  int entry = 0;
  for (int e = 1; slot != 0 && e <= MaxInterruptEntries; ++e) {
    if (!detail::EntryInUse[e]) {
      entry = e;
      break;
    }
  }
  if (slot == 0 || entry == 0) return false;
  detail::EntryInUse[entry] = true;
  p->IsrSlot = static_cast<uint8_t>(entry);
  p->TableIndex = static_cast<uint8_t>(slot);
  OpenPortTable[static_cast<std::size_t>(slot)] = p;
  return true;
}

// The options and hooks every port gets at open.
void SetOpenDefaults(PortRec* p) {
  p->Options = DefaultOptions;
  p->CloseProc = &ClosePort;
  p->ErrorProc = &IgnoreError;
  p->AbortFunc = &NeverAbort;
}

// What the previous user of the UART left it with: the chip (an 8250B
// wants no final re-arm), the line settings and the modem lines; the
// caller changes those later if it wants to. The line control copy starts
// empty.
void ReadUartAsLeft(PortRec* p) {
  p->SkipIerRearm = DetectUart(p->Base, false) == Uart8250B;
  int32_t baud = 0;
  uint8_t parity = 0, dataBits = 0, stopBits = 0;
  GetLine(p, baud, parity, dataBits, stopBits, true);
  p->LineControl = 0;
  bool dtr = false, rts = false;
  GetModemControl(p, dtr, rts);
  p->Irq = resources[p->PortNum].Irq;
}

}  // namespace

void OpenPort(PortRec*& port, uint8_t comPort, uint16_t inSize, uint16_t outSize) {
  AsyncStatus = StatusOk;
  port = nullptr;
  if (comPort >= resources.size()) {  // outside the callers' contract: no such port
    AsyncStatus = StatusNoUart;
    return;
  }
  if (!InRange(inSize, MinBufferSize, MaxBufferSize) || !InRange(outSize, MinBufferSize, MaxBufferSize)) {
    AsyncStatus = StatusOutOfRange;
    return;
  }
  PortRec* p = AllocatePort(inSize, outSize);
  if (p == nullptr) {
    AsyncStatus = StatusOutOfMemory;
    return;
  }
  PlacePort(p, comPort);
  if (!UartSanityCheck(p->Base) || !IerTest(p->Base)) {
    AsyncStatus = StatusNoUart;
    FreePortMemory(p);
    return;
  }
  SaveUartState(p, p->SavedState);
  if (!TakeSlot(p)) {
    AsyncStatus = StatusNoPortSlot;
    FreePortMemory(p);
    return;
  }
  SetOpenDefaults(p);
  ReadUartAsLeft(p);
  DeactivatePort(p, false);
  ActivatePort(p, true);
  AsyncStatus = StatusOk;
  port = p;
}

void InitPort(PortRec*& port, uint8_t comPort, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
              uint16_t inSize, uint16_t outSize, uint16_t options) {
  OpenPort(port, comPort, inSize, outSize);
  if (port == nullptr) return;  // OpenPort has set AsyncStatus
  SetLine(port, baud, parity, dataBits, stopBits);
  if (AsyncStatus != StatusOk) {
    const uint16_t code = AsyncStatus;
    DeactivatePort(port, true);
    OpenPortTable[port->TableIndex] = nullptr;
    detail::EntryInUse[port->IsrSlot] = false;
    FreePortMemory(port);
    AsyncStatus = code;
    return;
  }
  port->Options = static_cast<uint16_t>(options | (port->Options & OptionSlaveIrq));
  const bool flag = (options & OptionRaiseDtrRts) != 0;
  SetModemControl(port, flag, flag);
}

void ClosePort(PortRec*& port) {
  AsyncStatus = StatusOk;
  if (port == nullptr) return;
  PortRec* p = port;
  DeactivatePort(p, false);
  if ((p->Options & OptionRestoreState) != 0) {
    WriteBackState(p, p->SavedState);
  } else {
    platform::SetVector(p->Vector, p->SavedState.SavedVector);
    p->ModemControl = static_cast<uint8_t>(p->ModemControl & ~McrOut2);
    Out(p->Base, Reg::ModemControl, p->ModemControl);
  }
  if ((p->Options & OptionDropMcr) != 0) Out(p->Base, Reg::ModemControl, 0);
  DiscardStatus(p->Base);
  const uint8_t slot = p->TableIndex;
  if (platform::ExitingOnSignal()) {
    // Closing from a fatal signal: the main line was stopped at any point,
    // perhaps inside the heap, and the process ends in a moment. The UART
    // and the vector are back as they were, which is what the machine needs;
    // the memory is left as it is.
    OpenPortTable[slot] = nullptr;
    port = nullptr;
    return;
  }
  detail::EntryInUse[p->IsrSlot] = false;
  // The caller's variable may be the table slot itself (the exit handler
  // hands it over so), so the slot is emptied through the record's index.
  FreePortMemory(port);
  OpenPortTable[slot] = nullptr;
}

// ---- line settings ---------------------------------------------------------------------

void SetLine(PortRec* port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
  AsyncStatus = StatusOk;
  if (baud != 0) {
    if (baud < MinBaud || baud > MaxBaud) {
      ReportError(port, Reported(StatusBadBaud));
      return;
    }
    const uint16_t divisor = BaudDivisor(baud);
    {
      platform::InterruptsOff off;
      Out(port->Base, Reg::LineControl, LcrDlab);
      Out(port->Base, DivisorLow, static_cast<uint8_t>(divisor & 0xFF));
      Out(port->Base, DivisorHigh, static_cast<uint8_t>(divisor >> 8));
      Out(port->Base, Reg::LineControl, port->LineControl);
    }
    port->Baud = baud;
    port->Divisor = divisor;
  }
  port->LineControl = LineControlValue(parity, dataBits, stopBits);
  Out(port->Base, Reg::LineControl, port->LineControl);
  port->Parity = parity;
  port->DataBits = dataBits;
  port->StopBits = stopBits;
  if (baud != 0) ReadAndDiscardStatus(port);
}

void GetLine(PortRec* port, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits, bool fromHardware) {
  AsyncStatus = StatusOk;
  if (!fromHardware) {
    baud = port->Baud;
    parity = port->Parity;
    dataBits = port->DataBits;
    stopBits = port->StopBits;
    return;
  }
  uint8_t lcr = 0;
  uint16_t divisor = 0;
  {
    platform::InterruptsOff off;
    for (int i = 0; i < LineWaitReads; ++i) {
      if ((In(port->Base, Reg::LineStatus) & LsrTxEmpty) != 0) break;
    }
    lcr = In(port->Base, Reg::LineControl);
    Out(port->Base, Reg::LineControl, LcrDlab);
    const uint8_t low = In(port->Base, DivisorLow);
    const uint8_t high = In(port->Base, DivisorHigh);
    Out(port->Base, Reg::LineControl, lcr);
    divisor = static_cast<uint16_t>(low | (high << 8));
  }
  baud = BaudFromDivisor(divisor);
  DecodeLineControl(lcr, parity, dataBits, stopBits);
  port->Divisor = divisor;
  port->Baud = baud;
  port->Parity = parity;
  port->DataBits = dataBits;
  port->StopBits = stopBits;
}

// ---- modem control and break -------------------------------------------------------------

void SetModemControl(PortRec* port, bool dtr, bool rts) {
  AsyncStatus = StatusOk;
  port->ModemControl = static_cast<uint8_t>(McrOut2 | (dtr ? McrDtr : 0) | (rts ? McrRts : 0));
  Out(port->Base, Reg::ModemControl, port->ModemControl);
}

void GetModemControl(PortRec* port, bool& dtr, bool& rts) {
  AsyncStatus = StatusOk;
  port->ModemControl = In(port->Base, Reg::ModemControl);
  dtr = (port->ModemControl & McrDtr) != 0;
  rts = (port->ModemControl & McrRts) != 0;
}

void SendBreak(PortRec* port) {
  AsyncStatus = StatusOk;
  const uint8_t lcr = In(port->Base, Reg::LineControl);
  platform::InterruptsOff off;
  // The filler character times the break; written into a register that
  // still holds a byte, it would replace that byte on the wire. A
  // transmitter that does not empty in time gets no break, and the caller
  // hears of the timeout.
  if (!detail::WaitLineStatus(port, LsrThrEmpty)) {
    ReportError(port, Reported(StatusTimeout));
    return;
  }
  Out(port->Base, Reg::Data, 0);
  detail::WaitLineStatus(port, LsrThrEmpty);
  Out(port->Base, Reg::LineControl, static_cast<uint8_t>(lcr | LcrBreak));
  detail::WaitLineStatus(port, LsrTxEmpty);
  Out(port->Base, Reg::LineControl, lcr);
}

// ---- activation ----------------------------------------------------------------------------

void ActivatePort(PortRec* port, bool hookVector) {
  platform::InterruptsOff off;
  port->IntEnable = detail::IerIdle;
  Out(port->Base, Reg::IntEnable, 0);
  Out(port->Base, Reg::IntEnable, detail::IerIdle);
  ReadAndDiscardStatus(port);
  port->Irq = resources[port->PortNum].Irq;
  const uint16_t maskPort = platform::pic::MaskPortOf(port->Irq);
  const uint8_t bit = platform::pic::IrqBit(port->Irq);
  platform::OutPort(maskPort, static_cast<uint8_t>(platform::InPort(maskPort) | bit));
  if (!platform::pic::OnSlave(port->Irq)) {
    port->Options = static_cast<uint16_t>(port->Options & ~OptionSlaveIrq);
  } else {
    port->Options = static_cast<uint16_t>(port->Options | OptionSlaveIrq);
  }
  if (hookVector) platform::SetVector(port->Vector, UartInterruptEntry(port->IsrSlot));
  platform::OutPort(maskPort, static_cast<uint8_t>(platform::InPort(maskPort) & ~bit));
  if (platform::pic::OnSlave(port->Irq)) {
    using platform::pic::MasterMaskPort;
    const uint8_t cascade = platform::pic::InputBit(platform::pic::CascadeIrq);
    platform::OutPort(MasterMaskPort, static_cast<uint8_t>(platform::InPort(MasterMaskPort) & ~cascade));
  }
  port->ModemControl = static_cast<uint8_t>(In(port->Base, Reg::ModemControl) | McrOut2);
  Out(port->Base, Reg::ModemControl, port->ModemControl);
  port->TxIdle = true;
  port->TxIntOn = false;
}

void DeactivatePort(PortRec* port, bool restoreVector) {
  platform::InterruptsOff off;
  port->ModemControl = static_cast<uint8_t>(port->ModemControl & ~McrOut2);
  Out(port->Base, Reg::ModemControl, port->ModemControl);
  Out(port->Base, Reg::IntEnable, 0);
  DiscardStatus(port->Base);
  const uint16_t maskPort = platform::pic::MaskPortOf(port->Irq);
  platform::OutPort(maskPort, static_cast<uint8_t>(platform::InPort(maskPort) | platform::pic::IrqBit(port->Irq)));
  if (restoreVector) platform::SetVector(port->Vector, port->SavedState.SavedVector);
}

// ---- saved state ------------------------------------------------------------------------------

void SaveUartState(PortRec* port, UartState& state) {
  const uint16_t base = port->Base;
  state.SavedIer = In(base, Reg::IntEnable);
  state.SavedMcr = In(base, Reg::ModemControl);
  state.SavedLcr = In(base, Reg::LineControl);
  {
    platform::InterruptsOff off;
    Out(base, Reg::LineControl, static_cast<uint8_t>(state.SavedLcr | LcrDlab));
    state.DivisorLow = In(base, DivisorLow);
    state.DivisorHigh = In(base, DivisorHigh);
    Out(base, Reg::LineControl, state.SavedLcr);
  }
  if (DetectUart(base, false) == Uart16550A) state.FifoState = In(base, Reg::IntId);
  for (const PortResource& r : resources) {
    if (r.Base == base) {
      state.SavedVector = platform::GetVector(r.Vector);
      break;
    }
  }
}

void RestoreUartState(PortRec* port, UartState& state) {
  WriteBackState(port, state);
  ReadAndDiscardStatus(port);
}

}  // namespace serial
