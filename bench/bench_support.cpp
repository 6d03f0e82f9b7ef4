#include "bench_support.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/capture_setup.h"
#include "imagefile/colour_merge.h"

namespace fotrix::bench {

namespace {

constexpr int kSignals = 4;
constexpr int kGreySignal = 3;
constexpr mode_t kFileMode = 0644;
constexpr uint16_t kPixelsPerInch = 100;

// No two lines, columns or signals alike, as a real scene would be.
uint8_t Sample(int line, int column, int signal) {
  return static_cast<uint8_t>(column + 3 * line + 85 * signal + ((column * line) >> 4));
}

bool WriteAll(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t stored = ::write(fd, bytes, count);
    if (stored < 0 && errno == EINTR) continue;
    if (stored <= 0) return false;
    bytes += stored;
    count -= static_cast<size_t>(stored);
  }
  return true;
}

bool ReadAll(int fd, uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t got = ::read(fd, bytes, count);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

int CreateForWriting(const std::string& name) {
  return ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
}

// The TIFF file as the program makes it durable: written under a temporary
// name beside it (made exclusively), fsync'd, renamed into place, and the
// directory fsync'd.
std::string TemporaryName(const std::string& name) { return name + ".bench-tmp"; }

int CreateTemporary(const std::string& name) {
  return ::open(TemporaryName(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                kFileMode);
}

bool InstallDurably(const std::string& name) {
  if (::rename(TemporaryName(name).c_str(), name.c_str()) != 0) return false;
  const size_t slash = name.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  return ::close(fd) == 0 && flushed;
}

bool CloseDurably(int fd, const std::string& name, bool written) {
  written = ::fsync(fd) == 0 && written;
  return ::close(fd) == 0 && written && InstallDurably(name);
}

std::vector<uint8_t> ReadWholeFile(const std::string& name) {
  std::vector<uint8_t> bytes;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  std::array<uint8_t, 65536> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got <= 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
  }
  ::close(fd);
  return bytes;
}

std::string FirstDifference(const uint8_t* actual, const uint8_t* expected, size_t count) {
  const auto [a, e] = std::mismatch(actual, actual + count, expected);
  if (a == actual + count) return "";
  return "first difference at byte " + std::to_string(a - actual) + ": " + std::to_string(*a) +
         " instead of " + std::to_string(*e);
}

}  // namespace

Picture MakePicture(const Cuts& cuts, bool colour) {
  Picture picture;
  CaptureSettings& settings = picture.run.settings;
  settings.interlaced = cuts.interlaced;
  settings.colour = colour;
  settings.skipTop = cuts.top;
  settings.skipBottom = cuts.bottom;
  settings.skipLeft = cuts.left;
  settings.skipRight = cuts.right;
  CaptureGeometry& g = picture.run.geometry;
  g = PlanGeometry(settings);
  AllocateCaptureBuffers(g, picture.run.buffers);
  BuildTiffHeader(picture.header, settings, g);

  const auto width = static_cast<size_t>(g.outWidth);
  const auto height = static_cast<size_t>(g.outHeight);
  for (int signal = 0; signal < kSignals; ++signal) {
    std::vector<uint8_t>& lines = picture.capturedLines[static_cast<size_t>(signal)];
    std::vector<uint8_t>& plane = picture.planes[static_cast<size_t>(signal)];
    lines.resize(height * kLineStride);
    plane.resize(width * height);
    for (size_t y = 0; y < height; ++y) {
      for (size_t x = 0; x < kLineStride; ++x) {
        lines[y * kLineStride + x] =
            Sample(g.topSkip + static_cast<int>(y), static_cast<int>(x), signal);
      }
      std::memcpy(&plane[y * width], &lines[y * kLineStride + static_cast<size_t>(g.leftSkip)],
                  width);
    }
  }
  if (colour) {
    picture.pixels.resize(3 * width * height);
    for (size_t i = 0; i < width * height; ++i) {
      for (size_t signal = 0; signal < 3; ++signal) {
        picture.pixels[3 * i + signal] = picture.planes[signal][i];
      }
    }
  } else {
    picture.pixels = picture.planes[kGreySignal];
  }
  return picture;
}

void FillBuffers(Picture& picture, int signal) {
  const CaptureGeometry& g = picture.run.geometry;
  const std::vector<uint8_t>& lines = picture.capturedLines[static_cast<size_t>(signal)];
  for (int i = 1; i <= g.bufferCount; ++i) {
    const int n = i == g.bufferCount ? g.linesInLastBuffer : g.linesPerBuffer;
    const auto first = static_cast<size_t>((i - 1) * g.linesPerBuffer);
    std::memcpy(Block(picture.run.buffers, i), &lines[first * kLineStride],
                static_cast<size_t>(n) * kLineStride);
  }
}

bool WritePieces(int fd, const uint8_t* bytes, size_t count,
                 const std::vector<size_t>& pieceSizes) {
  size_t piece = 0;
  while (count > 0) {
    const size_t size = std::min(count, pieceSizes[std::min(piece, pieceSizes.size() - 1)]);
    if (!WriteAll(fd, bytes, size)) return false;
    bytes += size;
    count -= size;
    ++piece;
  }
  return true;
}

bool WritePieces(const std::string& name, const uint8_t* bytes, size_t count,
                 const std::vector<size_t>& pieceSizes) {
  const int fd = CreateForWriting(name);
  if (fd < 0) return false;
  const bool written = WritePieces(fd, bytes, count, pieceSizes);
  return ::close(fd) == 0 && written;
}

bool WriteTiffFloor(const std::string& name, const Picture& picture,
                    const std::vector<size_t>& pieceSizes) {
  const int fd = CreateTemporary(name);
  if (fd < 0) return false;
  const bool written =
      WriteAll(fd, picture.header.bytes.data(), static_cast<size_t>(picture.header.headerLength)) &&
      WritePieces(fd, picture.pixels.data(), picture.pixels.size(), pieceSizes);
  return CloseDurably(fd, name, written);
}

bool WriteTiffLibtiff(const std::string& name, const Picture& picture) {
  const CaptureGeometry& g = picture.run.geometry;
  const bool colour = picture.run.settings.colour;
  TIFF* tiff = TIFFOpen(TemporaryName(name).c_str(), "w");
  if (tiff == nullptr) return false;
  const uint16_t samples = colour ? 3 : 1;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(g.outWidth));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(g.outHeight));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(g.rowsPerStrip));
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(kPixelsPerInch));
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(kPixelsPerInch));
  if (colour) TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tiff, TIFFTAG_SOFTWARE, "Malkoria Fotrix");

  bool written = true;
  const size_t stripBytes = g.stripBytes;
  for (size_t k = 0; written && k < static_cast<size_t>(g.stripCount); ++k) {
    const size_t start = k * stripBytes;
    const size_t size = std::min(stripBytes, picture.pixels.size() - start);
    // libtiff takes the strip as a non-const buffer but does not change it
    // when it does not compress.
    void* strip = const_cast<uint8_t*>(&picture.pixels[start]);
    written = TIFFWriteEncodedStrip(tiff, static_cast<uint32_t>(k), strip,
                                    static_cast<tmsize_t>(size)) == static_cast<tmsize_t>(size);
  }
  written = TIFFFlush(tiff) == 1 && ::fsync(TIFFFileno(tiff)) == 0 && written;
  TIFFClose(tiff);
  return written && InstallDurably(name);
}

bool WritePlaneFiles(const Picture& picture) {
  for (size_t signal = 0; signal < 3; ++signal) {
    const std::vector<uint8_t>& plane = picture.planes[signal];
    if (!WritePieces(std::string(PlaneFileNames[signal]), plane.data(), plane.size(),
                     {plane.size()})) {
      return false;
    }
  }
  return true;
}

bool WriteMergeFloor(const std::string& name, Picture& picture) {
  const int tiffFd = CreateTemporary(name);
  if (tiffFd < 0) return false;
  bool done = WriteAll(tiffFd, picture.header.bytes.data(),
                       static_cast<size_t>(picture.header.headerLength));
  std::array<int, 3> planes{};
  for (size_t signal = 0; signal < 3; ++signal) {
    planes[signal] = ::open(std::string(PlaneFileNames[signal]).c_str(), O_RDWR | O_CLOEXEC);
    if (planes[signal] < 0) return false;
  }
  // One chunk of each plane side by side in the buffers, so that a chunk
  // goes out in one write, as the merge's does.
  uint8_t* const block = Block(picture.run.buffers, 1);
  const size_t chunk = MergeChunkBytes(picture.run.buffers);
  for (size_t left = picture.planes[0].size(); done && left > 0;) {
    const size_t count = std::min(left, chunk);
    done = ReadAll(planes[0], block, count) && ReadAll(planes[1], block + count, count) &&
           ReadAll(planes[2], block + 2 * count, count) && WriteAll(tiffFd, block, 3 * count);
    left -= count;
  }
  for (size_t signal = 0; signal < 3; ++signal) {
    done = ::close(planes[signal]) == 0 && done;
  }
  done = CloseDurably(tiffFd, name, done);
  for (size_t signal = 0; signal < 3; ++signal) {
    done = ::unlink(std::string(PlaneFileNames[signal]).c_str()) == 0 && done;
  }
  return done;
}

std::string CheckFileBytes(const std::string& name, const Picture& picture) {
  const std::vector<uint8_t> file = ReadWholeFile(name);
  const auto headerLength = static_cast<size_t>(picture.header.headerLength);
  if (file.size() != headerLength + picture.pixels.size()) {
    return name + " holds " + std::to_string(file.size()) + " bytes instead of " +
           std::to_string(headerLength + picture.pixels.size());
  }
  std::string problem = FirstDifference(file.data(), picture.header.bytes.data(), headerLength);
  if (problem.empty()) {
    problem =
        FirstDifference(file.data() + headerLength, picture.pixels.data(), picture.pixels.size());
  }
  return problem.empty() ? "" : name + ": " + problem;
}

std::string CheckLibtiffPixels(const std::string& name, const Picture& picture) {
  TIFF* tiff = TIFFOpen(name.c_str(), "r");
  if (tiff == nullptr) return "libtiff cannot read back " + name;
  std::vector<uint8_t> pixels(picture.pixels.size());
  size_t done = 0;
  const tstrip_t strips = TIFFNumberOfStrips(tiff);
  for (tstrip_t k = 0; k < strips && done < pixels.size(); ++k) {
    const tmsize_t got = TIFFReadEncodedStrip(tiff, k, &pixels[done], -1);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  TIFFClose(tiff);
  if (done != pixels.size()) return "libtiff read back " + std::to_string(done) + " pixel bytes";
  const std::string problem = FirstDifference(pixels.data(), picture.pixels.data(), pixels.size());
  return problem.empty() ? "" : name + ": " + problem;
}

void RemoveFile(std::string_view name) { ::unlink(std::string(name).c_str()); }

}  // namespace fotrix::bench
