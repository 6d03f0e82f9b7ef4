// Port access for the real card: direct port I/O on x86 Linux.
// TODO(real card): ioperm, privilege drop, inline in/out.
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
