// The colour merge: the three raw plane files of a colour run interleaved
// into the RGB pixel data of the TIFF file, and deleted once that file is
// in place.
#pragma once

#include <cstdint>

#include "fotrix/records.h"
#include "platform/files.h"

namespace fotrix {

// Bytes read from each plane file per chunk; the interleaved chunk,
// 3 x 10922 = 32766 bytes, fits one capture buffer.
inline constexpr int16_t MergeChunkBytes = 10922;

// Appends the pixel data to `tiff`, which stands right behind its header,
// working in capture buffers 1 to 4. A plane file that is not the one of
// `planeFiles` (replaced, or changed in size), or plane files whose lengths
// differ from each other or from outWidth x outHeight, stop the run with
// runtime error 100 and stay in place.
void MergePlaneFiles(FileHandle tiff, const CaptureGeometry& geometry, CaptureBuffers& buffers,
                     const PlaneIdentities& planeFiles);

// Deletes the red, green and blue plane files, in this order.
void DeletePlaneFiles();

}  // namespace fotrix
