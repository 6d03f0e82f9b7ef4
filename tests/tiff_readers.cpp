#include "tiff_readers.h"

#include <unistd.h>

#include <vector>

#include "test_support.h"

namespace fotrix::testing {

LibtiffImage DecodeWithLibtiff(const std::filesystem::path& path) {
  LibtiffImage d;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return d;
  d.opened = true;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &d.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &d.height);
  TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &d.bitsPerSample);
  TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &d.samplesPerPixel);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &d.photometric);
  TIFFGetField(tiff, TIFFTAG_COMPRESSION, &d.compression);
  TIFFGetField(tiff, TIFFTAG_PLANARCONFIG, &d.planarConfiguration);
  std::vector<char> strip(static_cast<size_t>(TIFFStripSize(tiff)));
  d.complete = true;
  for (uint32_t s = 0; s < TIFFNumberOfStrips(tiff); ++s) {
    const tmsize_t got = TIFFReadEncodedStrip(tiff, s, strip.data(), -1);
    if (got < 0) {
      d.complete = false;
      break;
    }
    d.pixels.append(strip.data(), static_cast<size_t>(got));
  }
  d.directories = TIFFNumberOfDirectories(tiff);
  TIFFClose(tiff);
  return d;
}

namespace {

struct Pillow {
  std::string python;   // an interpreter that has it
  std::string problem;  // why there is none
};

Pillow FindPillow() {
  std::vector<std::string> candidates = {"/usr/bin/python3"};
  if (const std::string onPath = FindOnPath("python3"); !onPath.empty()) {
    candidates.push_back(onPath);
  }
  Pillow pillow{"", "no python3 at /usr/bin/python3 or on PATH"};
  for (const std::string& python : candidates) {
    if (access(python.c_str(), X_OK) != 0) continue;
    if (RunChild(python, {"-c", "import PIL.Image"}).status == 0) return {python, ""};
    pillow.problem =
        "Pillow is not installed for " + python + " (scripts/setup installs python3-pil)";
  }
  return pillow;
}

const Pillow& ThePillow() {
  static const Pillow pillow = FindPillow();
  return pillow;
}

}  // namespace

const std::string& PillowProblem() { return ThePillow().problem; }

PillowImage DecodeWithPillow(const std::filesystem::path& path) {
  PillowImage image;
  if (!PillowProblem().empty()) return image;
  const std::filesystem::path raw = path.string() + ".pillow";
  const ChildResult result =
      RunChild(ThePillow().python,
               {std::string(FOTRIX_TESTS_DIR) + "/pillow_decode.py", path.string(), raw});
  image.status = result.status;
  image.summary = result.out;
  image.err = result.err;
  image.pixels = ReadFileBytes(raw);
  std::filesystem::remove(raw);
  return image;
}

}  // namespace fotrix::testing
