// The built programs, run as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace fotrix {
namespace {

using testing::ChildOptions;
using testing::ChildResult;
using testing::CrLfLines;
using testing::ReportText;
using testing::RunChild;
using testing::TempDirTest;
using testing::UsageLines;

class ProgramTest : public TempDirTest {};

bool DirectoryIsEmpty(const std::filesystem::path& dir) { return std::filesystem::is_empty(dir); }

// Rejected command lines end with status 0, write no file, and need neither
// the card nor any privilege: the real-card build answers them too.
TEST_F(ProgramTest, RejectedCommandLinesEndWithStatusZeroAndNoFile) {
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, CrLfLines(UsageLines())},
      {{"-?", "pic"}, CrLfLines(UsageLines())},
      {{"-Q"}, ReportText("Unknown switch 'Q'")},
      {{"pic -q"}, ReportText("Trailing junk")},
      {{"-t 20 pic"}, ReportText("Trailing junk")},
      {{"-q", "-x", "pic"}, ReportText("Unknown switch 'x'")},
      {{"-t400", "-l700", "pic"}, ReportText("No output height left, lower -t/-b values")},
      {{"-i", "-t1", "-b1", "pic"},
       ReportText("Resulting height, -t and -b values must be even for -i")},
      {{"-l320", "-r320", "pic"}, ReportText("No output width left, lower -l/-r values")},
      {{"-t-5", "pic"}, ReportText("Negative -t/-b/-l/-r values not allowed")},
      {{"-", "pic"}, ReportText("Switch letter missing after '-'")},
  };
  for (const char* program : {FOTRIX_SIM_PATH, FOTRIX_HW_PATH}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program) + " " + ::testing::PrintToString(c.arguments));
      const ChildResult result = RunChild(program, c.arguments);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.out, c.expected);
      EXPECT_TRUE(DirectoryIsEmpty(dir_));
    }
  }
}

bool UsageRunsWithin(long limit) {
  ChildOptions options;
  options.memoryLimitBytes = limit;
  const ChildResult result = RunChild(FOTRIX_SIM_PATH, {}, options);
  return result.status == 0 && result.out == CrLfLines(UsageLines());
}

// With just enough memory for the program itself, the capture blocks (13
// of 32768 bytes for an interlaced picture) cannot be had.
TEST_F(ProgramTest, CaptureBuffersThatCannotBeAllocatedAreRuntimeError203) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit does not work with AddressSanitizer";
#endif
  long low = 1L << 20;
  long high = 1L << 30;
  if (UsageRunsWithin(low) || !UsageRunsWithin(high)) GTEST_SKIP() << "no usable limit found";
  while (high - low > 4096) {
    const long middle = (low + high) / 2;
    (UsageRunsWithin(middle) ? high : low) = middle;
  }
  ChildOptions options;
  options.memoryLimitBytes = high + 64 * 1024;
  const ChildResult result = RunChild(FOTRIX_SIM_PATH, {"-i", "pic"}, options);
  EXPECT_EQ(result.status, 203);
  EXPECT_EQ(result.out, "Runtime error 203 at 0003:0001.\r\n");
  EXPECT_EQ(result.err, "fotrix: no memory for the capture buffers: Cannot allocate memory\n");
  EXPECT_TRUE(DirectoryIsEmpty(dir_));
}

}  // namespace
}  // namespace fotrix
