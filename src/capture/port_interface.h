// The digitiser card's two ports and the operations that drive it. This is
// the only code that touches the ports.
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

// Writes the low eight bits of `signal` to DataPort, then waits 100 ms.
void SelectSignal(int16_t signal);

void BeginPass();

// The field-sync handshake; gives back NoField, FieldOdd or FieldEven.
int16_t SyncField(uint8_t command, uint8_t closing);

void StartReadout();
void ClockLine();
uint8_t ReadSample();

// The command byte of pass `phase` (0 to 63): 0x80 + ((phase + 32) mod 64).
constexpr uint8_t PhaseCommand(int phase) {
  return static_cast<uint8_t>(0x80 + ((phase + 32) % 64));
}

}  // namespace fotrix
