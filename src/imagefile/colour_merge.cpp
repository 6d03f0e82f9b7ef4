#include "colour_merge.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "platform/code_locations.h"

namespace fotrix {

namespace {

std::string_view PlaneFileName(int signal) { return PlaneFileNames[static_cast<size_t>(signal)]; }

#if (defined(__clang__) || __GNUC__ >= 12) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define FOTRIX_VECTOR_INTERLEAVE 1

// The byte loop stores one byte at a time and is held to the rate of the
// stores; this does 16 pixels per step with the compilers' vector types,
// which map to the host's vector unit (SSE2 on any x86-64).
using Bytes16 = uint8_t __attribute__((vector_size(16)));
using Words2 = uint64_t __attribute__((vector_size(16)));

constexpr size_t kGroupPixels = 16;

Bytes16 Load16(const uint8_t* bytes) {
  Bytes16 vector;
  std::memcpy(&vector, bytes, sizeof vector);
  return vector;
}

// Interleaves whole groups of 16 pixels and gives back how many pixels it
// did. Byte unpacks make four vectors of four pixels each (red, green,
// blue, a zero byte); dropping the zero bytes leaves six bytes in each
// 64-bit lane, which goes out in an 8-byte store that the next one
// overlaps. A group is taken only when a pixel follows it, so the two
// bytes the last store puts beyond it are written again by the byte loop
// and nothing beyond 3 x count is touched.
size_t InterleaveGroups(const uint8_t* red, const uint8_t* green, const uint8_t* blue, size_t count,
                        uint8_t* rgb) {
  const Bytes16 zero{};
  const Words2 firstPixel = {0xFFFFFF, 0xFFFFFF};
  const Words2 secondPixel = {0xFFFFFF000000, 0xFFFFFF000000};
  size_t i = 0;
  for (; i + kGroupPixels < count; i += kGroupPixels) {
    const Bytes16 r = Load16(red + i);
    const Bytes16 g = Load16(green + i);
    const Bytes16 b = Load16(blue + i);
    const Bytes16 rgLow =
        __builtin_shufflevector(r, g, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const Bytes16 rgHigh =
        __builtin_shufflevector(r, g, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const Bytes16 bLow =
        __builtin_shufflevector(b, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const Bytes16 bHigh = __builtin_shufflevector(b, zero, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13,
                                                  29, 14, 30, 15, 31);
    const std::array<Bytes16, 4> pixels = {
        __builtin_shufflevector(rgLow, bLow, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22,
                                23),
        __builtin_shufflevector(rgLow, bLow, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15,
                                30, 31),
        __builtin_shufflevector(rgHigh, bHigh, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22,
                                23),
        __builtin_shufflevector(rgHigh, bHigh, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15,
                                30, 31),
    };
    uint8_t* out = rgb + 3 * i;
    for (const Bytes16& four : pixels) {
      const auto lanes = std::bit_cast<Words2>(four);
      const Words2 packed = (lanes & firstPixel) | ((lanes >> 8) & secondPixel);
      const uint64_t first = packed[0];
      const uint64_t second = packed[1];
      std::memcpy(out, &first, sizeof first);
      std::memcpy(out + 6, &second, sizeof second);
      out += 12;
    }
  }
  return i;
}
#endif

// Red, green, blue of one pixel next to each other.
void Interleave(const uint8_t* red, const uint8_t* green, const uint8_t* blue, size_t count,
                uint8_t* rgb) {
  size_t i = 0;
#ifdef FOTRIX_VECTOR_INTERLEAVE
  i = InterleaveGroups(red, green, blue, count, rgb);
#endif
  for (; i < count; ++i) {
    rgb[3 * i] = red[i];
    rgb[3 * i + 1] = green[i];
    rgb[3 * i + 2] = blue[i];
  }
}

[[noreturn]] void UnequalPlanes() {
  RuntimeError(kErrorShortRead, sites::kMergeUnequalPlanes,
               "the plane files do not hold the picture (changed during the run)");
}

}  // namespace

size_t MergeChunkBytes(const CaptureBuffers& buffers) {
  size_t blocks = 0;
  while (blocks < buffers.slots.size() && buffers.slots[blocks] != nullptr) ++blocks;
  constexpr size_t kGroup = 16;
  return blocks * static_cast<size_t>(kBlockBytes) / 6 / kGroup * kGroup;
}

void MergePlaneFiles(FileHandle tiff, const CaptureGeometry& geometry, CaptureBuffers& buffers,
                     const PlaneIdentities& planeFiles) {
  const FileHandle red = OpenWrittenFile(PlaneFileName(0), planeFiles[0], sites::kMergeOpenRed,
                                         sites::kMergePlaneReplaced);
  const FileHandle green = OpenWrittenFile(PlaneFileName(1), planeFiles[1], sites::kMergeOpenGreen,
                                           sites::kMergePlaneReplaced);
  const FileHandle blue = OpenWrittenFile(PlaneFileName(2), planeFiles[2], sites::kMergeOpenBlue,
                                          sites::kMergePlaneReplaced);
  const size_t chunk = MergeChunkBytes(buffers);
  uint8_t* const redBytes = Block(buffers, 1);
  uint8_t* const greenBytes = redBytes + chunk;
  uint8_t* const blueBytes = greenBytes + chunk;
  uint8_t* const rgbBytes = blueBytes + chunk;

  // Planes of unequal length would give pixels from stale buffer bytes and
  // pixel data that does not match the header, so every chunk must come
  // whole from all three and each plane must end with the picture.
  const size_t planeBytes =
      static_cast<size_t>(geometry.outWidth) * static_cast<size_t>(geometry.outHeight);
  for (size_t merged = 0; merged < planeBytes;) {
    const size_t count = std::min(chunk, planeBytes - merged);
    if (ReadFile(red, redBytes, count, sites::kMergeReadRed) != count ||
        ReadFile(green, greenBytes, count, sites::kMergeReadGreen) != count ||
        ReadFile(blue, blueBytes, count, sites::kMergeReadBlue) != count) {
      UnequalPlanes();
    }
    Interleave(redBytes, greenBytes, blueBytes, count, rgbBytes);
    WriteFile(tiff, rgbBytes, 3 * count, sites::kMergeWrite);
    merged += count;
  }
  if (!AtEndOfFile(red, sites::kMergeEndOfFile) || !AtEndOfFile(green, sites::kMergeEndOfFile) ||
      !AtEndOfFile(blue, sites::kMergeEndOfFile)) {
    UnequalPlanes();
  }

  CloseFile(red, sites::kMergeCloseRed);
  CloseFile(green, sites::kMergeCloseGreen);
  CloseFile(blue, sites::kMergeCloseBlue);
}

void DeletePlaneFiles() {
  DeleteFile(PlaneFileName(0), sites::kMergeDeleteRed);
  DeleteFile(PlaneFileName(1), sites::kMergeDeleteGreen);
  DeleteFile(PlaneFileName(2), sites::kMergeDeleteBlue);
}

}  // namespace fotrix
