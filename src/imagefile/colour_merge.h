// The colour merge: the three raw plane files of a colour run interleaved
// into the RGB pixel data of the TIFF file, and deleted once that file is
// in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fotrix/records.h"
#include "platform/files.h"

namespace fotrix {

// Bytes read from each plane file per chunk: a sixth of the capture
// buffers, in whole groups of 16, as the buffers lie one after the other
// and the merge works in all of them (one chunk of each plane and the
// interleaved chunk). At least 21840 bytes, as there are 4 buffers or more.
size_t MergeChunkBytes(const CaptureBuffers& buffers);

// Appends the pixel data to `tiff`, which stands right behind its header,
// working in the capture buffers. A plane file that is not the one of
// `planeFiles` (replaced, or changed in size), or plane files whose lengths
// differ from each other or from outWidth x outHeight, stop the run with
// runtime error 100 and stay in place.
void MergePlaneFiles(FileHandle tiff, const CaptureGeometry& geometry, CaptureBuffers& buffers,
                     const PlaneIdentities& planeFiles);

// Deletes the red, green and blue plane files, in this order.
void DeletePlaneFiles();

}  // namespace fotrix
