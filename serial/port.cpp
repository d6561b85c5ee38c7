// The port layer: status word, driver table with its stubs, the table of
// open ports and the exit handler that closes them.
#include "serial/port.h"

#include "platform/dos/exit_chain.h"
#include "platform/dos/heap.h"

namespace serial {

uint16_t AsyncStatus = StatusOk;

std::string_view StatusMeaning(uint16_t status) {
  switch (status % ReportedOffset) {
    case StatusOk: return "success";
    case StatusOutOfMemory: return "no memory for the port's record or buffers";
    case StatusNoPortSlot: return "no free slot for another open port";
    case StatusOverrun: return "receiver overrun";
    case StatusParityError: return "parity error";
    case StatusFramingError: return "framing error";
    case StatusBufferFull: return "buffer full";
    case StatusBufferEmpty: return "no character waiting";
    case StatusTimeout: return "timed out";
    case StatusUserAbort: return "stopped by the port's abort test";
    case StatusOutOfRange: return "a buffer size or flow-control level out of range";
    case StatusBadBaud: return "a speed outside 110 to 115200 baud";
    case StatusBadArgument: return "an argument not allowed";
    case StatusNoDriver: return "no serial driver installed";
    case StatusNoUart: return "no UART answers at the port's address";
    default: return "unknown status";
  }
}
DriverTable Driver{};
std::array<PortRec*, OpenPortSlots + 1> OpenPortTable{};

namespace {

bool exitHandlerRegistered = false;

void NoDriver() { AsyncStatus = StatusNoDriver; }

}  // namespace

void InstallStubDriver() {
  Driver.InitPort = [](PortRec*&, uint8_t, int32_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t, uint16_t) {
    NoDriver();
  };
  Driver.OpenPort = [](PortRec*&, uint8_t, uint16_t, uint16_t) { NoDriver(); };
  Driver.ClosePort = [](PortRec*&) { NoDriver(); };
  Driver.SetLine = [](PortRec*, int32_t, uint8_t, uint8_t, uint8_t) { NoDriver(); };
  Driver.GetLine = [](PortRec*, int32_t&, uint8_t&, uint8_t&, uint8_t&, bool) { NoDriver(); };
  Driver.SetModemControl = [](PortRec*, bool, bool) { NoDriver(); };
  Driver.GetModemControl = [](PortRec*, bool&, bool&) { NoDriver(); };
  Driver.GetChar = [](PortRec*, uint8_t&) { NoDriver(); };
  Driver.PeekChar = [](PortRec*, uint8_t&, uint16_t) { NoDriver(); };
  Driver.PutChar = [](PortRec*, uint8_t) { NoDriver(); };
  Driver.StartTransmitter = [](PortRec*) { NoDriver(); };
  Driver.CharReady = [](PortRec*) {
    NoDriver();
    return false;
  };
  Driver.TransmitReady = [](PortRec*) {
    NoDriver();
    return false;
  };
  Driver.SendBreak = [](PortRec*) { NoDriver(); };
  Driver.ActivatePort = [](PortRec*, bool) { NoDriver(); };
  Driver.DeactivatePort = [](PortRec*, bool) { NoDriver(); };
  Driver.SaveUartState = [](PortRec*, UartState&) { NoDriver(); };
  Driver.RestoreUartState = [](PortRec*, UartState&) { NoDriver(); };
  Driver.ReportError = nullptr;  // stays empty until a driver is installed
  Driver.UpdateLineStatus = [](PortRec*) -> uint8_t {
    NoDriver();
    return 0;
  };
  Driver.GetModemStatus = [](PortRec*) -> uint8_t {
    NoDriver();
    return 0;
  };
  Driver.SetHardwareFlow = [](PortRec*, bool, uint16_t, uint16_t, uint16_t) { NoDriver(); };
  Driver.HardwareFlowState = [](PortRec*) -> FlowState {
    NoDriver();
    return FlowState::Off;
  };
  Driver.SetSoftwareFlow = [](PortRec*, bool, uint16_t, uint16_t, uint8_t) { NoDriver(); };
  Driver.SoftwareFlowState = [](PortRec*) -> FlowState {
    NoDriver();
    return FlowState::Off;
  };
  Driver.SoftwareFlowControl = [](PortRec*, uint8_t, uint8_t, bool) { NoDriver(); };
  Driver.BufferStatus = [](PortRec*, uint16_t&, uint16_t&, uint16_t&, uint16_t&) { NoDriver(); };
  Driver.FlushBuffers = [](PortRec*, bool, bool) { NoDriver(); };
  Driver.SetPortResources = [](uint8_t, uint16_t, uint8_t, uint8_t) { NoDriver(); };
}

void StartPortLayer() {
  InstallStubDriver();
  OpenPortTable.fill(nullptr);
  // The exit chain runs its handlers newest first and each only once, which
  // is what chaining in front of the previous exit procedure and putting it
  // back on the way out amounts to.
  if (!exitHandlerRegistered) {
    exitHandlerRegistered = true;
    platform::RegisterExitHandler(&ClosePortsAtExit);
  }
}

void IgnoreError(uint32_t, uint16_t&) {}
bool NeverAbort() { return false; }

void ReportError(PortRec* port, uint16_t code) {
  AsyncStatus = code;
  if (port == nullptr) return;
  if (port->ErrorProc != nullptr && port->ErrorProc != &IgnoreError) {
    uint16_t copy = code;  // what the handler does with it stays its own
    port->ErrorProc(port->ErrorData, copy);
  }
  if (port->ReduceStatus) AsyncStatus = static_cast<uint16_t>(AsyncStatus % ReportedOffset);
}

void ClosePortsAtExit() {
  // From a fatal signal the main line was cut off at any point: no UART
  // interrupt may run on top of it (its waits would pump the host lines),
  // and the process ends after the chain, so the flag stays clear.
  if (platform::ExitingOnSignal()) (void)platform::DisableInterrupts();
  for (int slot = 1; slot <= OpenPortSlots; ++slot) {
    PortRec*& entry = OpenPortTable[static_cast<std::size_t>(slot)];
    if (entry != nullptr && entry->CloseProc != nullptr) entry->CloseProc(entry);
  }
}

bool AllocBlock(void*& ref, uint16_t size) {
  ref = platform::HeapAlloc(size);
  return ref != nullptr;
}

void FreeBlock(void*& ref, uint16_t size) {
  if (ref == nullptr) return;
  platform::HeapFree(ref, size);
  ref = nullptr;
}

bool InRange(uint16_t value, uint16_t lo, uint16_t hi) { return lo <= value && value <= hi; }

void ResetPortLayerForTest() {
  AsyncStatus = StatusOk;
  InstallStubDriver();
  OpenPortTable.fill(nullptr);
  exitHandlerRegistered = false;
}

}  // namespace serial
