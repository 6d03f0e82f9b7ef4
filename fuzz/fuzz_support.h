// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fotrix/records.h"
#include "platform/arguments.h"

namespace fotrix::fuzz {

// Aborts with "BUG: what" unless `condition` holds.
void Require(bool condition, const char* what);

// The input as a command line: bytes up to the first NUL (of at most 1024)
// split into words the way the program splits its own.
Arguments WordsFromInput(const uint8_t* data, size_t size);

// Sends the console to /dev/null, once.
void SilenceConsole();

// Sends the console to a file in memory, once; ConsoleText gives back what
// was written since the last call and empties it.
void CaptureConsole();
std::string ConsoleText();

// The input's bytes taken one or two at a time from the front; 0 once
// they run out.
struct InputBytes {
  const uint8_t* data;
  size_t size;
  size_t used = 0;
};
unsigned TakeByte(InputBytes& input);
unsigned TakeWord(InputBytes& input);

// Aborts unless the records after a successful setup keep every limit that
// the capture and the writers rely on.
void CheckSetupInvariants(const RunRecords& run);

// What CheckTiffLayout found.
struct TiffLayout {
  size_t headerLength = 0;
  size_t width = 0;
  size_t height = 0;
  size_t samplesPerPixel = 0;
};

// Aborts unless `bytes` (of which `available` can be read) begins with
// the baseline TIFF header of a `width` x `height` greyscale or RGB image:
// its directory and every value area within the header, the areas apart,
// the image fields as given, and strips of whole rows, at most 8192 bytes
// each, that follow each other from the header's end to `fileSize`.
TiffLayout CheckTiffLayout(const uint8_t* bytes, size_t available, size_t fileSize, bool colour,
                           size_t width, size_t height);

}  // namespace fotrix::fuzz
