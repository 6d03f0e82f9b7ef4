// Assembly of one picture in the capture buffers from 64 phase passes per
// field.
#pragma once

#include <cstdint>

#include "fotrix/records.h"

namespace fotrix {

void Digitise(const CaptureSettings& settings, const CaptureGeometry& geometry,
              CaptureBuffers& buffers);

// wantedField is FieldOdd or FieldEven.
void DigitiseNonInterlaced(const CaptureGeometry& geometry, CaptureBuffers& buffers,
                           int16_t wantedField);

void DigitiseInterlaced(const CaptureGeometry& geometry, CaptureBuffers& buffers);

}  // namespace fotrix
