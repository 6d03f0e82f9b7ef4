#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/command_line.h"
#include "platform/arguments.h"
#include "platform/console.h"

namespace fotrix::fuzz {

namespace {

constexpr size_t kMaxStripBytes = 8192;
constexpr size_t kEntryBytes = 12;
constexpr size_t kFirstEntry = 10;  // behind the file header and the entry count

int consoleFd = -1;

uint32_t Word(const uint8_t* bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8;
}

uint32_t Long(const uint8_t* bytes, size_t at) {
  return Word(bytes, at) | Word(bytes, at + 2) << 16;
}

// Bytes of one value of a field type; 0 for a type the header must not use.
size_t TypeBytes(uint32_t type) {
  switch (type) {
    case 2: return 1;  // ASCII
    case 3: return 2;  // SHORT
    case 4: return 4;  // LONG
    case 5: return 8;  // RATIONAL
    default: return 0;
  }
}

struct Entry {
  uint32_t tag;
  uint32_t type;
  uint32_t count;
  size_t values;  // where the values stand: the value field or an area
};

// The numbers of an entry: SHORTs and LONGs as they are, a RATIONAL as its
// two LONGs, ASCII one number per character.
std::vector<uint32_t> EntryNumbers(const uint8_t* bytes, const Entry& entry) {
  const size_t size = entry.type == 3 ? 2 : (entry.type == 2 ? 1 : 4);
  const size_t count = entry.type == 5 ? 2 * size_t{entry.count} : size_t{entry.count};
  std::vector<uint32_t> numbers;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = entry.values + i * size;
    numbers.push_back(size == 1 ? bytes[at] : (size == 2 ? Word(bytes, at) : Long(bytes, at)));
  }
  return numbers;
}

}  // namespace

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "BUG: %s\n", what);
  std::abort();
}

Arguments WordsFromInput(const uint8_t* data, size_t size) {
  const size_t length = std::min<size_t>(size, 1024);
  std::string commandLine(reinterpret_cast<const char*>(data), length);
  commandLine = commandLine.substr(0, commandLine.find('\0'));
  return SplitArguments({commandLine});
}

void SilenceConsole() {
  static const int devNull = [] {
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    SetConsoleDescriptor(fd);
    return fd;
  }();
  (void)devNull;
}

void CaptureConsole() {
  if (consoleFd >= 0) return;
  consoleFd = memfd_create("console", MFD_CLOEXEC);
  Require(consoleFd >= 0, "no file in memory for the console");
  SetConsoleDescriptor(consoleFd);
}

std::string ConsoleText() {
  std::string text;
  std::array<char, 4096> chunk{};
  for (off_t offset = 0;;) {
    const ssize_t got = pread(consoleFd, chunk.data(), chunk.size(), offset);
    if (got <= 0) break;
    text.append(chunk.data(), static_cast<size_t>(got));
    offset += got;
  }
  Require(ftruncate(consoleFd, 0) == 0 && lseek(consoleFd, 0, SEEK_SET) == 0,
          "console file not emptied");
  return text;
}

unsigned TakeByte(InputBytes& input) {
  if (input.used >= input.size) return 0;
  return input.data[input.used++];
}

unsigned TakeWord(InputBytes& input) {
  const unsigned low = TakeByte(input);
  return low | TakeByte(input) << 8;
}

void CheckSetupInvariants(const RunRecords& run) {
  const CaptureGeometry& g = run.geometry;
  Require(g.outWidth >= 1 && g.outHeight >= 1, "empty output image accepted");
  Require(g.topSkip >= 0 && g.topSkip + g.outHeight <= g.frameHeight,
          "capture lines outside the frame");
  Require(g.leftSkip >= 0 && g.leftSkip + g.outWidth <= g.lineStride,
          "written columns outside the line");
  Require(g.bufferCount >= 1 && g.bufferCount <= kBufferSlots, "buffer plan beyond the table");
  Require(g.totalBytes == int32_t{g.outWidth} * g.outHeight * (run.settings.colour ? 3 : 1),
          "totalBytes does not match the image");
  const int blocks = std::max<int>(g.bufferCount, kMinimumBlocks);
  for (int i = 1; i <= kBufferSlots; ++i) {
    const bool allocated = run.buffers.slots[static_cast<size_t>(i - 1)] != nullptr;
    Require(allocated == (i <= blocks), "allocated blocks do not match the plan");
  }
  const std::string& name = run.outputFileName;
  const std::string_view ownName = OwnName(name);
  Require(name.ends_with(".TIF") && !ownName.empty() &&
              FirstCharacters(ownName, 8).size() == ownName.size(),
          "output file name out of form");
}

TiffLayout CheckTiffLayout(const uint8_t* bytes, size_t available, size_t fileSize, bool colour,
                           size_t width, size_t height) {
  Require(available >= kFirstEntry, "header shorter than its file header");
  Require(bytes[0] == 'I' && bytes[1] == 'I' && Word(bytes, 2) == 42 && Long(bytes, 4) == 8,
          "file header is not little-endian TIFF with the directory at 8");
  const size_t entryCount = Word(bytes, 8);
  Require(entryCount == (colour ? 15U : 14U), "wrong number of directory entries");
  const size_t directoryEnd = kFirstEntry + kEntryBytes * entryCount + 4;
  Require(directoryEnd <= available, "directory beyond the header");
  Require(Long(bytes, directoryEnd - 4) == 0, "a further directory is announced");

  std::vector<Entry> entries;
  std::vector<std::pair<size_t, size_t>> areas;  // [start, end) of every value area
  for (size_t i = 0; i < entryCount; ++i) {
    const size_t at = kFirstEntry + kEntryBytes * i;
    Entry entry{Word(bytes, at), Word(bytes, at + 2), Long(bytes, at + 4), at + 8};
    Require(entries.empty() || entry.tag > entries.back().tag, "tags not in ascending order");
    const size_t size = TypeBytes(entry.type) * entry.count;
    Require(size > 0, "entry of an unknown type or without values");
    if (size > 4) {
      entry.values = Long(bytes, at + 8);
      Require(entry.values % 2 == 0, "value area at an odd offset");
      Require(entry.values >= directoryEnd && entry.values + size <= available,
              "value area outside the header");
      areas.emplace_back(entry.values, entry.values + size);
    }
    entries.push_back(entry);
  }
  std::sort(areas.begin(), areas.end());
  size_t headerEnd = directoryEnd;
  for (const auto& [start, end] : areas) {
    Require(start == headerEnd, "value areas overlap or leave a gap");
    headerEnd = end;
  }
  const size_t headerLength = (headerEnd + 1) & ~size_t{1};

  const auto values = [&](uint32_t tag, uint32_t type) {
    for (const Entry& entry : entries) {
      if (entry.tag != tag) continue;
      Require(entry.type == type, "entry of the wrong type");
      return EntryNumbers(bytes, entry);
    }
    Require(false, "entry missing");
    return std::vector<uint32_t>{};
  };
  using Numbers = std::vector<uint32_t>;
  const size_t samples = colour ? 3 : 1;
  Require(values(256, 4) == Numbers{static_cast<uint32_t>(width)}, "ImageWidth");
  Require(values(257, 4) == Numbers{static_cast<uint32_t>(height)}, "ImageLength");
  Require(values(258, 3) == Numbers(samples, 8), "BitsPerSample");
  Require(values(259, 3) == Numbers{1}, "Compression");
  Require(values(262, 3) == Numbers{colour ? 2U : 1U}, "PhotometricInterpretation");
  Require(values(266, 3) == Numbers{1}, "FillOrder");
  Require(values(277, 3) == Numbers{static_cast<uint32_t>(samples)}, "SamplesPerPixel");
  if (colour) Require(values(284, 3) == Numbers{1}, "PlanarConfiguration");
  Require(values(282, 5) == Numbers{100, 1} && values(283, 5) == Numbers{100, 1}, "Resolution");
  Require(values(296, 3) == Numbers{2}, "ResolutionUnit");
  const std::string_view software = "Malkoria Fotrix";
  Numbers softwareText(software.begin(), software.end());
  softwareText.push_back(0);
  Require(values(305, 2) == softwareText, "Software");

  // Strips of whole rows, as many as 8192 bytes hold, from the header on.
  const size_t bytesPerRow = samples * width;
  const Numbers rowsPerStrip = values(278, 4);
  Require(rowsPerStrip == Numbers{static_cast<uint32_t>(kMaxStripBytes / bytesPerRow)},
          "RowsPerStrip is not what 8192 bytes hold");
  const size_t rows = rowsPerStrip[0];
  const Numbers offsets = values(273, 4);
  const Numbers counts = values(279, 3);
  Require(offsets.size() == (height + rows - 1) / rows && counts.size() == offsets.size(),
          "strip tables of the wrong length");
  size_t next = headerLength;
  for (size_t k = 0; k < offsets.size(); ++k) {
    Require(offsets[k] == next, "strip does not follow the one before");
    const size_t stripRows = k + 1 < offsets.size() ? rows : height - k * rows;
    Require(counts[k] == stripRows * bytesPerRow && counts[k] <= kMaxStripBytes,
            "strip byte count");
    next += counts[k];
  }
  Require(next == fileSize, "strips do not end where the file ends");
  return {headerLength, width, height, samples};
}

}  // namespace fotrix::fuzz
