#include "image_writer.h"

// Placeholder: the image file writer is not built yet.
namespace fotrix {

void WriteImage(WriteMode /*mode*/, std::string_view /*fileName*/,
                const CaptureSettings& /*settings*/, CaptureGeometry& /*geometry*/,
                CaptureBuffers& /*buffers*/) {}

void WriteCaptureBuffers(FileHandle /*file*/, const CaptureGeometry& /*geometry*/,
                         CaptureBuffers& /*buffers*/) {}

}  // namespace fotrix
