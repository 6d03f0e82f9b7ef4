#include "tiff_header.h"

#include "platform/code_locations.h"
#include "platform/console.h"

namespace fotrix {

namespace {

constexpr uint16_t kTiffMagic = 42;
constexpr uint32_t kFirstIfdOffset = 8;
constexpr uint32_t kNoFurtherIfd = 0;
constexpr int16_t kFileHeaderBytes = 8;
constexpr int16_t kEntryCountBytes = 2;
constexpr int16_t kEntryBytes = 12;
constexpr int16_t kNextIfdBytes = 4;
constexpr int16_t kValueFieldInEntry = 8;  // after tag, type and count
constexpr int16_t kMaxStripBytes = 8192;

constexpr int16_t kGreyEntryCount = 14;
constexpr int16_t kColourEntryCount = 15;  // PlanarConfiguration as well

// Field types.
constexpr uint16_t kAscii = 2;
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;

// Tags, in the ascending order the directory needs.
constexpr uint16_t kImageWidth = 256;
constexpr uint16_t kImageLength = 257;
constexpr uint16_t kBitsPerSample = 258;
constexpr uint16_t kCompression = 259;
constexpr uint16_t kPhotometricInterpretation = 262;
constexpr uint16_t kFillOrder = 266;
constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kSamplesPerPixel = 277;
constexpr uint16_t kRowsPerStrip = 278;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kXResolution = 282;
constexpr uint16_t kYResolution = 283;
constexpr uint16_t kPlanarConfiguration = 284;
constexpr uint16_t kResolutionUnit = 296;
constexpr uint16_t kSoftware = 305;

// Values.
constexpr uint16_t kBitsPerSampleValue = 8;
constexpr uint16_t kNoCompression = 1;
constexpr uint16_t kBlackIsZero = 1;
constexpr uint16_t kRgb = 2;
constexpr uint16_t kMostSignificantBitFirst = 1;
constexpr uint16_t kSamplesTogether = 1;
constexpr uint16_t kInch = 2;
constexpr uint32_t kPixelsPerInch = 100;
constexpr uint32_t kResolutionDenominator = 1;
constexpr std::string_view kSoftwareText = "Malkoria Fotrix";
constexpr uint32_t kSoftwareCount = kSoftwareText.size() + 1;  // with its zero byte

// Sizes of the value areas.
constexpr int16_t kBitsPerSampleArea = 6;
constexpr int16_t kRationalArea = 8;
constexpr int16_t kSoftwareArea = static_cast<int16_t>(kSoftwareCount);

constexpr std::string_view kMisallocation = "Internal error : Misallocation in TIFF header !";

// Where pass 2 puts the values that pass 1 gave a place: a value area or,
// for a small strip table, the value field of its own entry.
struct ValuePlaces {
  int16_t bitsPerSample = 0;  // colour only
  int16_t stripOffsets = 0;
  int16_t stripByteCounts = 0;
  int16_t xResolution = 0;
  int16_t yResolution = 0;
  int16_t software = 0;
};

// Gives back the area's offset and moves the cursor behind it.
int16_t TakeArea(int16_t& areaCursor, int areaBytes) {
  const int16_t area = areaCursor;
  areaCursor = static_cast<int16_t>(areaCursor + areaBytes);
  return area;
}

// The value field of the entry that the next PutEntry writes.
int16_t ValueField(const HeaderBuffer& header) {
  return static_cast<int16_t>(header.writePos + kValueFieldInEntry);
}

void PlanStrips(int16_t bytesPerRow, CaptureGeometry& geometry) {
  geometry.rowsPerStrip = static_cast<int16_t>(kMaxStripBytes / bytesPerRow);
  geometry.stripBytes = static_cast<uint16_t>(geometry.rowsPerStrip * bytesPerRow);
  geometry.stripCount = static_cast<int16_t>((geometry.outHeight + geometry.rowsPerStrip - 1) /
                                             geometry.rowsPerStrip);
}

// Pass 1: file header and directory, one put per table row. Gives each value
// area its offset at areaCursor as its entry is written, so the areas follow
// in entry order; strip tables of one strip (offsets) or up to two strips
// (byte counts) stand in their entries, whose value fields get 0 for now.
ValuePlaces PutDirectory(HeaderBuffer& header, bool colour, const CaptureGeometry& geometry) {
  const int16_t entryCount = colour ? kColourEntryCount : kGreyEntryCount;
  const auto stripCount = static_cast<uint32_t>(geometry.stripCount);
  const bool offsetsInArea = geometry.stripCount >= 2;
  const bool countsInArea = geometry.stripCount >= 3;
  ValuePlaces places;
  auto areaCursor = static_cast<int16_t>(kFileHeaderBytes + kEntryCountBytes +
                                         kEntryBytes * entryCount + kNextIfdBytes);

  ResetWritePos(header);
  PutText(header, "II");
  PutWord(header, kTiffMagic);
  PutLong(header, kFirstIfdOffset);
  PutWord(header, static_cast<uint16_t>(entryCount));

  PutEntry(header, kImageWidth, kLong, 1, static_cast<uint32_t>(geometry.outWidth));
  PutEntry(header, kImageLength, kLong, 1, static_cast<uint32_t>(geometry.outHeight));
  if (colour) {
    places.bitsPerSample = TakeArea(areaCursor, kBitsPerSampleArea);
    PutEntry(header, kBitsPerSample, kShort, 3, static_cast<uint32_t>(places.bitsPerSample));
  } else {
    PutEntry(header, kBitsPerSample, kShort, 1, kBitsPerSampleValue);
  }
  PutEntry(header, kCompression, kShort, 1, kNoCompression);
  PutEntry(header, kPhotometricInterpretation, kShort, 1, colour ? kRgb : kBlackIsZero);
  PutEntry(header, kFillOrder, kShort, 1, kMostSignificantBitFirst);
  places.stripOffsets =
      offsetsInArea ? TakeArea(areaCursor, 4 * geometry.stripCount) : ValueField(header);
  PutEntry(header, kStripOffsets, kLong, stripCount,
           offsetsInArea ? static_cast<uint32_t>(places.stripOffsets) : 0);
  PutEntry(header, kSamplesPerPixel, kShort, 1, colour ? 3 : 1);
  PutEntry(header, kRowsPerStrip, kLong, 1, static_cast<uint32_t>(geometry.rowsPerStrip));
  places.stripByteCounts =
      countsInArea ? TakeArea(areaCursor, 2 * geometry.stripCount) : ValueField(header);
  PutEntry(header, kStripByteCounts, kShort, stripCount,
           countsInArea ? static_cast<uint32_t>(places.stripByteCounts) : 0);
  places.xResolution = TakeArea(areaCursor, kRationalArea);
  PutEntry(header, kXResolution, kRational, 1, static_cast<uint32_t>(places.xResolution));
  places.yResolution = TakeArea(areaCursor, kRationalArea);
  PutEntry(header, kYResolution, kRational, 1, static_cast<uint32_t>(places.yResolution));
  if (colour) PutEntry(header, kPlanarConfiguration, kShort, 1, kSamplesTogether);
  PutEntry(header, kResolutionUnit, kShort, 1, kInch);
  places.software = TakeArea(areaCursor, kSoftwareArea);
  PutEntry(header, kSoftware, kAscii, kSoftwareCount, static_cast<uint32_t>(places.software));
  PutLong(header, kNoFurtherIfd);

  header.headerLength = areaCursor;
  RoundUpEven(header.headerLength);
  return places;
}

// Pass 2: the values at the places pass 1 gave them, in area order.
void PutValues(HeaderBuffer& header, bool colour, const ValuePlaces& places,
               const CaptureGeometry& geometry) {
  if (colour) {
    SetWritePos(header, places.bitsPerSample);
    PutWord(header, kBitsPerSampleValue);
    PutWord(header, kBitsPerSampleValue);
    PutWord(header, kBitsPerSampleValue);
  }

  // Strip k starts headerLength + k * stripBytes into the file; 32-bit sums.
  SetWritePos(header, places.stripOffsets);
  for (int16_t k = 0; k < geometry.stripCount; ++k) {
    PutLong(header, static_cast<uint32_t>(header.headerLength) +
                        static_cast<uint32_t>(k) * geometry.stripBytes);
  }

  // The last strip takes what the full ones leave: 1 to rowsPerStrip rows.
  SetWritePos(header, places.stripByteCounts);
  for (int16_t k = 0; k < geometry.stripCount - 1; ++k) PutWord(header, geometry.stripBytes);
  const int32_t lastStripBytes =
      geometry.totalBytes - int32_t{geometry.stripCount - 1} * geometry.stripBytes;
  PutWord(header, static_cast<uint16_t>(lastStripBytes));

  SetWritePos(header, places.xResolution);
  PutLong(header, kPixelsPerInch);
  PutLong(header, kResolutionDenominator);
  SetWritePos(header, places.yResolution);
  PutLong(header, kPixelsPerInch);
  PutLong(header, kResolutionDenominator);

  SetWritePos(header, places.software);
  PutText(header, kSoftwareText);
  PutByte(header, 0);
}

}  // namespace

void ResetWritePos(HeaderBuffer& header) { header.writePos = 0; }

void SetWritePos(HeaderBuffer& header, int16_t position) { header.writePos = position; }

void PutByte(HeaderBuffer& header, uint8_t value) {
  header.bytes[static_cast<size_t>(header.writePos)] = value;
  ++header.writePos;
}

void PutWord(HeaderBuffer& header, uint16_t value) {
  PutByte(header, static_cast<uint8_t>(value & 0xFFU));
  PutByte(header, static_cast<uint8_t>(value >> 8));
}

void PutLong(HeaderBuffer& header, uint32_t value) {
  PutWord(header, static_cast<uint16_t>(value & 0xFFFFU));
  PutWord(header, static_cast<uint16_t>(value >> 16));
}

void PutText(HeaderBuffer& header, std::string_view text) {
  for (const char character : text) PutByte(header, static_cast<uint8_t>(character));
}

void PutEntry(HeaderBuffer& header, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  PutWord(header, tag);
  PutWord(header, type);
  PutLong(header, count);
  PutLong(header, value);
}

void RoundUpEven(int16_t& value) { value = static_cast<int16_t>((value + 1) & ~1); }

void BuildTiffHeader(HeaderBuffer& header, const CaptureSettings& settings,
                     CaptureGeometry& geometry) {
  const bool colour = settings.colour;
  const auto bytesPerRow = static_cast<int16_t>(colour ? 3 * geometry.outWidth : geometry.outWidth);
  PlanStrips(bytesPerRow, geometry);
  const ValuePlaces places = PutDirectory(header, colour, geometry);
  PutValues(header, colour, places, geometry);

  // The last area ends the header; any other end means pass 1 and pass 2
  // disagree about the layout.
  int16_t end = header.writePos;
  RoundUpEven(end);
  if (end != header.headerLength) ConsoleWriteLine(kMisallocation, sites::kHeaderSelfCheck);
}

}  // namespace fotrix
