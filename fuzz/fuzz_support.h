// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fotrix/records.h"
#include "platform/arguments.h"

namespace fotrix::fuzz {

// The input as a command line: bytes up to the first NUL (of at most 1024)
// split into words the way the program splits its own.
Arguments WordsFromInput(const uint8_t* data, size_t size);

// Sends the console to /dev/null, once.
void SilenceConsole();

// Aborts unless the records after a successful setup keep every limit that
// the capture and the writers rely on.
void CheckSetupInvariants(const RunRecords& run);

}  // namespace fotrix::fuzz
