// The port contract: the operations through which the capture code, and
// nothing else, reaches the card. Each variant of the port layer defines
// all of them in namespace fotrix::ports, in a header named for it:
//   hwport/ports_real_card.h         direct port I/O on x86 Linux (fotrix)
//   hwport/ports_unsupported_host.h  every other host: stops at the first access
//   simcard/ports_simulated_card.h   the simulated card (fotrix-sim, tests)
// The build names the variant of each executable in FOTRIX_PORT_VARIANT,
// which capture/port_inline.h includes, so that the variant's inline
// operations inline into the read-out. Each variant's header ends with
// FOTRIX_CHECK_PORT_CONTRACT(), which fails the build when an operation is
// missing or its type is not the contract's.
#pragma once

#include <cstdint>
#include <type_traits>

namespace fotrix::ports {

// ReadLine's reads: kLineSamples of them, read n stored at
// start[kLineSampleDistance * n].
inline constexpr int kLineSamples = 10;
inline constexpr int kLineSampleDistance = 64;

namespace contract {

// Takes the port access for the card's two ports; the run may need
// privilege for it. Called before the first access of every capture; only
// the first call does anything. Stops the run if the access is refused.
using PreparePortAccess = void();

// One byte read from or written to `port`.
using ReadPort = uint8_t(uint16_t port);
using WritePort = void(uint16_t port, uint8_t value);

// The read-out of a line: kLineSamples reads of `port` in a row, with
// nothing between them but the stores of their bytes.
using ReadLine = void(uint16_t port, uint8_t* start);

// Around the handshake's masked stretch.
using MaskInterrupts = void();
using UnmaskInterrupts = void();

// Waits at least `milliseconds`, a signal notwithstanding.
using DelayMilliseconds = void(int milliseconds);

// Microseconds from an arbitrary start; only differences mean anything.
using ElapsedMicroseconds = int64_t();

}  // namespace contract

}  // namespace fotrix::ports

// One operation of the contract, in namespace fotrix::ports.
#define FOTRIX_CHECK_PORT_OPERATION(name)                                                         \
  static_assert(std::is_same_v<decltype(::fotrix::ports::name), ::fotrix::ports::contract::name>, \
                "this port variant's " #name " is not the contract's")

// Every operation of the contract; at the end of each variant's header.
#define FOTRIX_CHECK_PORT_CONTRACT()              \
  FOTRIX_CHECK_PORT_OPERATION(PreparePortAccess); \
  FOTRIX_CHECK_PORT_OPERATION(ReadPort);          \
  FOTRIX_CHECK_PORT_OPERATION(WritePort);         \
  FOTRIX_CHECK_PORT_OPERATION(ReadLine);          \
  FOTRIX_CHECK_PORT_OPERATION(MaskInterrupts);    \
  FOTRIX_CHECK_PORT_OPERATION(UnmaskInterrupts);  \
  FOTRIX_CHECK_PORT_OPERATION(DelayMilliseconds); \
  FOTRIX_CHECK_PORT_OPERATION(ElapsedMicroseconds)
