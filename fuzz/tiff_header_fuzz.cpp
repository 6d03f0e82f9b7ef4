// Any geometry that setup accepts, through the TIFF header builder: the
// self-check stays silent, the builder writes every byte of its header and
// none behind it, and the header is a complete baseline TIFF header whose
// strips tile the pixel data that follows it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/capture_setup.h"
#include "fuzz_support.h"
#include "imagefile/tiff_header.h"

namespace {

constexpr unsigned kFullRangeBit = 0x8000;
constexpr unsigned kLowestValue = 999;  // a four-character value goes from -999
constexpr unsigned kValueRange = 9999 + kLowestValue + 1;
constexpr unsigned kFrameWidth = 640;

// A cut as the command line can give it: mostly within the frame, else
// anywhere from -999 to 9999, so that setup refuses some.
std::string CutWord(char letter, unsigned raw) {
  const long value = (raw & kFullRangeBit) != 0
                         ? static_cast<long>(raw % kValueRange) - long{kLowestValue}
                         : static_cast<long>(raw % (kFrameWidth + 1));
  return std::string("-") + letter + std::to_string(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fotrix;
  fuzz::CaptureConsole();
  fuzz::InputBytes input{data, size};
  const unsigned flags = fuzz::TakeByte(input);
  const Arguments words = {(flags & 1U) != 0 ? "-i" : "-n",
                           (flags & 2U) != 0 ? "-c" : "-g",
                           CutWord('t', fuzz::TakeWord(input)),
                           CutWord('b', fuzz::TakeWord(input)),
                           CutWord('l', fuzz::TakeWord(input)),
                           CutWord('r', fuzz::TakeWord(input)),
                           "pic"};
  RunRecords run;
  const bool ready = PrepareCapture(words, run) == SetupState::Ok;
  fuzz::ConsoleText();
  if (!ready) return 0;

  // Built twice over different old contents: the bytes that differ are
  // those the builder left alone.
  HeaderBuffer zeros;
  HeaderBuffer ones;
  zeros.bytes.fill(0x00);
  ones.bytes.fill(0xFF);
  BuildTiffHeader(zeros, run.settings, run.geometry);
  BuildTiffHeader(ones, run.settings, run.geometry);
  fuzz::Require(fuzz::ConsoleText().empty(), "the header self-check spoke");
  const auto length = static_cast<size_t>(zeros.headerLength);
  fuzz::Require(ones.headerLength == zeros.headerLength, "header length depends on old bytes");
  fuzz::Require(length % 2 == 0 && length <= 1192, "header length odd or beyond 1192");
  for (size_t i = 0; i < zeros.bytes.size(); ++i) {
    const bool written = zeros.bytes[i] == ones.bytes[i];
    fuzz::Require(written == (i < length), "a header byte left unwritten or one behind it written");
  }
  const CaptureGeometry& g = run.geometry;
  const fuzz::TiffLayout layout = fuzz::CheckTiffLayout(
      zeros.bytes.data(), length, length + static_cast<size_t>(g.totalBytes), run.settings.colour,
      static_cast<size_t>(g.outWidth), static_cast<size_t>(g.outHeight));
  fuzz::Require(layout.headerLength == length, "first strip is not at the header's end");
  return 0;
}
