#include "frame_capture.h"

#include "port_interface.h"

// Placeholder: the frame capture is not built yet.
namespace fotrix {

void Digitise(const CaptureSettings& /*settings*/, const CaptureGeometry& /*geometry*/,
              CaptureBuffers& /*buffers*/) {}

void DigitiseNonInterlaced(const CaptureGeometry& /*geometry*/, CaptureBuffers& /*buffers*/,
                           int16_t /*wantedField*/) {}

void DigitiseInterlaced(const CaptureGeometry& /*geometry*/, CaptureBuffers& /*buffers*/) {}

}  // namespace fotrix
