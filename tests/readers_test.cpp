// Files the program writes, read back by two independent TIFF readers.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "image_fixture.h"
#include "test_support.h"
#include "tiff_readers.h"

namespace fotrix {
namespace {

using namespace fotrix::testing;

std::vector<std::string> libtiffMessages;

void RecordMessage(const char* module, const char* format, va_list arguments) {
  char text[512];
  if (std::vsnprintf(text, sizeof text, format, arguments) < 0) text[0] = '\0';
  libtiffMessages.push_back(std::string(module != nullptr ? module : "") + ": " + text);
}

class ReadersTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    libtiffMessages.clear();
    previousWarning_ = TIFFSetWarningHandler(RecordMessage);
    previousError_ = TIFFSetErrorHandler(RecordMessage);
  }
  void TearDown() override {
    TIFFSetWarningHandler(previousWarning_);
    TIFFSetErrorHandler(previousError_);
    TempDirTest::TearDown();
  }

 private:
  TIFFErrorHandler previousWarning_ = nullptr;
  TIFFErrorHandler previousError_ = nullptr;
};

TEST_F(ReadersTest, LibtiffAndPillowGiveBackThePixels) {
  struct Case {
    const char* name;
    bool colour;
    Cuts cuts;
  };
  const Case cases[] = {
      {"grey 640x320", false, {}},
      {"grey 622x312, cut on every side", false, {false, 3, 5, 7, 11}},
      {"grey 1x640", false, {true, 0, 0, 300, 339}},
      {"grey 640x640", false, {true, 0, 0, 0, 0}},
      {"colour 254x43, planes of one whole chunk", true, {false, 200, 77, 300, 86}},
      {"colour 610x610, cut on every side", true, {true, 10, 20, 13, 17}},
      {"colour 5x3, one strip", true, {false, 100, 217, 200, 435}},
      {"colour 640x640", true, {true, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRecords run = MakeRun(c.cuts, c.colour);
    if (c.colour) {
      WriteColour(run, "PIC.TIF");
    } else {
      WriteGreyscale(run, "PIC.TIF");
    }
    const CaptureGeometry& g = run.geometry;
    const std::string expected = c.colour ? ExpectedRgb(g) : ExpectedPlane(g, 3);

    const LibtiffImage d = DecodeWithLibtiff("PIC.TIF");
    EXPECT_EQ(libtiffMessages, std::vector<std::string>{});
    EXPECT_TRUE(d.complete);
    EXPECT_EQ(d.width, static_cast<uint32_t>(g.outWidth));
    EXPECT_EQ(d.height, static_cast<uint32_t>(g.outHeight));
    EXPECT_EQ(d.bitsPerSample, 8);
    EXPECT_EQ(d.samplesPerPixel, c.colour ? 3 : 1);
    EXPECT_EQ(d.photometric, c.colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(d.compression, COMPRESSION_NONE);
    EXPECT_EQ(d.planarConfiguration, PLANARCONFIG_CONTIG);
    EXPECT_EQ(d.directories, 1U);
    EXPECT_TRUE(SameBytes(d.pixels, expected)) << "libtiff";

    if (!PillowProblem().empty()) continue;
    const PillowImage pillow = DecodeWithPillow("PIC.TIF");
    EXPECT_EQ(pillow.status, 0) << pillow.err;
    EXPECT_EQ(pillow.err, "");
    EXPECT_EQ(pillow.summary, std::string("TIFF ") + (c.colour ? "RGB " : "L ") +
                                  std::to_string(g.outWidth) + "x" + std::to_string(g.outHeight) +
                                  " 100x100 Malkoria Fotrix\n");
    EXPECT_TRUE(SameBytes(pillow.pixels, expected)) << "Pillow";
  }
  if (!PillowProblem().empty()) GTEST_SKIP() << "libtiff only: " << PillowProblem();
}

}  // namespace
}  // namespace fotrix
