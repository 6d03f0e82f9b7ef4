// The port layer of the simulated card: every access goes to the card model
// in sim_card.h, which keeps the virtual clock. The writes and the line
// read-out are inline, so that the card's lean paths inline into the
// capture.
#pragma once

#include <cstdint>

#include "capture/port_contract.h"
#include "sim_card.h"

namespace fotrix::ports {

void PreparePortAccess();
inline uint8_t ReadPort(uint16_t port) { return sim::CardReadChecked(sim::activeCard, port); }
inline void WritePort(uint16_t port, uint8_t value) {
  sim::CardWrite(sim::activeCard, port, value);
}
inline void ReadLine(uint16_t port, uint8_t* start) {
  sim::CardReadRun(sim::activeCard, port, start, kLineSamples, kLineSampleDistance);
}
void MaskInterrupts();
void UnmaskInterrupts();
void DelayMilliseconds(int milliseconds);
int64_t ElapsedMicroseconds();  // virtual time since the program started

FOTRIX_CHECK_PORT_CONTRACT();

}  // namespace fotrix::ports
