// The simulated card's register map, written from the card's side: what it
// decodes at each of its two I/O addresses, bit by bit. The model takes
// nothing from the program's own port definitions, so that a wrong constant
// there shows as a wrong access here.
#pragma once

#include <cstdint>

namespace fotrix::sim {

// The card decodes two I/O addresses from its base, jumpered at 0x300.
inline constexpr uint16_t kCardBase = 0x300;

// Base + 0, the video port. A write sets the input selector: the byte is the
// signal to digitise (0 to 2: red, green, blue; 3: luminance; any other:
// black). A read takes the sample latch: the next sample of the presented
// line, during a read-out.
inline constexpr uint16_t kVideoPort = kCardBase;

// Base + 1, the sequencer port. A read gives the sync separator's status
// byte; a write gives the sequencer a byte.
inline constexpr uint16_t kSequencerPort = kCardBase + 1;

// The status byte.
inline constexpr uint8_t kStatusVerticalHold = 0x01;  // bit 0: the hold after the sync pulse
inline constexpr uint8_t kStatusVerticalSync = 0x02;  // bit 1: the sync pulse opening a field
inline constexpr uint8_t kStatusEvenField = 0x04;     // bit 2: this field is the even one
inline constexpr int kStatusFieldCountShift = 3;      // bits 3 to 7: a field counter, mod 32
inline constexpr int64_t kStatusFieldCountMask = 0x1F;

// The sequencer's bytes. A strobe (line or read-out) acts when the release
// after it comes; the release after a sample command closes the sampling.
inline constexpr uint8_t kSeqRelease = 0x00;
inline constexpr uint8_t kSeqLineStrobe = 0x01;     // present the next line of the read-out
inline constexpr uint8_t kSeqReadoutStrobe = 0x02;  // start the read-out at field line 0
inline constexpr uint8_t kSeqArm = 0x03;            // the next sample command takes a field

// A sample command, 10pppppp: sample the present field at phase p, the
// field's columns (95 - p) mod 64 + 64 n.
inline constexpr uint8_t kSampleCommandMask = 0xC0;
inline constexpr uint8_t kSampleCommandBits = 0x80;
inline constexpr uint8_t kSamplePhaseBits = 0x3F;

// What the bus gives for a read that no card answers.
inline constexpr uint8_t kEmptyBus = 0xFF;

}  // namespace fotrix::sim
