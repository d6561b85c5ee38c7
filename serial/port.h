// The port layer: the public face of the serial subsystem.
//
// A caller opens and drives a serial port through the DriverTable without
// knowing which driver serves it. Every operation reports its outcome in the
// global AsyncStatus word; a condition that passes through ReportError is
// raised by ReportedOffset (10000), so callers that only care about the
// condition compare AsyncStatus modulo 10000.
//
// At start-up InstallStubDriver fills the table with stubs that only report
// StatusNoDriver; the UART driver (serial/uart.h) then installs its own
// operations. The layer keeps the table of open ports and closes every port
// still open from the exit chain.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/pc/interrupts.h"

namespace serial {

// ---- status codes --------------------------------------------------------

inline constexpr uint16_t ReportedOffset = 10000;

inline constexpr uint16_t StatusOk = 0;
inline constexpr uint16_t StatusOutOfMemory = 8;
inline constexpr uint16_t StatusNoPortSlot = 2900;
inline constexpr uint16_t StatusOverrun = 2901;
inline constexpr uint16_t StatusParityError = 2902;
inline constexpr uint16_t StatusFramingError = 2903;
inline constexpr uint16_t StatusBufferFull = 2921;
inline constexpr uint16_t StatusBufferEmpty = 2922;
inline constexpr uint16_t StatusTimeout = 2923;
inline constexpr uint16_t StatusUserAbort = 2926;
inline constexpr uint16_t StatusOutOfRange = 8901;
inline constexpr uint16_t StatusBadBaud = 8903;
inline constexpr uint16_t StatusBadArgument = 8904;
inline constexpr uint16_t StatusNoDriver = 8905;
inline constexpr uint16_t StatusNoUart = 8906;

// The raised form of a base code, as it is handed to ReportError.
constexpr uint16_t Reported(uint16_t base) { return static_cast<uint16_t>(base + ReportedOffset); }

// What a status means, raised or not, in a few words for the sysop
// ("no UART answers at the port's address"); "unknown status" for a code
// the layer does not have.
std::string_view StatusMeaning(uint16_t status);

// The one status word of the serial layer. Written by the main line only;
// the interrupt handler never touches it.
extern uint16_t AsyncStatus;

// ---- option bits of PortRec.Options ---------------------------------------

inline constexpr uint16_t OptionRestoreState = 0x0010;  // close writes SavedState back
inline constexpr uint16_t OptionDropMcr = 0x0020;       // close writes 0 to the MCR
inline constexpr uint16_t OptionRaiseDtrRts = 0x0040;   // InitPort raises DTR and RTS
inline constexpr uint16_t OptionSlaveIrq = 0x1000;      // IRQ on the slave 8259
inline constexpr uint16_t DefaultOptions = 0x0077;

// ---- flow-control states ------------------------------------------------------

// Why the last attempt to send was held (PortRec.TxHeld); left as the last
// attempt set it.
enum class TxHold : uint8_t {
  NotHeld = 0,
  ByModemLines = 1,  // a watched modem-status line is not at its level
  ByXoff = 2,        // the port obeys XOFF: set on every attempt while it does
};

// The status byte of HardwareFlowState and SoftwareFlowState.
enum class FlowState : uint8_t {
  Off = 0,
  Running = 1,      // on, nothing held
  PeerHolds = 2,    // transmission held by the peer (modem lines, or XOFF received)
  HoldingPeer = 3,  // the peer held by this side (lines dropped, or XOFF sent)
  BothHeld = 4,
};

// ---- records ----------------------------------------------------------------

// The saved hardware state of one UART.
struct UartState {
  uint8_t SavedIer = 0;
  uint8_t SavedMcr = 0;
  uint8_t SavedLcr = 0;
  uint8_t DivisorLow = 0;
  uint8_t DivisorHigh = 0;
  uint8_t FifoState = 0;  // the IIR as read on a 16550A; 0xC0 set = FIFO was on
  platform::InterruptHandler SavedVector = nullptr;
};

struct PortRec;

using ClosePortProc = void (*)(PortRec*& port);
using ErrorHandler = void (*)(uint32_t data, uint16_t& code);
using AbortTest = bool (*)();

// One open port. The caller owns a PortRec* that is null while the port is
// closed; operations that open or close take that variable itself.
struct PortRec {
  uint16_t Base = 0;
  uint16_t Options = 0;
  uint16_t InSize = 0;
  uint16_t InCount = 0;
  uint16_t OutSize = 0;
  uint16_t OutCount = 0;
  uint16_t OverflowCount = 0;
  uint16_t SwFullLevel = 0;
  uint16_t SwResumeLevel = 0;
  uint16_t HwFullLevel = 0;
  uint16_t HwResumeLevel = 0;
  int32_t Baud = 0;
  uint8_t* InStart = nullptr;
  uint8_t* InHead = nullptr;
  uint8_t* InTail = nullptr;
  uint8_t* InEnd = nullptr;
  uint8_t* OutStart = nullptr;
  uint8_t* OutHead = nullptr;
  uint8_t* OutTail = nullptr;
  uint8_t* OutEnd = nullptr;
  uint8_t PortNum = 0;
  uint8_t Vector = 0;
  uint8_t Irq = 0;
  uint8_t IntEnable = 0;
  uint8_t TableIndex = 0;  // 1..36
  uint8_t IsrSlot = 0;     // 1..4
  uint8_t ModemStatus = 0;
  uint8_t ModemControl = 0;
  uint8_t LineStatus = 0;
  uint8_t LineControl = 0;
  uint8_t SwOptions = 0;
  bool XoffReceived = false;
  bool XoffSent = false;
  uint8_t XonChar = 0x11;
  uint8_t XoffChar = 0x13;
  bool TxIdle = true;
  bool TxIntOn = false;
  bool SkipIerRearm = false;
  uint8_t Parity = 0;
  uint8_t DataBits = 8;
  uint8_t StopBits = 1;
  TxHold TxHeld = TxHold::NotHeld;
  uint8_t HwExpect = 0;
  uint8_t HwWatch = 0;
  uint8_t HwRxAssert = 0;
  uint8_t HwRxMask = 0;
  bool HwRxHeld = false;
  bool ReduceStatus = false;
  ClosePortProc CloseProc = nullptr;
  ErrorHandler ErrorProc = nullptr;
  uint32_t ErrorData = 0;
  AbortTest AbortFunc = nullptr;
  UartState SavedState{};
  // The driver's own bookkeeping, after the fields every caller may look at.
  // Divisor: the divisor latch as the driver last wrote or read it; its
  // waits for the transmitter are bounded in character times at that speed.
  // FlowCharWaiting, FlowChar: an XON or XOFF that found the transmit
  // holding register still full; the next transmit interrupt sends it,
  // ahead of any queued output, instead of writing over the waiting byte.
  uint16_t Divisor = 0;
  bool FlowCharWaiting = false;
  uint8_t FlowChar = 0;
};

// ---- the driver table ---------------------------------------------------------

struct DriverTable {
  void (*InitPort)(PortRec*& port, uint8_t comPort, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
                   uint16_t inSize, uint16_t outSize, uint16_t options);
  void (*OpenPort)(PortRec*& port, uint8_t comPort, uint16_t inSize, uint16_t outSize);
  void (*ClosePort)(PortRec*& port);
  void (*SetLine)(PortRec* port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
  void (*GetLine)(PortRec* port, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
                  bool fromHardware);
  void (*SetModemControl)(PortRec* port, bool dtr, bool rts);
  void (*GetModemControl)(PortRec* port, bool& dtr, bool& rts);
  void (*GetChar)(PortRec* port, uint8_t& ch);
  void (*PeekChar)(PortRec* port, uint8_t& ch, uint16_t n);
  void (*PutChar)(PortRec* port, uint8_t ch);
  void (*StartTransmitter)(PortRec* port);
  bool (*CharReady)(PortRec* port);
  bool (*TransmitReady)(PortRec* port);
  void (*SendBreak)(PortRec* port);
  void (*ActivatePort)(PortRec* port, bool hookVector);
  void (*DeactivatePort)(PortRec* port, bool restoreVector);
  void (*SaveUartState)(PortRec* port, UartState& state);
  void (*RestoreUartState)(PortRec* port, UartState& state);
  void (*ReportError)(PortRec* port, uint16_t code);
  uint8_t (*UpdateLineStatus)(PortRec* port);
  uint8_t (*GetModemStatus)(PortRec* port);
  void (*SetHardwareFlow)(PortRec* port, bool enable, uint16_t fullLevel, uint16_t resumeLevel, uint16_t options);
  FlowState (*HardwareFlowState)(PortRec* port);
  void (*SetSoftwareFlow)(PortRec* port, bool enable, uint16_t fullLevel, uint16_t resumeLevel, uint8_t options);
  FlowState (*SoftwareFlowState)(PortRec* port);
  void (*SoftwareFlowControl)(PortRec* port, uint8_t xonChar, uint8_t xoffChar, bool resume);
  void (*BufferStatus)(PortRec* port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed);
  void (*FlushBuffers)(PortRec* port, bool flushIn, bool flushOut);
  void (*SetPortResources)(uint8_t comPort, uint16_t base, uint8_t irq, uint8_t vector);
};

inline constexpr int DriverEntryCount = 29;
static_assert(sizeof(DriverTable) == DriverEntryCount * sizeof(void (*)()), "29 entries, nothing else");

inline constexpr int OpenPortSlots = 36;

// The table every caller goes through.
extern DriverTable Driver;
// Slots 1..36 (index 0 is unused so slot numbers read as they are written).
extern std::array<PortRec*, OpenPortSlots + 1> OpenPortTable;

// ---- operations of the layer ----------------------------------------------------

// Points every entry except ReportError at a stub reporting StatusNoDriver.
void InstallStubDriver();

// Starts the layer: stubs, an empty OpenPortTable, ClosePortsAtExit in the
// program's exit chain.
void StartPortLayer();

// The single path by which driver operations report a condition.
void ReportError(PortRec* port, uint16_t code);

// The layer's exit handler: closes every port still open, in slot order.
void ClosePortsAtExit();

// The hooks a port gets at open: an error handler that does nothing and an
// abort test that always answers false.
void IgnoreError(uint32_t data, uint16_t& code);
bool NeverAbort();

// Memory for port records and buffers, from the emulated DOS heap.
bool AllocBlock(void*& ref, uint16_t size);
void FreeBlock(void*& ref, uint16_t size);
bool InRange(uint16_t value, uint16_t lo, uint16_t hi);

// Tests start the layer over: status 0, stubs, empty table, exit handler not
// yet registered.
void ResetPortLayerForTest();

}  // namespace serial
