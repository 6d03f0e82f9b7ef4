// Progress output: the quiet-aware console output and the two kinds of
// progress line that frame every capture and every file write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fotrix/records.h"

namespace fotrix {

// Nothing when quiet but acting on a pending user break. Otherwise an empty
// text ends the current line and any other text is written as it stands,
// with no line end.
void Msg(const CaptureSettings& settings, std::string_view text);

// Decimal text with no leading zeros or blanks: 640 "640", -5 "-5".
std::string IntText(int16_t n);

// "Digitising 640x320, non-interlaced (odd), signal 3 (B/w) ..."
void AnnounceDigitising(const CaptureSettings& settings, const CaptureGeometry& geometry,
                        int16_t signalNumber);

// "Writing TIFF file 'PIC.TIF', 640x320 ..."
void AnnounceWriting(const CaptureSettings& settings, const CaptureGeometry& geometry,
                     std::string_view kind, std::string_view fileName);

}  // namespace fotrix
