// The plain records that the whole run works on: the settings read from the
// command line, the geometry derived from them, the capture buffers and the
// names of the files that a run writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace fotrix {

struct CaptureSettings {
  bool quiet = false;
  bool interlaced = false;
  bool evenField = false;
  bool colour = false;
  int16_t skipTop = 0;
  int16_t skipBottom = 0;
  int16_t skipLeft = 0;
  int16_t skipRight = 0;
  int16_t signal = 3;  // 0 red, 1 green, 2 blue, 3 black-and-white
};

struct CaptureGeometry {
  int16_t lineStride = 0;   // bytes of one captured line; always 640
  int16_t frameHeight = 0;  // 320 non-interlaced, 640 interlaced
  int16_t outWidth = 0;
  int16_t outHeight = 0;
  int16_t topSkip = 0;   // lines passed over on the card
  int16_t leftSkip = 0;  // first column that goes into the file
  int16_t linesPerBuffer = 0;
  int16_t bytesPerBuffer = 0;
  int16_t bufferCount = 0;
  int16_t linesInLastBuffer = 0;
  int16_t bytesInLastBuffer = 0;
  int32_t totalBytes = 0;  // bytes of pixel data in the TIFF file

  // Strip plan, written by the TIFF header builder.
  int16_t rowsPerStrip = 0;
  uint16_t stripBytes = 0;
  int16_t stripCount = 0;
};

inline constexpr int16_t kLineStride = 640;
inline constexpr int32_t kBlockBytes = 32768;
inline constexpr int kBufferSlots = 32;
inline constexpr int kMinimumBlocks = 4;  // room for the colour merge's chunks

// The capture blocks' storage is aligned to kBlockStorageAlignment, and
// given back with that alignment.
inline constexpr size_t kBlockStorageAlignment = size_t{2} << 20;
struct BlockStorageRelease {
  void operator()(uint8_t* storage) const {
    ::operator delete[](storage, std::align_val_t{kBlockStorageAlignment});
  }
};

// Slots are numbered from 1; an empty slot holds no block. The blocks lie
// one after the other in `storage` and live as long as the record, which is
// the whole run.
struct CaptureBuffers {
  std::unique_ptr<uint8_t[], BlockStorageRelease> storage;
  std::array<uint8_t*, kBufferSlots> slots{};
};

// Block `number` (1 to 32) of the buffers; null for an empty slot.
inline uint8_t* Block(CaptureBuffers& buffers, int number) {
  return buffers.slots[static_cast<size_t>(number - 1)];
}

enum class WriteMode : int16_t { TiffGrey = 1, RawPlane = 2, TiffColour = 3 };

// Indexed by signal 0, 1, 2; the names carry no directory.
inline constexpr std::array<std::string_view, 3> PlaneFileNames = {"VORPEX.RED", "VORPEX.GRN",
                                                                   "VORPEX.BLU"};

// A file as this run left it: the merge takes a plane file only if it is
// still the same file (device and inode) of the same size.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = -1;
};

// The plane files as the colour passes wrote them, indexed by signal.
using PlaneIdentities = std::array<FileIdentity, 3>;

// Everything a run owns, passed explicitly to the operations that need it.
struct RunRecords {
  CaptureSettings settings;
  CaptureGeometry geometry;
  CaptureBuffers buffers;
  std::string outputFileName;
  PlaneIdentities planeFiles;
};

}  // namespace fotrix
