#include "imagefile/tiff_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "image_fixture.h"
#include "test_support.h"

namespace fotrix {

// The test build's second copy of the builder, which plants the layout fault
// that `plant` names.
namespace planted {
extern std::string_view plant;
void BuildTiffHeader(HeaderBuffer& header, const CaptureSettings& settings,
                     CaptureGeometry& geometry);
}  // namespace planted

namespace {

using testing::ConsoleCapture;
using testing::SameBytes;

CaptureGeometry HeaderGeometry(bool colour, int width, int height) {
  CaptureGeometry g;
  g.outWidth = static_cast<int16_t>(width);
  g.outHeight = static_cast<int16_t>(height);
  g.totalBytes = width * height * (colour ? 3 : 1);
  return g;
}

std::string HeaderText(const HeaderBuffer& header) {
  return {reinterpret_cast<const char*>(header.bytes.data()),
          static_cast<size_t>(header.headerLength)};
}

// --- Golden headers -------------------------------------------------------

void AppendLittleEndian(std::string& bytes, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFFU);
}

// Numbers of a golden row: "V", "V*N" or "A..B step S".
std::vector<uint32_t> GoldenNumbers(std::istringstream& row) {
  std::vector<uint32_t> numbers;
  std::string word;
  while (row >> word) {
    if (const size_t dots = word.find(".."); dots != std::string::npos) {
      const auto first = static_cast<uint32_t>(std::stoul(word.substr(0, dots)));
      const auto last = static_cast<uint32_t>(std::stoul(word.substr(dots + 2)));
      std::string stepWord;
      uint32_t step = 0;
      row >> stepWord >> step;
      EXPECT_EQ(stepWord, "step");
      for (uint32_t v = first; v <= last; v += step) numbers.push_back(v);
      EXPECT_EQ(numbers.back(), last) << "series " << word << " misses its end";
    } else if (const size_t star = word.find('*'); star != std::string::npos) {
      numbers.insert(numbers.end(), std::stoul(word.substr(star + 1)),
                     static_cast<uint32_t>(std::stoul(word.substr(0, star))));
    } else {
      numbers.push_back(static_cast<uint32_t>(std::stoul(word)));
    }
  }
  return numbers;
}

// The bytes a golden file describes. Each row's offset must be where the
// rows before it end, which catches a mistyped row.
std::string GoldenHeader(const std::string& fileName) {
  std::ifstream in(std::string(FOTRIX_TESTS_DIR) + "/golden/" + fileName);
  EXPECT_TRUE(in) << fileName;
  std::string bytes;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    size_t offset = 0;
    std::string kind;
    row >> offset >> kind;
    EXPECT_EQ(offset, bytes.size()) << fileName << ": " << line;
    if (kind == "end") break;
    if (kind == "text") {
      std::string text;
      std::getline(row >> std::ws, text);
      bytes += text;
      continue;
    }
    const std::vector<uint32_t> numbers = GoldenNumbers(row);
    if (kind == "entry") {
      EXPECT_EQ(numbers.size(), 4U) << line;
      AppendLittleEndian(bytes, numbers[0], 2);
      AppendLittleEndian(bytes, numbers[1], 2);
      AppendLittleEndian(bytes, numbers[2], 4);
      AppendLittleEndian(bytes, numbers[3], 4);
      continue;
    }
    const int size = kind == "byte" ? 1 : kind == "word" ? 2 : kind == "long" ? 4 : 0;
    EXPECT_NE(size, 0) << "unknown kind in " << line;
    for (const uint32_t number : numbers) AppendLittleEndian(bytes, number, size);
  }
  return bytes;
}

TEST(TiffHeader, WorkedExamplesByteForByte) {
  struct Example {
    bool colour;
    const char* golden;
    int16_t rowsPerStrip;
    uint16_t stripBytes;
    int16_t stripCount;
  };
  for (const Example& example : {Example{false, "grey_640x320.txt", 12, 7680, 27},
                                 Example{true, "colour_640x320.txt", 4, 7680, 80}}) {
    SCOPED_TRACE(example.golden);
    CaptureSettings settings;
    settings.colour = example.colour;
    CaptureGeometry geometry = HeaderGeometry(example.colour, 640, 320);
    HeaderBuffer header;
    BuildTiffHeader(header, settings, geometry);
    EXPECT_TRUE(SameBytes(HeaderText(header), GoldenHeader(example.golden)));
    EXPECT_EQ(geometry.rowsPerStrip, example.rowsPerStrip);
    EXPECT_EQ(geometry.stripBytes, example.stripBytes);
    EXPECT_EQ(geometry.stripCount, example.stripCount);
  }
}

TEST(TiffHeader, PutOperationsAreLittleEndianAndAdvance) {
  HeaderBuffer header;
  header.bytes.fill(0xA5);
  SetWritePos(header, 3);
  PutByte(header, 0x01);
  PutWord(header, 0x0302);
  PutLong(header, 0x07060504);
  PutText(header, "89");
  PutEntry(header, 0x0B0A, 0x0D0C, 0x11100F0E, 0x15141312);
  EXPECT_EQ(header.writePos, 3 + 1 + 2 + 4 + 2 + 12);
  header.headerLength = header.writePos;
  EXPECT_EQ(HeaderText(header).substr(3),
            "\x01\x02\x03\x04\x05\x06\x07"
            "89"
            "\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\x14\x15");
  EXPECT_EQ(header.bytes[2], 0xA5);
  ResetWritePos(header);
  EXPECT_EQ(header.writePos, 0);
  for (const auto& [value, rounded] : {std::pair{0, 0}, {1, 2}, {2, 2}, {1191, 1192}}) {
    auto v = static_cast<int16_t>(value);
    RoundUpEven(v);
    EXPECT_EQ(v, rounded) << value;
  }
}

// --- Independent reading of a header --------------------------------------

uint32_t Read16(const HeaderBuffer& h, uint32_t at) {
  return static_cast<uint32_t>(h.bytes[at] | h.bytes[at + 1] << 8);
}
uint32_t Read32(const HeaderBuffer& h, uint32_t at) {
  return Read16(h, at) | Read16(h, at + 2) << 16;
}

struct Entry {
  uint32_t type = 0;
  uint32_t count = 0;
  uint32_t field = 0;  // file offset of the value field
};

// Checks a built header the way a reader would take it apart; gives back
// the first fault found, or an empty text.
std::string HeaderFault(const HeaderBuffer& h, const CaptureGeometry& g, bool colour,
                        uint8_t untouched) {
  const auto length = static_cast<uint32_t>(h.headerLength);
  const uint32_t bytesPerRow = static_cast<uint32_t>(g.outWidth) * (colour ? 3 : 1);
  const uint32_t entryCount = colour ? 15 : 14;
  if (length % 2 != 0 || length > 1192) return "headerLength " + std::to_string(length);
  const auto written = std::find_if(h.bytes.begin() + length, h.bytes.end(),
                                    [untouched](uint8_t b) { return b != untouched; });
  if (written != h.bytes.end()) {
    return "byte written at " + std::to_string(written - h.bytes.begin());
  }
  if (Read32(h, 0) != 0x002A4949 || Read32(h, 4) != 8 || Read16(h, 8) != entryCount) {
    return "file header or entry count";
  }
  const uint32_t areasStart = 14 + 12 * entryCount;
  if (Read32(h, areasStart - 4) != 0) return "next IFD";

  static constexpr uint32_t kGreyTags[] = {256, 257, 258, 259, 262, 266, 273,
                                           277, 278, 279, 282, 283, 296, 305};
  static constexpr uint32_t kColourTags[] = {256, 257, 258, 259, 262, 266, 273, 277,
                                             278, 279, 282, 283, 284, 296, 305};
  const uint32_t* tags = colour ? kColourTags : kGreyTags;
  Entry entries[306];
  for (uint32_t i = 0; i < entryCount; ++i) {
    const uint32_t at = 10 + 12 * i;
    if (Read16(h, at) != tags[i]) return "tag of entry " + std::to_string(i);
    entries[tags[i]] = Entry{Read16(h, at + 2), Read32(h, at + 4), at + 8};
  }
  // An area's place must lie behind the directory and end within the header.
  std::array<std::pair<uint32_t, uint32_t>, 6> areas{};
  size_t areaCount = 0;
  auto area = [&](const Entry& e, uint32_t size) {
    const uint32_t at = Read32(h, e.field);
    areas[areaCount++] = {at, size};
    return at;
  };
  auto value = [&](uint32_t tag) { return Read32(h, entries[tag].field); };

  const uint32_t rowsPerStrip = 8192 / bytesPerRow;
  const uint32_t stripCount =
      (static_cast<uint32_t>(g.outHeight) + rowsPerStrip - 1) / rowsPerStrip;
  if (value(256) != static_cast<uint32_t>(g.outWidth) ||
      value(257) != static_cast<uint32_t>(g.outHeight) || value(278) != rowsPerStrip ||
      value(277) != (colour ? 3U : 1U) || value(262) != (colour ? 2U : 1U) || value(259) != 1 ||
      value(266) != 1 || value(296) != 2 || (colour && value(284) != 1)) {
    return "a single value";
  }
  if (g.rowsPerStrip != static_cast<int16_t>(rowsPerStrip) ||
      g.stripBytes != rowsPerStrip * bytesPerRow ||
      g.stripCount != static_cast<int16_t>(stripCount)) {
    return "strip plan in the geometry";
  }
  if (colour) {
    const uint32_t bits = area(entries[258], 6);
    if (entries[258].count != 3 || Read16(h, bits) != 8 || Read16(h, bits + 2) != 8 ||
        Read16(h, bits + 4) != 8) {
      return "BitsPerSample";
    }
  } else if (entries[258].count != 1 || value(258) != 8) {
    return "BitsPerSample";
  }

  const Entry& offsetsEntry = entries[273];
  const Entry& countsEntry = entries[279];
  if (offsetsEntry.type != 4 || offsetsEntry.count != stripCount || countsEntry.type != 3 ||
      countsEntry.count != stripCount) {
    return "strip table entries";
  }
  const uint32_t offsetsAt =
      stripCount == 1 ? offsetsEntry.field : area(offsetsEntry, 4 * stripCount);
  const uint32_t countsAt = stripCount <= 2 ? countsEntry.field : area(countsEntry, 2 * stripCount);
  if (stripCount == 1 && Read16(h, countsAt + 2) != 0) return "unused half of the count field";
  uint32_t expectedOffset = length;
  uint32_t total = 0;
  for (uint32_t k = 0; k < stripCount; ++k) {
    const uint32_t offset = Read32(h, offsetsAt + 4 * k);
    const uint32_t count = Read16(h, countsAt + 2 * k);
    const bool last = k + 1 == stripCount;
    if (offset != expectedOffset || count > 8192 || count == 0 ||
        (!last && count != rowsPerStrip * bytesPerRow)) {
      return "strip " + std::to_string(k) + ": offset " + std::to_string(offset) + " count " +
             std::to_string(count);
    }
    expectedOffset += count;
    total += count;
  }
  if (total != static_cast<uint32_t>(g.totalBytes))
    return "byte counts add up to " + std::to_string(total);

  for (const uint32_t tag : {282U, 283U}) {
    const uint32_t at = area(entries[tag], 8);
    if (entries[tag].type != 5 || Read32(h, at) != 100 || Read32(h, at + 4) != 1)
      return "resolution";
  }
  const uint32_t software = area(entries[305], 16);
  if (entries[305].type != 2 || entries[305].count != 16 ||
      std::string(reinterpret_cast<const char*>(&h.bytes[software]), 16) !=
          std::string("Malkoria Fotrix\0", 16)) {
    return "Software";
  }

  // The areas tile the space from the directory's end to headerLength: they
  // lie within it, do not overlap and leave no gap.
  uint32_t covered = 0;
  for (size_t i = 0; i < areaCount; ++i) {
    const auto [at, size] = areas[i];
    if (at < areasStart || at + size > length) return "area at " + std::to_string(at);
    for (size_t j = 0; j < i; ++j) {
      if (at < areas[j].first + areas[j].second && areas[j].first < at + size) {
        return "areas at " + std::to_string(at) + " and " + std::to_string(areas[j].first);
      }
    }
    covered += size;
  }
  if (covered != length - areasStart) return "gap between the areas";
  return "";
}

TEST(TiffHeader, EdgeCases) {
  struct Case {
    bool colour;
    int width, height;
    int16_t headerLength;
    int16_t rowsPerStrip;
    uint16_t stripBytes;
    int16_t stripCount;
    uint32_t offsetsField, countsField;  // value fields of StripOffsets, StripByteCounts
    uint32_t xResolution, software;
  };
  const Case cases[] = {
      // One strip: both tables in their entries; the count field is 00 1E 00 00.
      {false, 640, 12, 214, 12, 7680, 1, 214, 7680, 182, 198},
      // Two strips: the offsets in an area (222, 7902), both counts in the field.
      {false, 640, 24, 222, 12, 7680, 2, 182, 7680U | 7680U << 16, 190, 206},
      {false, 640, 36, 232, 12, 7680, 3, 182, 194, 200, 216},
      {false, 640, 640, 538, 12, 7680, 54, 182, 398, 506, 522},
      {false, 1, 320, 214, 8192, 8192, 1, 214, 320, 182, 198},
      {false, 10, 640, 214, 819, 8190, 1, 214, 6400, 182, 198},
      {true, 640, 4, 232, 4, 7680, 1, 232, 7680, 200, 216},
      {true, 640, 640, 1192, 4, 7680, 160, 200, 840, 1160, 1176},
      {true, 546, 640, 1000, 5, 8190, 128, 200, 712, 968, 984},
      {true, 547, 640, 1192, 4, 6564, 160, 200, 840, 1160, 1176},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.colour ? "colour " : "grey ") + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    CaptureSettings settings;
    settings.colour = c.colour;
    // Built over two different fillings, the header bytes must not differ:
    // the builder writes every one of them.
    HeaderBuffer zeros;
    HeaderBuffer ones;
    zeros.bytes.fill(0x00);
    ones.bytes.fill(0xFF);
    CaptureGeometry geometry = HeaderGeometry(c.colour, c.width, c.height);
    BuildTiffHeader(zeros, settings, geometry);
    BuildTiffHeader(ones, settings, geometry);
    EXPECT_EQ(HeaderText(zeros), HeaderText(ones));
    EXPECT_EQ(zeros.headerLength, c.headerLength);
    EXPECT_EQ(geometry.rowsPerStrip, c.rowsPerStrip);
    EXPECT_EQ(geometry.stripBytes, c.stripBytes);
    EXPECT_EQ(geometry.stripCount, c.stripCount);
    EXPECT_EQ(Read32(zeros, 90), c.offsetsField);
    EXPECT_EQ(Read32(zeros, 126), c.countsField);
    // XResolution is the eleventh entry in both headers, Software the last.
    EXPECT_EQ(Read32(zeros, 130 + 8), c.xResolution);
    EXPECT_EQ(Read32(zeros, (c.colour ? 178 : 166) + 8), c.software);
    EXPECT_EQ(HeaderFault(zeros, geometry, c.colour, 0x00), "");
  }
}

// Every geometry a run can produce: the layout a reader sees adds up, the
// header fits, nothing is written behind it and the self-check stays silent.
void CheckEveryGeometry(bool colour) {
  ConsoleCapture console;
  CaptureSettings settings;
  settings.colour = colour;
  HeaderBuffer header;
  header.bytes.fill(0xA5);
  for (int width = 1; width <= 640; ++width) {
    for (int height = 1; height <= 640; ++height) {
      CaptureGeometry geometry = HeaderGeometry(colour, width, height);
      BuildTiffHeader(header, settings, geometry);
      const std::string fault = HeaderFault(header, geometry, colour, 0xA5);
      ASSERT_EQ(fault, "") << width << "x" << height;
      // Keep the tail check meaningful for the next, maybe shorter, header.
      std::fill(header.bytes.begin(), header.bytes.begin() + header.headerLength, 0xA5);
    }
  }
  EXPECT_EQ(console.Text(), "");
}

// Each planted misallocation is reported once per header, straight to the
// console even when quiet, and headerLength stays as planned. An odd-sized
// Software text is no misallocation: its pad byte is written like any other.
TEST(TiffHeader, SelfCheckReportsPlantedMisallocations) {
  struct Plant {
    const char* fault;
    bool colour;
    int width, height;
    bool reported;
  };
  const Plant plants[] = {
      {"", false, 640, 320, false},
      {"last strip offset dropped", false, 640, 320, true},
      {"last strip offset dropped", false, 640, 12, true},  // the only offset, in its entry
      {"XResolution over YResolution", true, 640, 320, true},
      {"odd Software text", false, 640, 320, false},
      {"odd Software text", true, 640, 4, false},
  };
  for (const Plant& p : plants) {
    SCOPED_TRACE(std::string(p.fault) + (p.colour ? " colour " : " grey ") +
                 std::to_string(p.width) + "x" + std::to_string(p.height));
    CaptureSettings settings;
    settings.colour = p.colour;
    settings.quiet = true;
    CaptureGeometry geometry = HeaderGeometry(p.colour, p.width, p.height);
    HeaderBuffer product;
    BuildTiffHeader(product, settings, geometry);

    planted::plant = p.fault;
    HeaderBuffer zeros;
    HeaderBuffer ones;
    zeros.bytes.fill(0x00);
    ones.bytes.fill(0xFF);
    ConsoleCapture console;
    planted::BuildTiffHeader(zeros, settings, geometry);
    planted::BuildTiffHeader(ones, settings, geometry);
    planted::plant = "";
    const std::string report = "Internal error : Misallocation in TIFF header !\r\n";
    EXPECT_EQ(console.Text(), p.reported ? report + report : "");
    EXPECT_EQ(zeros.headerLength, product.headerLength);
    if (std::string_view(p.fault).empty()) {
      EXPECT_EQ(HeaderText(zeros), HeaderText(product));
    } else if (!p.reported) {
      EXPECT_EQ(HeaderText(zeros), HeaderText(ones));
      EXPECT_EQ(HeaderText(zeros).substr(static_cast<size_t>(zeros.headerLength) - 16),
                std::string("Malkoria Fotri\0\0", 16));
    }
  }
}

TEST(TiffHeader, EveryGreyscaleGeometry) { CheckEveryGeometry(false); }
TEST(TiffHeader, EveryColourGeometry) { CheckEveryGeometry(true); }

}  // namespace
}  // namespace fotrix
