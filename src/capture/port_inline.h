// The port operations of the read-out, defined inline so that the ten
// reads of a line compile to ten port reads in a row on the real card, and
// the bound on the waits for the card. Includes the port layer of the
// variant being built, which the build names in FOTRIX_PORT_VARIANT (see
// port_contract.h): only the capture sources and the tests (which link the
// simulated card) may include it.
#pragma once

#include <cstdint>

#include "port_interface.h"

#ifndef FOTRIX_PORT_VARIANT
#error "the build names the port variant's header in FOTRIX_PORT_VARIANT"
#endif
#include FOTRIX_PORT_VARIANT

namespace fotrix {

// Writes 1, 0, 2, 0 to ControlPort: the card then presents field line 0.
inline void StartReadout() {
  ports::WritePort(ControlPort, kControlClockHigh);
  ports::WritePort(ControlPort, kControlLow);
  ports::WritePort(ControlPort, kControlReadoutHigh);
  ports::WritePort(ControlPort, kControlLow);
}

// Writes 1, 0 to ControlPort: the card moves on to the next line.
inline void ClockLine() {
  ports::WritePort(ControlPort, kControlClockHigh);
  ports::WritePort(ControlPort, kControlLow);
}

inline uint8_t ReadSample() { return ports::ReadPort(DataPort); }

// The ten samples of the current line, sample n stored at start[64 n].
[[gnu::always_inline]] inline void ReadLineSamples(uint8_t* start) {
  ports::ReadLine(DataPort, start);
}

// True once kSyncWaitMicroseconds have passed since `start`.
inline bool SyncWaitExpired(int64_t start) {
  return ports::ElapsedMicroseconds() - start >= kSyncWaitMicroseconds;
}

// Stops the run: the card gave no awaited status in time.
[[noreturn]] void StopNoFieldSync();

}  // namespace fotrix
