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

// A rejected command line ends with status 1, the usage text alone with 0;
// neither writes a file or needs the card or any privilege: the real-card
// build answers them too.
TEST_F(ProgramTest, RejectedCommandLinesEndWithStatusOneAndNoFile) {
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;
    int status;
  };
  const std::vector<Case> cases = {
      {{}, CrLfLines(UsageLines()), 0},
      {{"-?", "pic"}, CrLfLines(UsageLines()), 0},
      {{"/?"}, CrLfLines(UsageLines()), 0},
      {{"-q", "-?", "-x"}, CrLfLines(UsageLines()), 0},
      {{"-x", "-?"}, ReportText("Unknown switch 'x'"), 1},
      {{"-Q"}, ReportText("Unknown switch 'Q'"), 1},
      {{"-I", "pic"}, ReportText("Unknown switch 'I'"), 1},
      {{"-q"}, ReportText("Missing filename"), 1},
      {{"out/"}, ReportText("Missing filename"), 1},
      {{"-c", "/srv/shots/.hidden"}, ReportText("Missing filename"), 1},
      {{"pic -q"}, ReportText("Trailing junk"), 1},
      {{"-t 20 pic"}, ReportText("Trailing junk"), 1},
      {{"-q", "-x", "pic"}, ReportText("Unknown switch 'x'"), 1},
      {{"-t400", "pic"}, ReportText("No output height left, lower -t/-b values"), 1},
      {{"-t160", "-b160", "pic"}, ReportText("No output height left, lower -t/-b values"), 1},
      {{"-t400", "-l700", "pic"}, ReportText("No output height left, lower -t/-b values"), 1},
      {{"-i", "-t1", "-b1", "pic"},
       ReportText("Resulting height, -t and -b values must be even for -i"),
       1},
      {{"-i", "-t1", "-l700", "pic"},
       ReportText("Resulting height, -t and -b values must be even for -i"),
       1},
      {{"-l320", "-r320", "pic"}, ReportText("No output width left, lower -l/-r values"), 1},
      {{"-t-5", "pic"}, ReportText("Negative -t/-b/-l/-r values not allowed"), 1},
      {{"-", "pic"}, ReportText("Switch letter missing after '-'"), 1},
  };
  for (const char* program : {FOTRIX_SIM_PATH, FOTRIX_HW_PATH}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program) + " " + ::testing::PrintToString(c.arguments));
      const ChildResult result = RunChild(program, c.arguments);
      EXPECT_EQ(result.status, c.status);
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
