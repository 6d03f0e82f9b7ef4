// The port layer of the real card: direct port I/O on x86 Linux. The byte
// reads and writes are inline, so the ten reads of a line compile to ten
// `in` instructions with nothing but their stores between them.
#pragma once

#include <cstdint>

#include "capture/port_contract.h"

namespace fotrix::ports {

// Takes permission for the card's two ports, 0x300 and 0x301, and nothing
// else, with the privilege that SuspendPrivileges kept aside; then
// real-time scheduling and locked memory where the host grants them, and
// gives up set-uid and set-gid privileges for good. Stops the program with
// a message if the ports are refused. Called before the first port access
// of every capture; only the first call does anything.
void PreparePortAccess();

inline uint8_t ReadPort(uint16_t port) {
  uint8_t value = 0;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "d"(port));
  return value;
}

inline void WritePort(uint16_t port, uint8_t value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "d"(port));
}

// Straight-line code: the card presents a sample for a limited time.
[[gnu::always_inline]] inline void ReadLine(uint16_t port, uint8_t* start) {
  static_assert(kLineSamples == 10 && kLineSampleDistance == 64);
  start[0] = ReadPort(port);
  start[64] = ReadPort(port);
  start[128] = ReadPort(port);
  start[192] = ReadPort(port);
  start[256] = ReadPort(port);
  start[320] = ReadPort(port);
  start[384] = ReadPort(port);
  start[448] = ReadPort(port);
  start[512] = ReadPort(port);
  start[576] = ReadPort(port);
}

// A Linux program cannot mask interrupts: `cli` faults in user mode (since
// Linux 5.5 even after iopl(3)), and the kernel serves its interrupts
// whatever a program does. These keep their places around the handshake's
// masked stretch as compiler barriers, so no memory access moves into or
// out of it; real-time scheduling is what keeps other work out of it.
inline void MaskInterrupts() { __asm__ __volatile__("" : : : "memory"); }
inline void UnmaskInterrupts() { __asm__ __volatile__("" : : : "memory"); }

// Sleeps at least `milliseconds`, a signal notwithstanding.
void DelayMilliseconds(int milliseconds);

// Microseconds on the host's monotonic clock from an arbitrary start; only
// differences mean anything.
int64_t ElapsedMicroseconds();

FOTRIX_CHECK_PORT_CONTRACT();

}  // namespace fotrix::ports
