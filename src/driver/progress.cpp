#include "progress.h"

#include <array>

#include "platform/code_locations.h"
#include "platform/console.h"

namespace fotrix {

namespace {

// Signal names of the digitising line, by signal number; other numbers get
// no name.
constexpr std::array<std::string_view, 4> kSignalNames = {"Red)", "Green)", "Blue)", "B/w)"};

}  // namespace

void Msg(const CaptureSettings& settings, std::string_view text) {
  if (settings.quiet) {
    CheckUserBreak();
    return;
  }
  if (text.empty()) {
    ConsoleWrite(kLineEnd, sites::kMsgLineEnd);
  } else {
    ConsoleWrite(text, sites::kMsgWrite);
  }
}

std::string IntText(int16_t n) { return std::to_string(n); }

void AnnounceDigitising(const CaptureSettings& settings, const CaptureGeometry& geometry,
                        int16_t signalNumber) {
  Msg(settings, "Digitising ");
  Msg(settings, IntText(geometry.lineStride) + "x" + IntText(geometry.frameHeight) + ", ");
  if (settings.interlaced) {
    Msg(settings, "interlaced (odd + even)");
  } else {
    Msg(settings, "non-interlaced (");
    Msg(settings, settings.evenField ? "even)" : "odd)");
  }
  Msg(settings, ", signal " + IntText(signalNumber) + " (");
  if (signalNumber >= 0 && signalNumber < static_cast<int16_t>(kSignalNames.size())) {
    Msg(settings, kSignalNames[static_cast<size_t>(signalNumber)]);
  }
  Msg(settings, " ...");
}

void AnnounceWriting(const CaptureSettings& settings, const CaptureGeometry& geometry,
                     std::string_view kind, std::string_view fileName) {
  Msg(settings, "Writing " + std::string(kind) + " '" + std::string(fileName) + "', ");
  Msg(settings, IntText(geometry.outWidth) + "x" + IntText(geometry.outHeight) + " ...");
}

}  // namespace fotrix
