// The UART driver for the 8250 family (8250B, 8250A/16450, 16550, 16550A),
// reached only through I/O ports, interrupt vectors, the interrupt flag and
// the BIOS identity of platform/, so the same code runs over the emulated PC
// and would run over a real one.
//
// Configuration side: the resource table, detection, open and close, line
// settings, modem-control lines, break, activation and the saved UART state.
// Data path: the four interrupt entries, the transmit chain, XON/XOFF and
// modem-line flow control and the ring-buffer operations.
#pragma once

#include <cstdint>

#include "platform/pc/uart_registers.h"
#include "serial/port.h"

namespace serial {

// ---- constants -------------------------------------------------------------

inline constexpr int32_t MinBaud = 110;
inline constexpr int32_t MaxBaud = platform::uart::BaseRate;  // divisor 1
inline constexpr uint16_t MinBufferSize = 10;
inline constexpr uint16_t MaxBufferSize = 65521;
inline constexpr int MaxInterruptEntries = 4;

// UART type codes returned by DetectUart.
inline constexpr uint8_t UartNone = 0;
inline constexpr uint8_t Uart8250B = 1;
inline constexpr uint8_t Uart16450 = 2;
inline constexpr uint8_t Uart16550 = 3;
inline constexpr uint8_t Uart16550A = 4;
// "No UART", "8250B", "8250A/16450", "16550", "16550A".
const char* UartTypeName(uint8_t type);
// "None", "Odd", "Even", "Mark", "Space" for parity codes 0..4.
const char* ParityName(uint8_t parity);

// Which fixed row port numbers 2 and 3 take at each OpenPort: 0 the PS/2-class
// row, 1 the standard row, 2 ask IsPs2Machine, any other value keeps the
// resource table as it is.
extern uint8_t PortLayout;

struct PortResource {
  uint16_t Base;
  uint8_t Irq;
  uint8_t Vector;
};
// The resource table row for port number 0..7.
PortResource GetPortResource(uint8_t comPort);

// Pure encodings, shared by SetLine/GetLine and their tests.
uint16_t BaudDivisor(int32_t baud);  // 115200 div baud
uint8_t LineControlValue(uint8_t parity, uint8_t dataBits, uint8_t stopBits);
int32_t BaudFromDivisor(uint16_t divisor);
void DecodeLineControl(uint8_t lcr, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits);

// ---- start-up ----------------------------------------------------------------

// Installs the driver's 29 operations in the DriverTable and frees the four
// interrupt entries.
void InstallUartDriver();

// ---- configuration operations ---------------------------------------------------

void InitPort(PortRec*& port, uint8_t comPort, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
              uint16_t inSize, uint16_t outSize, uint16_t options);
void OpenPort(PortRec*& port, uint8_t comPort, uint16_t inSize, uint16_t outSize);
void ClosePort(PortRec*& port);
void SetLine(PortRec* port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
void GetLine(PortRec* port, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits, bool fromHardware);
void SetModemControl(PortRec* port, bool dtr, bool rts);
void GetModemControl(PortRec* port, bool& dtr, bool& rts);
void SendBreak(PortRec* port);
void ActivatePort(PortRec* port, bool hookVector);
void DeactivatePort(PortRec* port, bool restoreVector);
void SaveUartState(PortRec* port, UartState& state);
void RestoreUartState(PortRec* port, UartState& state);
void SetPortResources(uint8_t comPort, uint16_t base, uint8_t irq, uint8_t vector);

uint8_t DetectUart(uint16_t base, bool check);
bool UartSanityCheck(uint16_t base);
bool IerTest(uint16_t base);
void SetFifo(uint16_t base, bool enable, uint8_t level);
bool IsPs2Machine();

// ---- data path ------------------------------------------------------------------

void GetChar(PortRec* port, uint8_t& ch);
void PeekChar(PortRec* port, uint8_t& ch, uint16_t n);
void PutChar(PortRec* port, uint8_t ch);
void StartTransmitter(PortRec* port);
bool CharReady(PortRec* port);
bool TransmitReady(PortRec* port);
uint8_t UpdateLineStatus(PortRec* port);
uint8_t GetModemStatus(PortRec* port);
void SetHardwareFlow(PortRec* port, bool enable, uint16_t fullLevel, uint16_t resumeLevel, uint16_t options);
FlowState HardwareFlowState(PortRec* port);
void SetSoftwareFlow(PortRec* port, bool enable, uint16_t fullLevel, uint16_t resumeLevel, uint8_t options);
FlowState SoftwareFlowState(PortRec* port);
void SoftwareFlowControl(PortRec* port, uint8_t xonChar, uint8_t xoffChar, bool resume);
void BufferStatus(PortRec* port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed);
void FlushBuffers(PortRec* port, bool flushIn, bool flushOut);

// SetHardwareFlow option bits.
inline constexpr uint16_t HwFlowDtr = 0x01;
inline constexpr uint16_t HwFlowRts = 0x02;
inline constexpr uint16_t HwFlowWatchDsr = 0x04;
inline constexpr uint16_t HwFlowWatchCts = 0x08;
inline constexpr uint16_t HwFlowDtrLow = 0x10;
inline constexpr uint16_t HwFlowRtsLow = 0x20;
inline constexpr uint16_t HwFlowDsrLow = 0x40;
inline constexpr uint16_t HwFlowCtsLow = 0x80;

// SetSoftwareFlow option bits.
inline constexpr uint8_t SwFlowSend = 0x01;  // send XOFF/XON to protect the input buffer
inline constexpr uint8_t SwFlowObey = 0x02;  // obey the peer's XOFF/XON

// The interrupt entry k (1..4); entry k serves OpenPortTable slot k.
platform::InterruptHandler UartInterruptEntry(int k);

// Tests start the driver over: resource table, PortLayout and interrupt
// entries as at start-up (the DriverTable is left to the port layer).
void ResetUartDriverForTest();

}  // namespace serial
