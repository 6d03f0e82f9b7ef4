// The digitiser card's two ports and the operations that drive it. This is
// the only code that touches the ports. StartReadout, ClockLine and
// ReadSample live in port_inline.h, since they must inline into the
// read-out of a line; this header stays free of the port layer so that the
// driver can include it.
#pragma once

#include <cstdint>

namespace fotrix {

inline constexpr uint16_t DataPort = 0x300;     // read: a sample; write: the signal number
inline constexpr uint16_t ControlPort = 0x301;  // read: the status byte; write: a control byte

// Status bits of ControlPort; all other bits are ignored.
inline constexpr uint8_t StatusHold = 0x01;
inline constexpr uint8_t StatusSync = 0x02;
inline constexpr uint8_t StatusEven = 0x04;

// Field numbers, the result of SyncField.
inline constexpr int16_t NoField = 0;
inline constexpr int16_t FieldOdd = 1;
inline constexpr int16_t FieldEven = 2;

// Control bytes of ControlPort.
inline constexpr uint8_t kControlBeginPass = 3;
inline constexpr uint8_t kControlClockHigh = 1;
inline constexpr uint8_t kControlReadoutHigh = 2;
inline constexpr uint8_t kControlLow = 0;
inline constexpr uint8_t kClosingByte = 0;

// Milliseconds the card needs after a signal selection.
inline constexpr int kSelectSettleMilliseconds = 100;

// A card that shows no awaited status for this long (50 field periods) is
// taken as absent: the run stops with kNoFieldSyncMessage on standard error
// and exit status kNoFieldSyncStatus; nothing more is written (a colour run
// leaves the plane files of the captures before).
inline constexpr int64_t kSyncWaitMicroseconds = 1'000'000;
inline constexpr int kNoFieldSyncStatus = 69;
inline constexpr const char* kNoFieldSyncMessage =
    "No field sync from the digitiser at port 0x301 (no answer for 1 second)";

// Writes the low eight bits of `signal` to DataPort, then waits 100 ms.
// Takes the port access first, so that nothing before needs privilege.
void SelectSignal(int16_t signal);

void BeginPass();

// The field-sync handshake; gives back NoField, FieldOdd or FieldEven.
// Interrupts are masked from the first status read until `command` is
// written (on the NoField path for that one read only).
int16_t SyncField(uint8_t command, uint8_t closing);

// The command byte of pass `phase` (0 to 63): 0x80 + ((phase + 32) mod 64).
constexpr uint8_t PhaseCommand(int phase) {
  return static_cast<uint8_t>(0x80 + ((phase + 32) % 64));
}

}  // namespace fotrix
