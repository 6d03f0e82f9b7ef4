// Port access for the simulated card.
// TODO(simulated card): the card model behind these.
#pragma once

#include <cstdint>

namespace fotrix::ports {

void PreparePortAccess();
uint8_t ReadPort(uint16_t port);
void WritePort(uint16_t port, uint8_t value);
void MaskInterrupts();
void UnmaskInterrupts();
void DelayMilliseconds(int milliseconds);
int64_t ElapsedMicroseconds();

}  // namespace fotrix::ports
