#include "sim_scene.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace fotrix::sim {

namespace {

constexpr int kMaxSceneSide = 65535;
constexpr int kSceneMaxval = 255;
constexpr size_t kReadChunk = 4096;  // bytes of the header read at a time

// Built-in test card, top to bottom.
constexpr int kBarsEnd = 192;
constexpr int kRampEnd = 320;
constexpr int kStripesEnd = 448;
constexpr int kDetailEnd = 576;
constexpr int kSawtoothEnd = 608;
constexpr int kRulerWidth = 4;
constexpr int kBarWidth = 80;
constexpr int kQuarterWidth = 160;
constexpr uint8_t kBarLevel = 191;

constexpr Rgb kWhite{235, 235, 235};
constexpr Rgb kBlack{16, 16, 16};
constexpr Rgb kLetterRed{220, 24, 0};
constexpr Rgb kLetterBlue{0, 40, 160};

Rgb Grey(int value) {
  const auto v = static_cast<uint8_t>(value);
  return {v, v, v};
}

Rgb WhiteIf(bool on) { return on ? kWhite : kBlack; }

// White, yellow, cyan, green, magenta, red, blue, black: bits R, G, B.
Rgb ColourBar(int x) {
  constexpr std::array<uint8_t, 8> kBars = {7, 6, 3, 2, 5, 4, 1, 0};
  const uint8_t bits = kBars[static_cast<size_t>(x / kBarWidth)];
  const auto level = [bits](int bit) { return (bits & bit) != 0 ? kBarLevel : uint8_t{0}; };
  return {level(4), level(2), level(1)};
}

// The grey ramp's levels, x * 255 div 639, worked out once for the build.
constexpr std::array<uint8_t, kSceneSize> kRampLevels = [] {
  std::array<uint8_t, kSceneSize> levels{};
  for (int x = 0; x < kSceneSize; ++x) {
    levels[static_cast<size_t>(x)] = static_cast<uint8_t>(x * 255 / (kSceneSize - 1));
  }
  return levels;
}();

Rgb Ramp(int x) { return Grey(kRampLevels[static_cast<size_t>(x)]); }

// Left to right: vertical 1-pixel stripes, horizontal ones (white on the
// odd field's lines, so a swapped field shows black), a checkerboard and
// diagonals (a field out of place makes them zig-zag).
bool StripeWhite(int quarter, int x, int y) {
  switch (quarter) {
    case 0: return x % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return (x + y) % 2 == 0;
    default: return (x - y + kSceneSize) % 16 == 0;
  }
}

Rgb Stripes(int x, int y) { return WhiteIf(StripeWhite(x / kQuarterWidth, x, y)); }

uint8_t StripeLevel(int quarter, int x, int y) {
  return StripeWhite(quarter, x, y) ? kWhite.r : kBlack.r;
}

// A red "F" on blue (mirrored or with swapped channels it shows at once),
// then a frequency sweep up to one cycle per two columns.
struct LetterBar {
  int left, right;  // columns left to right - 1
  int top, bottom;  // frame lines top to bottom - 1; even, so a field holds half of them
};
constexpr std::array<LetterBar, 3> kLetterBars = {{
    {40, 64, kStripesEnd + 16, kStripesEnd + 112},  // the stem
    {40, 128, kStripesEnd + 16, kStripesEnd + 40},  // the top bar
    {40, 104, kStripesEnd + 56, kStripesEnd + 80},  // the middle bar
}};

bool InLetter(int x, int y) {
  return std::any_of(kLetterBars.begin(), kLetterBars.end(), [x, y](const LetterBar& bar) {
    return x >= bar.left && x < bar.right && y >= bar.top && y < bar.bottom;
  });
}

Rgb Sweep(int x) {
  const int d = x - kQuarterWidth;
  return WhiteIf(((d * d) >> 9) % 2 == 0);
}

Rgb Detail(int x, int y) {
  if (x < kQuarterWidth) return InLetter(x, y) ? kLetterRed : kLetterBlue;
  return Sweep(x);
}

// The column code: with both bands every column has its own pair.
Rgb ColumnCode(int x, int y) {
  if (y < kSawtoothEnd) return Grey(x % 256);
  return Grey((x / 256) * 100 + 20);
}

// The line ruler: with columns 0 and 1 every line has its own pair.
Rgb Ruler(int x, int y) {
  switch (x) {
    case 0: return Grey(y % 256);
    case 1: return Grey((y / 256) * 100 + 20);
    case 2: return Grey(255 - y % 256);
    default: return Grey((y / 256) * 100 + 60);
  }
}

uint8_t Component(Rgb pixel, int signal) {
  switch (signal) {
    case 0: return pixel.r;
    case 1: return pixel.g;
    case 2: return pixel.b;
    default: return Luminance(pixel);
  }
}

// Column x of the built-in card's lines parity, parity + 2, ... for a
// signal from 0 to 3, band by band as BuiltInPixel has it. Every band ends
// on an even line, so the band from frame line `from` to `to` fills
// out[from / 2] to out[to / 2 - 1] in either field; a band that does not
// change from line to line is a run. A grey pixel gives its value on every
// signal, so only the bars and the letter go through Component.
void BuiltInColumn(int signal, int x, int parity, uint8_t* out) {
  const auto run = [out](int from, int to, uint8_t level) {
    std::memset(out + from / 2, level, static_cast<size_t>((to - from) / 2));
  };
  const auto frameLine = [parity](int line) { return 2 * line + parity; };
  if (x < kRulerWidth) {
    for (int line = 0; line < kSceneSize / 2; ++line) out[line] = Ruler(x, frameLine(line)).r;
    return;
  }
  run(0, kBarsEnd, Component(ColourBar(x), signal));
  run(kBarsEnd, kRampEnd, Ramp(x).r);
  // The vertical, horizontal and checkerboard stripes keep one level down a
  // field's column, whose lines are all even or all odd. The diagonals are
  // white where y = x mod 16: on every eighth line of the field whose
  // parity is that of x, on none of the other.
  const int quarter = x / kQuarterWidth;
  if (quarter < 3) {
    run(kRampEnd, kStripesEnd, StripeLevel(quarter, x, frameLine(kRampEnd / 2)));
  } else {
    static_assert(kRampEnd % 16 == 0);
    run(kRampEnd, kStripesEnd, kBlack.r);
    if ((x - parity) % 2 == 0) {
      for (int line = kRampEnd / 2 + (x - parity) / 2 % 8; line < kStripesEnd / 2; line += 8) {
        out[line] = kWhite.r;
      }
    }
  }
  if (x < kQuarterWidth) {
    run(kStripesEnd, kDetailEnd, Component(kLetterBlue, signal));
    for (const LetterBar& bar : kLetterBars) {
      if (x >= bar.left && x < bar.right) run(bar.top, bar.bottom, Component(kLetterRed, signal));
    }
  } else {
    run(kStripesEnd, kDetailEnd, Sweep(x).r);
  }
  run(kDetailEnd, kSawtoothEnd, ColumnCode(x, kDetailEnd).r);
  run(kSawtoothEnd, kSceneSize, ColumnCode(x, kSawtoothEnd).r);
}

bool IsBlank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// The header's bytes in order through a buffer, from a file or a stream
// alike; the bytes read past the header are the first samples.
struct HeaderReader {
  int fd = -1;
  std::array<uint8_t, kReadChunk> chunk{};
  size_t pos = 0;
  size_t end = 0;
  int64_t offset = 0;  // of chunk[pos] in the file
  bool atEnd = false;
  int failure = 0;  // errno of a failed read
};

// The next byte, not taken; -1 at the end of the file or after a failed read.
int Peek(HeaderReader& reader) {
  while (reader.pos == reader.end && !reader.atEnd && reader.failure == 0) {
    const ssize_t got = ::read(reader.fd, reader.chunk.data(), reader.chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) reader.failure = errno;
    reader.atEnd = got == 0;
    reader.pos = 0;
    reader.end = got > 0 ? static_cast<size_t>(got) : 0;
  }
  return reader.pos < reader.end ? reader.chunk[reader.pos] : -1;
}

void Take(HeaderReader& reader) {
  ++reader.pos;
  ++reader.offset;
}

// A comment runs from "#" up to its line end, which it leaves.
void SkipComment(HeaderReader& reader) {
  for (int c = Peek(reader); c >= 0 && c != '\n' && c != '\r'; c = Peek(reader)) Take(reader);
}

void SkipBlanksAndComments(HeaderReader& reader) {
  for (int c = Peek(reader); c == '#' || IsBlank(c); c = Peek(reader)) {
    if (c == '#') {
      SkipComment(reader);
    } else {
      Take(reader);
    }
  }
}

std::string ReadFailure(int failure) {
  return std::string("cannot read it (") + std::strerror(failure) + ")";
}

// A decimal number of the header, leading zeros and all; values above
// kMaxSceneSide come back as kMaxSceneSide + 1. Gives back "" or what is
// wrong, naming the number `what`.
std::string ReadNumber(HeaderReader& reader, const std::string& what, int& value) {
  SkipBlanksAndComments(reader);
  if (reader.failure != 0) return ReadFailure(reader.failure);
  if (Peek(reader) < 0) return "the header ends before the " + what;
  if (!IsDigit(Peek(reader))) return "the " + what + " is not a decimal number";
  value = 0;
  for (int c = Peek(reader); IsDigit(c); c = Peek(reader)) {
    value = std::min(value * 10 + (c - '0'), kMaxSceneSide + 1);
    Take(reader);
  }
  const int next = Peek(reader);
  if (next >= 0 && next != '#' && !IsBlank(next)) return "the " + what + " is not a decimal number";
  return "";
}

std::string ReadSide(HeaderReader& reader, const std::string& what, int& value) {
  if (std::string problem = ReadNumber(reader, what, value); !problem.empty()) return problem;
  if (value == 0) return "the " + what + " is 0";
  if (value > kMaxSceneSide) return "the " + what + " is over " + std::to_string(kMaxSceneSide);
  return "";
}

std::string ConvertHint(const char* kind, const char* example, const char* netpbmTool) {
  return std::string("a ") + kind + " picture, not a binary PGM or PPM: convert it first, e.g. " +
         "with ImageMagick (convert " + example + " -depth 8 scene.ppm) or Netpbm (" + netpbmTool +
         " " + example + " > scene.ppm)";
}

// The next byte, taken; -1 at the end of the file or after a failed read.
int Next(HeaderReader& reader) {
  const int c = Peek(reader);
  if (c >= 0) Take(reader);
  return c;
}

// Reads the magic number and the header up to the single blank after the
// maxval, the last byte before the samples. A comment may stand between any
// two tokens and directly after the maxval, where its line end is that
// blank; a blank after the maxval ends the header, so a "#" behind it is a
// sample. Gives back "" or what is wrong.
std::string ReadHeader(HeaderReader& reader, int& width, int& height, int& channels) {
  const int first = Next(reader);
  const int second = Next(reader);
  if (reader.failure != 0) return ReadFailure(reader.failure);
  if (first == 0x89 && second == 'P' && Next(reader) == 'N' && Next(reader) == 'G') {
    return ConvertHint("PNG", "photo.png", "pngtopnm");
  }
  if (first == 0xFF && second == 0xD8) return ConvertHint("JPEG", "photo.jpg", "jpegtopnm");
  if (first < 0) return "empty, not a binary PGM (P5) or PPM (P6) file";
  constexpr std::array<const char*, 8> kOtherKinds = {
      nullptr, "plain PBM", "plain PGM", "plain PPM", "PBM", nullptr, nullptr, "PAM"};
  if (first == 'P' && second >= '1' && second <= '7' && second != '5' && second != '6') {
    return std::string("a ") + kOtherKinds[static_cast<size_t>(second - '0')] + " (P" +
           static_cast<char>(second) + "), not a binary PGM (P5) or PPM (P6) file";
  }
  if (first != 'P' || (second != '5' && second != '6')) {
    return "not a binary PGM (P5) or PPM (P6) file";
  }
  if (const int c = Peek(reader); c >= 0 && c != '#' && !IsBlank(c)) {
    return std::string("no blank after the magic number P") + static_cast<char>(second);
  }
  channels = second == '5' ? 1 : 3;

  int maxval = 0;
  std::string problem = ReadSide(reader, "width", width);
  if (problem.empty()) problem = ReadSide(reader, "height", height);
  if (problem.empty()) problem = ReadNumber(reader, "maxval", maxval);
  if (!problem.empty()) return problem;
  if (maxval != kSceneMaxval) {
    return maxval > kMaxSceneSide ? "the maxval must be 255"
                                  : "the maxval must be 255, not " + std::to_string(maxval);
  }
  if (Peek(reader) == '#') SkipComment(reader);
  if (reader.failure != 0) return ReadFailure(reader.failure);
  if (Next(reader) < 0) return "no samples after the header";
  return "";
}

// `count` bytes of a file's samples at `offset`. Gives back 0 or the
// errno of the failed read (EIO when the file has become shorter).
int ReadAt(int fd, uint8_t* bytes, size_t count, int64_t offset) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, bytes + done, count - done,
                                static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    done += static_cast<size_t>(got);
  }
  return 0;
}

// The next row of a stream's samples, the bytes read with the header first.
std::string ReadStreamRow(SceneFile& file, std::vector<uint8_t>& row) {
  size_t done = std::min(row.size(), file.ahead.size());
  std::copy_n(file.ahead.begin(), done, row.begin());
  file.ahead.erase(file.ahead.begin(), file.ahead.begin() + static_cast<ptrdiff_t>(done));
  while (done < row.size()) {
    const ssize_t got = ::read(file.fd, row.data() + done, row.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ReadFailure(errno);
    if (got == 0) {
      const int64_t needed = int64_t{file.height} * static_cast<int64_t>(row.size());
      const int64_t have =
          int64_t{file.rowsRead} * static_cast<int64_t>(row.size()) + static_cast<int64_t>(done);
      return "truncated: " + std::to_string(have) + " bytes of samples, " + std::to_string(needed) +
             " needed";
    }
    done += static_cast<size_t>(got);
  }
  ++file.rowsRead;
  return "";
}

// Row `sourceY` of the samples: read at its offset in a file; from a
// stream, the rows up to it in order, those before it dropped.
std::string ReadRow(SceneFile& file, int sourceY, std::vector<uint8_t>& row) {
  if (!file.stream) {
    const int64_t offset = file.dataOffset + int64_t{sourceY} * static_cast<int64_t>(row.size());
    const int failure = ReadAt(file.fd, row.data(), row.size(), offset);
    return failure == 0 ? "" : ReadFailure(failure);
  }
  while (file.rowsRead <= sourceY) {
    if (std::string problem = ReadStreamRow(file, row); !problem.empty()) return problem;
  }
  return "";
}

}  // namespace

uint8_t Luminance(Rgb pixel) {
  return static_cast<uint8_t>((299 * pixel.r + 587 * pixel.g + 114 * pixel.b + 500) / 1000);
}

Rgb BuiltInPixel(int x, int y) {
  if (x < kRulerWidth) return Ruler(x, y);
  if (y < kBarsEnd) return ColourBar(x);
  if (y < kRampEnd) return Ramp(x);
  if (y < kStripesEnd) return Stripes(x, y);
  if (y < kDetailEnd) return Detail(x, y);
  return ColumnCode(x, y);
}

uint8_t SceneSample(const Scene& scene, int signal, int x, int y) {
  if (signal < 0 || signal > 3) return 0;
  const size_t at = static_cast<size_t>(y) * kSceneSize + static_cast<size_t>(x);
  if (scene.channels == 1) return scene.samples[at];
  if (scene.channels == 3) {
    const uint8_t* p = &scene.samples[at * 3];
    return Component({p[0], p[1], p[2]}, signal);
  }
  return Component(BuiltInPixel(x, y), signal);
}

void SceneColumn(const Scene& scene, int signal, int x, int parity, uint8_t* out) {
  constexpr int kLines = kSceneSize / 2;
  const size_t at = static_cast<size_t>(parity) * kSceneSize + static_cast<size_t>(x);
  constexpr size_t kStep = size_t{2} * kSceneSize;  // from one line of the field to the next
  if (signal < 0 || signal > 3) {
    std::memset(out, 0, kLines);
  } else if (scene.channels == 1) {
    const uint8_t* p = &scene.samples[at];
    for (int line = 0; line < kLines; ++line, p += kStep) out[line] = *p;
  } else if (scene.channels == 3) {
    const uint8_t* p = &scene.samples[at * 3];
    if (signal == 3) {
      for (int line = 0; line < kLines; ++line, p += 3 * kStep) {
        out[line] = Luminance({p[0], p[1], p[2]});
      }
    } else {
      p += signal;
      for (int line = 0; line < kLines; ++line, p += 3 * kStep) out[line] = *p;
    }
  } else {
    BuiltInColumn(signal, x, parity, out);
  }
}

std::string OpenSceneFile(const char* path, SceneFile& file) {
  // Standard input is read through a descriptor of its own, so that closing
  // that leaves number 0 taken.
  const bool standardInput = std::string_view(path) == "-";
  const int fd = standardInput ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                               : ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot open it (") + std::strerror(errno) + ")";
  const auto fail = [fd](const std::string& problem) {
    ::close(fd);
    return problem;
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(ReadFailure(errno));
  HeaderReader reader;
  reader.fd = fd;
  int width = 0;
  int height = 0;
  int channels = 0;
  if (std::string problem = ReadHeader(reader, width, height, channels); !problem.empty()) {
    return fail(problem);
  }
  // Standard input may stand anywhere in a file: it is read in order too.
  const bool stream = standardInput || !S_ISREG(info.st_mode);
  const int64_t needed = int64_t{width} * height * channels;
  if (!stream && info.st_size - reader.offset < needed) {
    return fail("truncated: " + std::to_string(info.st_size - reader.offset) +
                " bytes of samples, " + std::to_string(needed) + " needed");
  }
  file = SceneFile{};
  file.path = path;
  file.fd = fd;
  file.width = width;
  file.height = height;
  file.channels = channels;
  file.dataOffset = reader.offset;
  file.stream = stream;
  if (stream) {
    file.ahead.assign(reader.chunk.begin() + static_cast<ptrdiff_t>(reader.pos),
                      reader.chunk.begin() + static_cast<ptrdiff_t>(reader.end));
  }
  return "";
}

std::string LoadScene(SceneFile& file, Scene& scene) {
  const auto channels = static_cast<size_t>(file.channels);
  const size_t rowBytes = static_cast<size_t>(file.width) * channels;
  std::vector<uint8_t> row(rowBytes);
  scene.samples = std::make_unique<uint8_t[]>(size_t{kSceneSize} * kSceneSize * channels);
  const auto finish = [&file](std::string problem) {
    ::close(file.fd);
    file.fd = -1;
    return problem;
  };
  int rowRead = -1;
  for (int y = 0; y < kSceneSize; ++y) {
    const int sourceY = y * file.height / kSceneSize;
    if (sourceY != rowRead) {
      if (std::string problem = ReadRow(file, sourceY, row); !problem.empty()) {
        return finish(problem);
      }
      rowRead = sourceY;
    }
    uint8_t* out = &scene.samples[static_cast<size_t>(y) * kSceneSize * channels];
    for (int x = 0; x < kSceneSize; ++x) {
      const auto sourceX = static_cast<size_t>(x * file.width / kSceneSize);
      std::memcpy(out + static_cast<size_t>(x) * channels, &row[sourceX * channels], channels);
    }
  }
  // A stream is read to the end of its samples: a short one is refused, and
  // the writer is not cut off.
  while (file.stream && file.rowsRead < file.height) {
    if (std::string problem = ReadStreamRow(file, row); !problem.empty()) return finish(problem);
  }
  scene.channels = file.channels;
  return finish("");
}

}  // namespace fotrix::sim
