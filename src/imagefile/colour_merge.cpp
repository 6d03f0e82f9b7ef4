#include "colour_merge.h"

#include <cstddef>

#include "platform/code_locations.h"

namespace fotrix {

namespace {

constexpr size_t kChunk = static_cast<size_t>(MergeChunkBytes);

std::string_view PlaneFileName(int signal) { return PlaneFileNames[static_cast<size_t>(signal)]; }

// Red, green, blue of one pixel next to each other.
void Interleave(const uint8_t* red, const uint8_t* green, const uint8_t* blue, size_t count,
                uint8_t* rgb) {
  for (size_t i = 0; i < count; ++i) {
    rgb[3 * i] = red[i];
    rgb[3 * i + 1] = green[i];
    rgb[3 * i + 2] = blue[i];
  }
}

}  // namespace

void MergePlaneFiles(FileHandle tiff, const CaptureGeometry& geometry, CaptureBuffers& buffers) {
  const FileHandle red = OpenExistingFile(PlaneFileName(0), sites::kMergeOpenRed);
  const FileHandle green = OpenExistingFile(PlaneFileName(1), sites::kMergeOpenGreen);
  const FileHandle blue = OpenExistingFile(PlaneFileName(2), sites::kMergeOpenBlue);
  uint8_t* const redBytes = Block(buffers, 1);
  uint8_t* const greenBytes = Block(buffers, 2);
  uint8_t* const blueBytes = Block(buffers, 3);
  uint8_t* const rgbBytes = Block(buffers, 4);

  // Planes of unequal length would give pixels from stale buffer bytes and
  // pixel data that does not match the header, so each chunk must come in
  // equal parts and the planes must hold exactly the picture.
  const size_t planeBytes =
      static_cast<size_t>(geometry.outWidth) * static_cast<size_t>(geometry.outHeight);
  size_t merged = 0;
  for (;;) {
    const size_t count = ReadFile(red, redBytes, kChunk, sites::kMergeReadRed);
    const size_t greenCount = ReadFile(green, greenBytes, kChunk, sites::kMergeReadGreen);
    const size_t blueCount = ReadFile(blue, blueBytes, kChunk, sites::kMergeReadBlue);
    if (greenCount != count || blueCount != count || merged + count > planeBytes) {
      RuntimeError(kErrorShortRead, sites::kMergeUnequalPlanes);
    }
    Interleave(redBytes, greenBytes, blueBytes, count, rgbBytes);
    WriteFile(tiff, rgbBytes, 3 * count, sites::kMergeWrite);
    merged += count;
    if (count < kChunk) break;
    if (AtEndOfFile(red, sites::kMergeEndOfFile)) break;
  }
  // Only red's end is tested in the loop; a longer green or blue file would
  // go unnoticed after a full last chunk.
  if (merged != planeBytes || !AtEndOfFile(green, sites::kMergeEndOfFile) ||
      !AtEndOfFile(blue, sites::kMergeEndOfFile)) {
    RuntimeError(kErrorShortRead, sites::kMergeUnequalPlanes);
  }

  CloseFile(red, sites::kMergeCloseRed);
  CloseFile(green, sites::kMergeCloseGreen);
  CloseFile(blue, sites::kMergeCloseBlue);
  DeleteFile(PlaneFileName(0), sites::kMergeDeleteRed);
  DeleteFile(PlaneFileName(1), sites::kMergeDeleteGreen);
  DeleteFile(PlaneFileName(2), sites::kMergeDeleteBlue);
}

}  // namespace fotrix
