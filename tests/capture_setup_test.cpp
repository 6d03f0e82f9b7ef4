#include "driver/capture_setup.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace fotrix {
namespace {

using testing::ConsoleCapture;
using testing::CrLfLines;
using testing::ReportText;

const std::string kCamera = "\xF0\x9F\x93\xB7";  // U+1F4F7

std::string Repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

int AllocatedBlocks(const CaptureBuffers& buffers) {
  int count = 0;
  for (const auto& slot : buffers.slots) count += slot ? 1 : 0;
  return count;
}

TEST(CaptureSetup, CutsThatLeaveNoImageAreReportedBeforeAnyMemoryIsTaken) {
  const std::string height = "No output height left, lower -t/-b values";
  const std::string parity = "Resulting height, -t and -b values must be even for -i";
  const std::string width = "No output width left, lower -l/-r values";
  const std::string negative = "Negative -t/-b/-l/-r values not allowed";
  const std::string missing = "Missing filename";
  struct Case {
    Arguments arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-t160", "-b160", "pic"}, height},
      {{"-t400", "pic"}, height},
      {{"-t400", "-l700", "pic"}, height},
      {{"-i", "-t9999", "-b9999", "pic"}, height},
      {{"-i", "-t1", "-b1", "pic"}, parity},
      {{"-i", "-t1", "-l700", "pic"}, parity},
      {{"-i", "-b3", "pic"}, parity},
      {{"-l320", "-r320", "pic"}, width},
      {{"-l$FFF", "pic"}, width},
      {{"-t-5", "pic"}, negative},
      {{"-b-1", "pic"}, negative},
      {{"-l-999", "pic"}, negative},
      {{"-r-1", "-l2", "pic"}, negative},
      {{"-i", "-t-2", "pic"}, negative},
      {{"-t400", "out/"}, missing},  // a name with no own name is refused first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    ConsoleCapture console;
    RunRecords run;
    EXPECT_EQ(PrepareCapture(c.arguments, run), SetupState::Rejected);
    EXPECT_EQ(console.Text(), ReportText(c.message));
    EXPECT_EQ(AllocatedBlocks(run.buffers), 0);
  }
}

TEST(CaptureSetup, AcceptedCuts) {
  struct Case {
    Arguments arguments;
    int16_t outWidth, outHeight, topSkip, leftSkip;
    int32_t totalBytes;
  };
  const std::vector<Case> cases = {
      {{"pic"}, 640, 320, 0, 0, 204800},
      {{"-i", "-c", "pic"}, 640, 640, 0, 0, 1228800},
      {{"-t319", "pic"}, 640, 1, 319, 0, 640},
      {{"-i", "-t2", "pic"}, 640, 638, 2, 0, 408320},
      {{"-t1", "-b2", "pic"}, 640, 317, 1, 0, 202880},  // odd skips need no -i
      {{"-c", "-i", "-t10", "-b10", "-l8", "-r8", "pic"}, 624, 620, 10, 8, 1160640},
      {{"-l639", "pic"}, 1, 320, 0, 639, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    ConsoleCapture console;
    RunRecords run;
    ASSERT_EQ(PrepareCapture(c.arguments, run), SetupState::Ok);
    EXPECT_EQ(console.Text(), "");
    const CaptureGeometry& g = run.geometry;
    EXPECT_EQ(g.lineStride, 640);
    EXPECT_EQ(g.frameHeight, run.settings.interlaced ? 640 : 320);
    EXPECT_EQ(g.outWidth, c.outWidth);
    EXPECT_EQ(g.outHeight, c.outHeight);
    EXPECT_EQ(g.topSkip, c.topSkip);
    EXPECT_EQ(g.leftSkip, c.leftSkip);
    EXPECT_EQ(g.totalBytes, c.totalBytes);
    EXPECT_EQ(g.linesPerBuffer, 51);
    EXPECT_EQ(g.bytesPerBuffer, 32640);
  }
}

TEST(CaptureSetup, BufferPlans) {
  struct Case {
    int16_t outHeight, bufferCount, linesInLastBuffer, bytesInLastBuffer;
    int blocks;
  };
  const std::vector<Case> cases = {
      {1, 1, 1, 640, 4},      {51, 1, 51, 32640, 4},  {52, 2, 1, 640, 4},
      {153, 3, 51, 32640, 4}, {205, 5, 1, 640, 5},    {300, 6, 45, 28800, 6},
      {320, 7, 14, 8960, 7},  {620, 13, 8, 5120, 13}, {640, 13, 28, 17920, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outHeight);
    CaptureSettings settings;
    settings.interlaced = true;
    settings.skipTop = static_cast<int16_t>(640 - c.outHeight);
    const CaptureGeometry g = PlanGeometry(settings);
    EXPECT_EQ(g.outHeight, c.outHeight);
    EXPECT_EQ(g.bufferCount, c.bufferCount);
    EXPECT_EQ(g.linesInLastBuffer, c.linesInLastBuffer);
    EXPECT_EQ(g.bytesInLastBuffer, c.bytesInLastBuffer);
    CaptureBuffers buffers;
    AllocateCaptureBuffers(g, buffers);
    EXPECT_EQ(AllocatedBlocks(buffers), c.blocks);
    for (int i = 1; i <= c.blocks; ++i) EXPECT_NE(Block(buffers, i), nullptr) << i;
  }
}

// The directory part stays as typed, whatever its case and length; the own
// name is upper-cased and cut to 8 characters, never inside a UTF-8 one.
TEST(CaptureSetup, OutputFileNames) {
  const std::string longDirectory = std::string(70, 'd') + "/" + std::string(120, 'D') + "\\";
  struct Case {
    std::string argument, expected;
  };
  const std::vector<Case> cases = {
      {"pic", "PIC.TIF"},
      {"pic.gif", "PIC.TIF"},
      {"c:\\images\\holiday.tiff", "c:\\images\\HOLIDAY.TIF"},
      {"a:pic", "a:PIC.TIF"},
      {"..\\pic", "..\\PIC.TIF"},
      {"dir.x\\pic", "dir.x\\PIC.TIF"},
      {"verylongname.x", "VERYLONG.TIF"},
      {"a.b.c", "A.TIF"},
      {"pic.", "PIC.TIF"},
      {"Dir.X/Pic", "Dir.X/PIC.TIF"},
      {"../Out/shot.png", "../Out/SHOT.TIF"},
      {"a/b\\c:d", "a/b\\c:D.TIF"},
      {"/srv/Shots/pic", "/srv/Shots/PIC.TIF"},
      {longDirectory + "pic", longDirectory + "PIC.TIF"},
      {"r\xC3\xA9pertoire/photo", "r\xC3\xA9pertoire/PHOTO.TIF"},
      {"aaaaaaa\xC3\xA9", "AAAAAAA\xC3\xA9.TIF"},  // 8 characters in 9 bytes
      {"abcdefgh\xC3\xA9.x", "ABCDEFGH.TIF"},      // the 9th character goes whole
      {"abcdefg\xE2\x82\xAC\xE2\x82\xAC", "ABCDEFG\xE2\x82\xAC.TIF"},  // 3-byte characters
      {Repeated(kCamera, 9), Repeated(kCamera, 8) + ".TIF"},           // 4-byte characters
      {"\xE9t\xE9.tif", "\xE9T\xE9.TIF"},                   // Latin-1 bytes: each one a character
      {Repeated("\xA9", 9), Repeated("\xA9", 8) + ".TIF"},  // stray continuation bytes
      {"abcdefg\xC3h", "ABCDEFG\xC3.TIF"},                  // a broken sequence is one character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(OutputFileName(c.argument), c.expected);
  }
}

TEST(CaptureSetup, PrepareCaptureFormsTheOutputName) {
  ConsoleCapture console;
  RunRecords run;
  ASSERT_EQ(PrepareCapture({"-c", "c:\\img\\shot.gif"}, run), SetupState::Ok);
  EXPECT_EQ(run.outputFileName, "c:\\img\\SHOT.TIF");
  EXPECT_EQ(AllocatedBlocks(run.buffers), 7);
}

}  // namespace
}  // namespace fotrix
