#include "driver/progress.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace fotrix {
namespace {

using testing::ConsoleCapture;

TEST(Progress, MsgEndsTheLineOnEmptyTextAndIsSilentWhenQuiet) {
  CaptureSettings settings;
  {
    ConsoleCapture console;
    Msg(settings, "Digitising ");
    Msg(settings, "");
    EXPECT_EQ(console.Text(), "Digitising \r\n");
  }
  settings.quiet = true;
  ConsoleCapture console;
  Msg(settings, "x");
  Msg(settings, "");
  EXPECT_EQ(console.Text(), "");
}

TEST(Progress, DigitisingLines) {
  struct Case {
    bool interlaced, evenField;
    int16_t signal;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {false, false, 3, "Digitising 640x320, non-interlaced (odd), signal 3 (B/w) ..."},
      {false, true, 7, "Digitising 640x320, non-interlaced (even), signal 7 ( ..."},
      {true, true, 0, "Digitising 640x640, interlaced (odd + even), signal 0 (Red) ..."},
      {true, false, 1, "Digitising 640x640, interlaced (odd + even), signal 1 (Green) ..."},
      {false, false, 2, "Digitising 640x320, non-interlaced (odd), signal 2 (Blue) ..."},
      {false, false, -1, "Digitising 640x320, non-interlaced (odd), signal -1 ( ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    CaptureSettings settings;
    settings.interlaced = c.interlaced;
    settings.evenField = c.evenField;
    CaptureGeometry geometry;
    geometry.lineStride = 640;
    geometry.frameHeight = c.interlaced ? 640 : 320;
    geometry.outHeight = 17;  // never shown on the digitising line
    ConsoleCapture console;
    AnnounceDigitising(settings, geometry, c.signal);
    EXPECT_EQ(console.Text(), c.expected);
  }
}

TEST(Progress, WritingLineShowsTheOutputSize) {
  CaptureSettings settings;
  CaptureGeometry geometry;
  geometry.outWidth = 624;
  geometry.outHeight = 620;
  ConsoleCapture console;
  AnnounceWriting(settings, geometry, "temp file", "VORPEX.RED");
  EXPECT_EQ(console.Text(), "Writing temp file 'VORPEX.RED', 624x620 ...");
}

}  // namespace
}  // namespace fotrix
