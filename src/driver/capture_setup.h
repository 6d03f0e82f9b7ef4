// The setup between the command line and the capture: the cut checks, the
// capture geometry, the capture buffers and the output file name.
#pragma once

#include <string>
#include <string_view>

#include "command_line.h"
#include "fotrix/records.h"
#include "platform/arguments.h"

namespace fotrix {

// Ok when the run can start; UsageShown or Rejected once the usage text or
// an error report has been written. No memory is taken unless every check
// passed.
SetupState PrepareCapture(const Arguments& arguments, RunRecords& run);

// The geometry for accepted settings (every value but the strip plan).
CaptureGeometry PlanGeometry(const CaptureSettings& settings);

// The larger of bufferCount and four blocks, into slots 1, 2, 3, ...
void AllocateCaptureBuffers(const CaptureGeometry& geometry, CaptureBuffers& buffers);

// The TIFF file name from the file name as typed: the directory part (up to
// the last "\", ":" or "/") unchanged, then the own name (up to its first
// ".") cut to 8 characters, whole UTF-8 characters, with a to z upper-cased,
// then ".TIF".
std::string OutputFileName(std::string_view fileName);

}  // namespace fotrix
