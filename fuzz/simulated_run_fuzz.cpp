// A whole run against the simulated card on random switches that leave a
// small picture (at most 64 lines, so that a run takes milliseconds): the
// run ends with status 0 and no protocol problem, the console shows its
// progress lines or nothing when quiet, and the working directory holds
// just the TIFF file, complete, with every pixel the card's scene gives.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "driver/main_sequence.h"
#include "fuzz_support.h"
#include "simcard/sim_card.h"

namespace {

namespace fs = std::filesystem;
using fotrix::fuzz::Require;

constexpr unsigned kMostLines = 64;
constexpr unsigned kFrameWidth = 640;
constexpr unsigned kSignalChoices = 10;  // -s takes one digit

struct Switches {
  bool quiet, interlaced, evenField, colour;
  unsigned signal, top, height, left, width;
};

Switches Decode(fotrix::fuzz::InputBytes& input) {
  Switches s{};
  const unsigned flags = fotrix::fuzz::TakeByte(input);
  s.quiet = (flags & 1U) != 0;
  s.interlaced = (flags & 2U) != 0;
  s.evenField = (flags & 4U) != 0;
  s.colour = (flags & 8U) != 0;
  const bool fullWidth = (flags & 16U) != 0;
  s.signal = fotrix::fuzz::TakeByte(input) % kSignalChoices;
  const unsigned frameHeight = s.interlaced ? 640 : 320;
  // Interlaced cuts must be even; the field lines come in pairs.
  const unsigned step = s.interlaced ? 2 : 1;
  s.height = step * (1 + fotrix::fuzz::TakeByte(input) % (kMostLines / step));
  s.top = step * (fotrix::fuzz::TakeWord(input) % ((frameHeight - s.height) / step + 1));
  s.width = fullWidth ? kFrameWidth : 1 + fotrix::fuzz::TakeWord(input) % kFrameWidth;
  s.left = fotrix::fuzz::TakeWord(input) % (kFrameWidth - s.width + 1);
  return s;
}

fotrix::Arguments Words(const Switches& s) {
  const unsigned frameHeight = s.interlaced ? 640 : 320;
  return {s.quiet ? "-q" : "-v",
          s.interlaced ? "-i" : "-n",
          s.evenField ? "-e" : "-o",
          s.colour ? "-c" : "-g",
          "-s" + std::to_string(s.signal),
          "-t" + std::to_string(s.top),
          "-b" + std::to_string(frameHeight - s.top - s.height),
          "-l" + std::to_string(s.left),
          "-r" + std::to_string(kFrameWidth - s.left - s.width),
          "pic"};
}

void CheckConsole(const Switches& s, const std::string& text) {
  if (s.quiet) {
    Require(text.empty(), "a quiet run wrote to the console");
    return;
  }
  size_t lineEnds = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
    ++lineEnds;
  }
  Require(lineEnds == (s.colour ? 7U : 2U), "not one line per capture and per file");
  const std::string last = "Writing TIFF file 'PIC.TIF', " + std::to_string(s.width) + "x" +
                           std::to_string(s.height) + " ...\r\n";
  Require(text.ends_with(last), "the run does not end with its TIFF file's line");
  Require(text.find("error") == std::string::npos, "an error on the console");
}

// Every pixel as the card's scene gives it: the frame line of output row y
// is topSkip + y of the woven frame, or of the chosen field.
void CheckPixels(const Switches& s, const fotrix::sim::Scene& scene, const std::string& file,
                 const fotrix::fuzz::TiffLayout& layout) {
  const unsigned samples = s.colour ? 3 : 1;
  size_t at = layout.headerLength;
  for (unsigned y = 0; y < s.height; ++y) {
    const unsigned frameLine = s.interlaced ? s.top + y : 2 * (s.top + y) + (s.evenField ? 1U : 0U);
    for (unsigned x = 0; x < s.width; ++x) {
      for (unsigned c = 0; c < samples; ++c) {
        const int signal = s.colour ? static_cast<int>(c) : static_cast<int>(s.signal);
        const uint8_t expected = fotrix::sim::SceneSample(
            scene, signal, static_cast<int>(s.left + x), static_cast<int>(frameLine));
        Require(static_cast<uint8_t>(file[at++]) == expected, "a pixel differs from the scene");
      }
    }
  }
}

std::string ReadWhole(const fs::path& path) {
  std::string bytes(fs::file_size(path), '\0');
  FILE* in = std::fopen(path.c_str(), "rb");
  Require(in != nullptr && std::fread(bytes.data(), 1, bytes.size(), in) == bytes.size(),
          "the TIFF file cannot be read back");
  std::fclose(in);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The run writes into the current directory, so each runs in a directory
  // of its own below the one libFuzzer started in (whose paths may be
  // relative to it), and goes back there afterwards.
  static const fs::path workDir = [] {
    std::string pattern = (fs::current_path() / "fotrix-fuzz-XXXXXX").string();
    Require(mkdtemp(pattern.data()) != nullptr, "no working directory");
    static const std::string removeAtExit = pattern;
    std::atexit([] { fs::remove_all(removeAtExit); });
    return fs::path(pattern);
  }();
  const fs::path startDir = fs::current_path();
  fs::current_path(workDir);
  fotrix::fuzz::CaptureConsole();
  fotrix::fuzz::InputBytes input{data, size};
  const Switches s = Decode(input);

  fotrix::sim::SimCard& card = fotrix::sim::ActiveCard();
  card = fotrix::sim::SimCard{};
  const int status = fotrix::RunFotrix(Words(s));
  fs::current_path(startDir);
  Require(status == 0, "the run did not complete");
  Require(card.problemCount == 0 && !card.masked, "the card saw accesses out of order");
  CheckConsole(s, fotrix::fuzz::ConsoleText());

  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(workDir)) ++files;
  Require(files == 1 && fs::is_regular_file(workDir / "PIC.TIF"),
          "the directory holds more than the TIFF file");
  const std::string file = ReadWhole(workDir / "PIC.TIF");
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  const fotrix::fuzz::TiffLayout layout =
      fotrix::fuzz::CheckTiffLayout(bytes, file.size(), file.size(), s.colour, s.width, s.height);
  CheckPixels(s, card.scene, file, layout);
  fs::remove(workDir / "PIC.TIF");
  return 0;
}
