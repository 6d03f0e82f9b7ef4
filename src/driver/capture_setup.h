// The setup between the command line and the capture: the cut checks, the
// capture geometry, the capture buffers and the output file name.
#pragma once

#include <string>
#include <string_view>

#include "fotrix/records.h"
#include "platform/arguments.h"

namespace fotrix {

// True when the run can start; false after the usage text or an error report
// has been written. No memory is taken unless every check passed.
bool PrepareCapture(const Arguments& arguments, RunRecords& run);

// The geometry for accepted settings (every value but the strip plan).
CaptureGeometry PlanGeometry(const CaptureSettings& settings);

// The larger of bufferCount and four blocks, into slots 1, 2, 3, ...
void AllocateCaptureBuffers(const CaptureGeometry& geometry, CaptureBuffers& buffers);

// The TIFF file name from the upper-cased argument: directory part (up to
// the last "\", ":" or "/", at most 67 characters), base name (up to the
// first ".", at most 8 characters), then ".TIF".
std::string OutputFileName(std::string_view upperCasedArgument);

}  // namespace fotrix
