#include "sim_scene.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace fotrix::sim {

namespace {

constexpr int kMaxSceneSide = 65535;
constexpr int kSceneMaxval = 255;
constexpr size_t kHeaderBytes = 4096;  // a netpbm header longer than this is refused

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

int ReadAll(int fd, uint8_t* bytes, size_t count, int64_t offset) {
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

struct HeaderReader {
  const uint8_t* bytes;
  size_t length;
  size_t pos = 0;
};

bool IsBlank(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Passes blanks and comments ("#" to the end of the line).
void SkipBlanks(HeaderReader& reader) {
  while (reader.pos < reader.length) {
    const uint8_t c = reader.bytes[reader.pos];
    if (c == '#') {
      while (reader.pos < reader.length && reader.bytes[reader.pos] != '\n') ++reader.pos;
    } else if (IsBlank(c)) {
      ++reader.pos;
    } else {
      return;
    }
  }
}

// A decimal number of 1 to kMaxSceneSide; -1 when there is none.
int ReadNumber(HeaderReader& reader) {
  SkipBlanks(reader);
  int value = 0;
  size_t digits = 0;
  while (reader.pos < reader.length && reader.bytes[reader.pos] >= '0' &&
         reader.bytes[reader.pos] <= '9') {
    value = value * 10 + (reader.bytes[reader.pos] - '0');
    ++reader.pos;
    if (++digits > 5) return -1;
  }
  return digits == 0 ? -1 : value;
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
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot open it (") + std::strerror(errno) + ")";
  std::array<uint8_t, kHeaderBytes> header{};
  const ssize_t got = ::pread(fd, header.data(), header.size(), 0);
  struct stat info {};
  if (got < 0 || ::fstat(fd, &info) != 0) {
    const int failure = errno;
    ::close(fd);
    return std::string("cannot read it (") + std::strerror(failure) + ")";
  }
  HeaderReader reader{header.data(), static_cast<size_t>(got)};
  const auto fail = [fd](const std::string& problem) {
    ::close(fd);
    return problem;
  };
  if (reader.length < 2 || header[0] != 'P' || (header[1] != '5' && header[1] != '6')) {
    return fail("not a binary PGM (P5) or PPM (P6) file");
  }
  reader.pos = 2;
  const int width = ReadNumber(reader);
  const int height = ReadNumber(reader);
  const int maxval = ReadNumber(reader);
  if (width < 1 || height < 1 || width > kMaxSceneSide || height > kMaxSceneSide) {
    return fail("width and height must be numbers from 1 to 65535");
  }
  if (maxval != kSceneMaxval) return fail("maxval must be 255");
  if (reader.pos >= reader.length || !IsBlank(header[reader.pos])) {
    return fail("header is not followed by the samples");
  }
  const int channels = header[1] == '5' ? 1 : 3;
  const int64_t dataOffset = static_cast<int64_t>(reader.pos) + 1;
  const int64_t needed = int64_t{width} * height * channels;
  if (info.st_size - dataOffset < needed) {
    return fail("truncated: " + std::to_string(info.st_size - dataOffset) + " bytes of samples, " +
                std::to_string(needed) + " needed");
  }
  file = {path, fd, width, height, channels, dataOffset};
  return "";
}

std::string LoadScene(SceneFile& file, Scene& scene) {
  const auto channels = static_cast<size_t>(file.channels);
  const size_t rowBytes = static_cast<size_t>(file.width) * channels;
  std::vector<uint8_t> row(rowBytes);
  scene.samples = std::make_unique<uint8_t[]>(size_t{kSceneSize} * kSceneSize * channels);
  int rowRead = -1;
  for (int y = 0; y < kSceneSize; ++y) {
    const int sourceY = y * file.height / kSceneSize;
    if (sourceY != rowRead) {
      const int64_t offset = file.dataOffset + int64_t{sourceY} * static_cast<int64_t>(rowBytes);
      if (const int failure = ReadAll(file.fd, row.data(), rowBytes, offset); failure != 0) {
        ::close(file.fd);
        file.fd = -1;
        return std::string("cannot read it (") + std::strerror(failure) + ")";
      }
      rowRead = sourceY;
    }
    uint8_t* out = &scene.samples[static_cast<size_t>(y) * kSceneSize * channels];
    for (int x = 0; x < kSceneSize; ++x) {
      const auto sourceX = static_cast<size_t>(x * file.width / kSceneSize);
      std::memcpy(out + static_cast<size_t>(x) * channels, &row[sourceX * channels], channels);
    }
  }
  ::close(file.fd);
  file.fd = -1;
  scene.channels = file.channels;
  return "";
}

}  // namespace fotrix::sim
