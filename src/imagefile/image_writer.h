// The image file writer: one picture from the capture buffers into one file,
// a greyscale TIFF file, a raw plane file or a colour TIFF file.
#pragma once

#include <string_view>

#include "fotrix/records.h"
#include "platform/files.h"

namespace fotrix {

// Writes the file and closes it, and gives back its identity as written. A
// raw plane file is created (or emptied) in place; a TIFF file is written
// beside its name, flushed and only then put in the place of any earlier
// file (see CreateOutputFile). In TiffColour the pixel data is merged from
// the three plane files, which must be those of `planeFiles`, and which
// are deleted once the TIFF file is in place.
FileIdentity WriteImage(WriteMode mode, std::string_view fileName, const CaptureSettings& settings,
                        CaptureGeometry& geometry, CaptureBuffers& buffers,
                        const PlaneIdentities& planeFiles);

// The outWidth x outHeight pixel data of the buffers, one piece per buffer,
// all pieces in one gathered write. Cut lines are compacted inside the
// buffers.
void WriteCaptureBuffers(FileHandle file, const CaptureGeometry& geometry, CaptureBuffers& buffers);

}  // namespace fotrix
