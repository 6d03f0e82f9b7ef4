#include "image_writer.h"

#include <array>
#include <cstring>

#include "colour_merge.h"
#include "platform/code_locations.h"
#include "tiff_header.h"

namespace fotrix {

namespace {

void WriteHeader(FileHandle file, const CaptureSettings& settings, CaptureGeometry& geometry) {
  HeaderBuffer header;
  BuildTiffHeader(header, settings, geometry);
  WriteFile(file, header.bytes.data(), static_cast<size_t>(header.headerLength),
            sites::kWriterHeader);
}

// Packs the `lines` cut lines at the start of the block. Each line moves to
// or below where it was, so no byte is overwritten before it has been read;
// memmove gives the same bytes as copying one byte at a time upward.
void CompactLines(uint8_t* block, int lines, const CaptureGeometry& geometry) {
  const auto outWidth = static_cast<size_t>(geometry.outWidth);
  for (int k = 0; k < lines; ++k) {
    const auto line = static_cast<size_t>(k);
    std::memmove(block + line * outWidth,
                 block + line * static_cast<size_t>(geometry.lineStride) +
                     static_cast<size_t>(geometry.leftSkip),
                 outWidth);
  }
}

}  // namespace

FileIdentity WriteImage(WriteMode mode, std::string_view fileName, const CaptureSettings& settings,
                        CaptureGeometry& geometry, CaptureBuffers& buffers,
                        const PlaneIdentities& planeFiles) {
  if (mode == WriteMode::RawPlane) {
    const FileHandle file = CreateFile(fileName, sites::kWriterCreate);
    WriteCaptureBuffers(file, geometry, buffers);
    const FileIdentity written = IdentityOf(file, sites::kWriterIdentity);
    CloseFile(file, sites::kWriterClose);
    return written;
  }
  OutputFile output = CreateOutputFile(fileName, sites::kWriterCreate);
  WriteHeader(output.file, settings, geometry);
  if (mode == WriteMode::TiffColour) {
    MergePlaneFiles(output.file, geometry, buffers, planeFiles);
  } else {
    WriteCaptureBuffers(output.file, geometry, buffers);
  }
  FlushFile(output.file, sites::kWriterFlush);
  const FileIdentity written = IdentityOf(output.file, sites::kWriterIdentity);
  CloseFile(output.file, sites::kWriterClose);
  InstallOutputFile(output, sites::kWriterRename, sites::kWriterFlushDirectory);
  // Only a picture in place makes its plane files redundant.
  if (mode == WriteMode::TiffColour) DeletePlaneFiles();
  return written;
}

void WriteCaptureBuffers(FileHandle file, const CaptureGeometry& geometry,
                         CaptureBuffers& buffers) {
  std::array<WritePiece, kBufferSlots> pieces{};
  const auto count = static_cast<size_t>(geometry.bufferCount);
  for (size_t i = 0; i < count; ++i) {
    const bool last = i + 1 == count;
    uint8_t* const block = Block(buffers, static_cast<int>(i) + 1);
    if (geometry.outWidth == geometry.lineStride) {
      const int16_t bytes = last ? geometry.bytesInLastBuffer : geometry.bytesPerBuffer;
      pieces[i] = WritePiece{block, static_cast<size_t>(bytes)};
    } else {
      const int16_t lines = last ? geometry.linesInLastBuffer : geometry.linesPerBuffer;
      CompactLines(block, lines, geometry);
      pieces[i] =
          WritePiece{block, static_cast<size_t>(lines) * static_cast<size_t>(geometry.outWidth)};
    }
  }
  WritePieces(file, pieces.data(), count, sites::kWriterBuffer);
}

}  // namespace fotrix
