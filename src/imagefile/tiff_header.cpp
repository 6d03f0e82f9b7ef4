#include "tiff_header.h"

#include "platform/code_locations.h"
#include "platform/console.h"

// The test build compiles a second copy of this file, in a namespace of its
// own, that can plant layout faults for the tests to see the self-check catch.
// The programs' copy has no trace of them.
#ifdef FOTRIX_HEADER_PLANTS
namespace fotrix::planted {
std::string_view plant;  // the fault to plant; empty: none
#define FOTRIX_PLANTED(fault) (plant == (fault))
#else
namespace fotrix {
#define FOTRIX_PLANTED(fault) false
#endif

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

// Sizes of the value areas.
constexpr int16_t kBitsPerSampleArea = 6;
constexpr int16_t kRationalArea = 8;

constexpr std::string_view kMisallocation = "Internal error : Misallocation in TIFF header !";

// A place that pass 1 gives a table of values and the bytes pass 2 writes
// there: a value area or, for a small strip table, part of its entry.
struct Place {
  int16_t at = 0;
  int16_t bytes = 0;
};

struct ValuePlaces {
  Place bitsPerSample;  // colour only
  Place stripOffsets;
  Place stripByteCounts;
  Place xResolution;
  Place yResolution;
  Place software;
};

std::string_view SoftwareText() {
  return FOTRIX_PLANTED("odd Software text") ? kSoftwareText.substr(0, 14) : kSoftwareText;
}

// Gives the next area to `bytes` and moves the cursor behind it.
Place TakeArea(int16_t& areaCursor, int bytes) {
  const Place area{areaCursor, static_cast<int16_t>(bytes)};
  areaCursor = static_cast<int16_t>(areaCursor + bytes);
  return area;
}

// A table of `bytes` in the value field of the entry that the next PutEntry
// writes.
Place InValueField(const HeaderBuffer& header, int bytes) {
  return {static_cast<int16_t>(header.writePos + kValueFieldInEntry), static_cast<int16_t>(bytes)};
}

// Whether what pass 2 wrote at the place ends where pass 1 planned.
bool EndsAsPlanned(const HeaderBuffer& header, const Place& place) {
  return header.writePos == place.at + place.bytes;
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
    PutEntry(header, kBitsPerSample, kShort, 3, static_cast<uint32_t>(places.bitsPerSample.at));
  } else {
    PutEntry(header, kBitsPerSample, kShort, 1, kBitsPerSampleValue);
  }
  PutEntry(header, kCompression, kShort, 1, kNoCompression);
  PutEntry(header, kPhotometricInterpretation, kShort, 1, colour ? kRgb : kBlackIsZero);
  PutEntry(header, kFillOrder, kShort, 1, kMostSignificantBitFirst);
  const int offsetBytes = 4 * geometry.stripCount;
  places.stripOffsets =
      offsetsInArea ? TakeArea(areaCursor, offsetBytes) : InValueField(header, offsetBytes);
  PutEntry(header, kStripOffsets, kLong, stripCount,
           offsetsInArea ? static_cast<uint32_t>(places.stripOffsets.at) : 0);
  PutEntry(header, kSamplesPerPixel, kShort, 1, colour ? 3 : 1);
  PutEntry(header, kRowsPerStrip, kLong, 1, static_cast<uint32_t>(geometry.rowsPerStrip));
  const int countBytes = 2 * geometry.stripCount;
  places.stripByteCounts =
      countsInArea ? TakeArea(areaCursor, countBytes) : InValueField(header, countBytes);
  PutEntry(header, kStripByteCounts, kShort, stripCount,
           countsInArea ? static_cast<uint32_t>(places.stripByteCounts.at) : 0);
  places.xResolution = TakeArea(areaCursor, kRationalArea);
  PutEntry(header, kXResolution, kRational, 1, static_cast<uint32_t>(places.xResolution.at));
  places.yResolution = TakeArea(areaCursor, kRationalArea);
  PutEntry(header, kYResolution, kRational, 1, static_cast<uint32_t>(places.yResolution.at));
  if (colour) PutEntry(header, kPlanarConfiguration, kShort, 1, kSamplesTogether);
  PutEntry(header, kResolutionUnit, kShort, 1, kInch);
  const auto softwareCount = static_cast<uint32_t>(SoftwareText().size() + 1);  // and a zero
  places.software = TakeArea(areaCursor, static_cast<int>(softwareCount));
  PutEntry(header, kSoftware, kAscii, softwareCount, static_cast<uint32_t>(places.software.at));
  PutLong(header, kNoFurtherIfd);

  header.headerLength = areaCursor;
  RoundUpEven(header.headerLength);
  return places;
}

// Pass 2: the values at the places pass 1 gave them, in area order. Tells
// whether each of them ended where pass 1 planned and the last one ends the
// header; on an odd layout it also writes the pad byte that keeps headerLength
// even.
bool PutValues(HeaderBuffer& header, bool colour, const ValuePlaces& places,
               const CaptureGeometry& geometry) {
  bool asPlanned = true;
  if (colour) {
    SetWritePos(header, places.bitsPerSample.at);
    PutWord(header, kBitsPerSampleValue);
    PutWord(header, kBitsPerSampleValue);
    PutWord(header, kBitsPerSampleValue);
    asPlanned = EndsAsPlanned(header, places.bitsPerSample);
  }

  // Strip k starts headerLength + k * stripBytes into the file; 32-bit sums.
  SetWritePos(header, places.stripOffsets.at);
  const int16_t offsetsWritten =
      FOTRIX_PLANTED("last strip offset dropped") ? geometry.stripCount - 1 : geometry.stripCount;
  for (int16_t k = 0; k < offsetsWritten; ++k) {
    PutLong(header, static_cast<uint32_t>(header.headerLength) +
                        static_cast<uint32_t>(k) * geometry.stripBytes);
  }
  asPlanned = EndsAsPlanned(header, places.stripOffsets) && asPlanned;

  // The last strip takes what the full ones leave: 1 to rowsPerStrip rows.
  SetWritePos(header, places.stripByteCounts.at);
  for (int16_t k = 0; k < geometry.stripCount - 1; ++k) PutWord(header, geometry.stripBytes);
  const int32_t lastStripBytes =
      geometry.totalBytes - int32_t{geometry.stripCount - 1} * geometry.stripBytes;
  PutWord(header, static_cast<uint16_t>(lastStripBytes));
  asPlanned = EndsAsPlanned(header, places.stripByteCounts) && asPlanned;

  SetWritePos(header, FOTRIX_PLANTED("XResolution over YResolution") ? places.yResolution.at
                                                                     : places.xResolution.at);
  PutLong(header, kPixelsPerInch);
  PutLong(header, kResolutionDenominator);
  asPlanned = EndsAsPlanned(header, places.xResolution) && asPlanned;
  SetWritePos(header, places.yResolution.at);
  PutLong(header, kPixelsPerInch);
  PutLong(header, kResolutionDenominator);
  asPlanned = EndsAsPlanned(header, places.yResolution) && asPlanned;

  SetWritePos(header, places.software.at);
  PutText(header, SoftwareText());
  PutByte(header, 0);
  asPlanned = EndsAsPlanned(header, places.software) && asPlanned;

  // An odd layout leaves one byte before the even headerLength: a zero pad.
  int16_t end = header.writePos;
  RoundUpEven(end);
  if (header.writePos + 1 == header.headerLength) PutByte(header, 0);
  return asPlanned && end == header.headerLength;
}

}  // namespace

#ifndef FOTRIX_HEADER_PLANTS  // the test build's copy uses these ones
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
#endif

void BuildTiffHeader(HeaderBuffer& header, const CaptureSettings& settings,
                     CaptureGeometry& geometry) {
  const bool colour = settings.colour;
  const auto bytesPerRow = static_cast<int16_t>(colour ? 3 * geometry.outWidth : geometry.outWidth);
  PlanStrips(bytesPerRow, geometry);
  const ValuePlaces places = PutDirectory(header, colour, geometry);
  if (!PutValues(header, colour, places, geometry)) {
    ConsoleWriteLine(kMisallocation, sites::kHeaderSelfCheck);
  }
}

#ifdef FOTRIX_HEADER_PLANTS
}  // namespace fotrix::planted
#else
}  // namespace fotrix
#endif
