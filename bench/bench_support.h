// Pictures and reference writers for the benchmarks: capture buffers filled
// as a capture leaves them, the same picture as packed pixel data in memory,
// and the two things the program's writes are measured against, libtiff and
// plain write() calls of the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fotrix/records.h"
#include "imagefile/tiff_header.h"

namespace fotrix::bench {

struct Cuts {
  bool interlaced = false;
  int16_t top = 0;
  int16_t bottom = 0;
  int16_t left = 0;
  int16_t right = 0;
};

// One picture in every form the benchmarks need.
struct Picture {
  RunRecords run;       // settings, geometry with its strip plan, buffers
  HeaderBuffer header;  // the header the program writes for it
  // Per signal (0 red, 1 green, 2 blue, 3 grey): outHeight lines of 640
  // samples, as a capture leaves them in the buffers.
  std::array<std::vector<uint8_t>, 4> capturedLines;
  // Per signal: the raw plane, outWidth x outHeight bytes.
  std::array<std::vector<uint8_t>, 4> planes;
  // The TIFF file's pixel data: the grey plane, or red, green, blue triples.
  std::vector<uint8_t> pixels;
};

Picture MakePicture(const Cuts& cuts, bool colour);

// What a capture of `signal` leaves in the capture buffers.
void FillBuffers(Picture& picture, int signal);

// Creates `name`, writes `bytes` in pieces of the given sizes (the last
// piece repeats until the bytes are used up) and closes it. False on any
// failure.
bool WritePieces(const std::string& name, const uint8_t* bytes, size_t count,
                 const std::vector<size_t>& pieceSizes);

// The TIFF file written by plain write() calls: the header in one write,
// then the pixel data in pieces; made durable as the program makes it
// (temporary file, fsync, rename, directory fsync).
bool WriteTiffFloor(const std::string& name, const Picture& picture,
                    const std::vector<size_t>& pieceSizes);

// The same TIFF written by libtiff: the same tags and the same strip plan,
// one TIFFWriteEncodedStrip per strip from the packed pixel data; made
// durable the same way.
bool WriteTiffLibtiff(const std::string& name, const Picture& picture);

// The three plane files of a colour run, by one plain write each.
bool WritePlaneFiles(const Picture& picture);

// The floor of the colour merge, as one TIFF file: creates `name`, writes
// the header, opens the three plane files, reads them in the merge's chunks
// and writes each chunk's bytes as they come, without the interleave; then
// closes the planes, makes the TIFF file durable as the program does and
// deletes the planes. Works in the capture buffers, as the merge does.
bool WriteMergeFloor(const std::string& name, Picture& picture);

// Checks of what a benchmark wrote: "" when right, else what is wrong.
std::string CheckFileBytes(const std::string& name, const Picture& picture);
std::string CheckLibtiffPixels(const std::string& name, const Picture& picture);

// Removes `name` if it exists.
void RemoveFile(std::string_view name);

}  // namespace fotrix::bench
