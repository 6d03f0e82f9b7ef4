// Port access for the simulated card: every access goes to the card model
// in sim_card.h, which keeps the virtual clock.
#pragma once

#include <cstdint>

namespace fotrix::ports {

void PreparePortAccess();
uint8_t ReadPort(uint16_t port);
void WritePort(uint16_t port, uint8_t value);
void MaskInterrupts();
void UnmaskInterrupts();
void DelayMilliseconds(int milliseconds);
int64_t ElapsedMicroseconds();  // virtual time since the program started

}  // namespace fotrix::ports
