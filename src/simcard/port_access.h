// Port access for the simulated card: every access goes to the card model
// in sim_card.h, which keeps the virtual clock. The byte reads and writes
// are inline, so that the read-out's lean paths inline into the capture.
#pragma once

#include <cstdint>

#include "sim_card.h"

namespace fotrix::ports {

void PreparePortAccess();
inline uint8_t ReadPort(uint16_t port) { return sim::CardRead(sim::activeCard, port); }
inline void WritePort(uint16_t port, uint8_t value) {
  sim::CardWrite(sim::activeCard, port, value);
}
void MaskInterrupts();
void UnmaskInterrupts();
void DelayMilliseconds(int milliseconds);
int64_t ElapsedMicroseconds();  // virtual time since the program started

}  // namespace fotrix::ports
