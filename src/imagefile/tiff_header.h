// The TIFF header: a little-endian baseline TIFF 6.0 file header, one image
// file directory and its value areas, laid out byte by byte in a fixed
// buffer, and the plan of the strips that the pixel data behind it forms.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "fotrix/records.h"

namespace fotrix {

inline constexpr int16_t kHeaderBufferBytes = 2050;

// Not cleared before use: the builder writes bytes 0 to headerLength - 1
// and nothing behind them.
struct HeaderBuffer {
  std::array<uint8_t, kHeaderBufferBytes> bytes;
  int16_t writePos = 0;      // index of the next byte a put operation writes
  int16_t headerLength = 0;  // header bytes to write, always even
};

// Each put writes at writePos and advances it; numbers go least significant
// byte first. They do not check the capacity (see BuildTiffHeader).
void ResetWritePos(HeaderBuffer& header);
void SetWritePos(HeaderBuffer& header, int16_t position);
void PutByte(HeaderBuffer& header, uint8_t value);
void PutWord(HeaderBuffer& header, uint16_t value);
void PutLong(HeaderBuffer& header, uint32_t value);
void PutText(HeaderBuffer& header, std::string_view text);  // no length, no terminator
void PutEntry(HeaderBuffer& header, uint16_t tag, uint16_t type, uint32_t count, uint32_t value);

// Raises an odd value by one and leaves an even one alone.
void RoundUpEven(int16_t& value);

// Lays out the greyscale (settings.colour clear) or RGB header for outWidth,
// outHeight and totalBytes, writes the strip plan into the geometry and sets
// headerLength. Needs 1 <= outWidth <= 640 and 1 <= outHeight <= 640, which
// keeps the header within 1192 bytes. A table of values that does not end
// where the layout planned it, or a last one that does not end the header, is
// reported on the console as the program's own fault; the run goes on.
void BuildTiffHeader(HeaderBuffer& header, const CaptureSettings& settings,
                     CaptureGeometry& geometry);

}  // namespace fotrix
