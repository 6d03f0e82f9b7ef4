// The port layer where the real card cannot be reached: hosts other than
// x86 Linux. The program builds and runs up to the first port access, which
// stops it with a message; no port is ever touched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "capture/port_contract.h"

namespace fotrix::ports {

// Stops the program: direct port access is unavailable on this host.
void PreparePortAccess();

// Never reached after PreparePortAccess; each stops the program the same way.
uint8_t ReadPort(uint16_t port);
void WritePort(uint16_t port, uint8_t value);

inline void ReadLine(uint16_t port, uint8_t* start) {
  for (int n = 0; n < kLineSamples; ++n) {
    start[static_cast<ptrdiff_t>(n) * kLineSampleDistance] = ReadPort(port);
  }
}

inline void MaskInterrupts() {}
inline void UnmaskInterrupts() {}

void DelayMilliseconds(int milliseconds);

// Microseconds on a steady clock from an arbitrary start.
int64_t ElapsedMicroseconds();

FOTRIX_CHECK_PORT_CONTRACT();

}  // namespace fotrix::ports
