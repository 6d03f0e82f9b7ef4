// The two independent TIFF readers the tests read the program's files back
// with: libtiff, linked in, and Pillow, run in a Python interpreter that
// has it.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace fotrix::testing {

// A file as libtiff's strip reader gives it back.
struct LibtiffImage {
  bool opened = false;    // libtiff took it as a TIFF file
  bool complete = false;  // and every strip decoded
  uint32_t width = 0, height = 0;
  uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0, compression = 0;
  uint16_t planarConfiguration = 0;
  tdir_t directories = 0;
  std::string pixels;  // the strips' bytes, in order
};

LibtiffImage DecodeWithLibtiff(const std::filesystem::path& path);

// Empty when a Python interpreter with Pillow is here (/usr/bin/python3,
// else python3 on PATH), else why the Pillow checks cannot run.
const std::string& PillowProblem();

// A file as Pillow decodes it, with any warning a failure.
struct PillowImage {
  int status = -1;      // of the interpreter; 0: decoded
  std::string summary;  // "FORMAT MODE WIDTHxHEIGHT XDPIxYDPI SOFTWARE"
  std::string err;      // what the interpreter wrote to standard error
  std::string pixels;   // row by row, channels interleaved
};

PillowImage DecodeWithPillow(const std::filesystem::path& path);

}  // namespace fotrix::testing
