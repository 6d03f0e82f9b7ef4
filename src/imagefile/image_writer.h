// The image file writer: one picture from the capture buffers into one file,
// a greyscale TIFF file, a raw plane file or a colour TIFF file.
#pragma once

#include <string_view>

#include "fotrix/records.h"
#include "platform/files.h"

namespace fotrix {

// Creates (or empties) the file, writes it and closes it. In TiffColour the
// pixel data is merged from the three plane files, which are then deleted.
void WriteImage(WriteMode mode, std::string_view fileName, const CaptureSettings& settings,
                CaptureGeometry& geometry, CaptureBuffers& buffers);

// The outWidth x outHeight pixel data of the buffers, one write per buffer.
// Cut lines are compacted inside the buffers.
void WriteCaptureBuffers(FileHandle file, const CaptureGeometry& geometry, CaptureBuffers& buffers);

}  // namespace fotrix
