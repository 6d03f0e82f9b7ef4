#include "driver/command_line.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/program_stop.h"
#include "test_support.h"

namespace fotrix {
namespace {

using testing::ConsoleCapture;
using testing::CrLfLines;
using testing::ReportText;
using testing::UsageLines;

struct ParseResult {
  bool ok;
  SetupState setup;
  CaptureSettings settings;
  std::string fileName;
  std::string console;
};

ParseResult Parse(const Arguments& arguments) {
  ConsoleCapture console;
  ParseResult result{};
  result.setup = SetupState::Ok;
  result.ok = ParseCommandLine(arguments, result.settings, result.fileName, result.setup);
  EXPECT_EQ(result.ok, result.setup == SetupState::Ok);
  result.console = console.Text();
  return result;
}

TEST(CommandLine, UsageTextIsTwentyLinesWithCrLf) {
  ConsoleCapture console;
  SetupState setup = SetupState::Ok;
  ShowUsage(setup);
  EXPECT_EQ(setup, SetupState::UsageShown);
  EXPECT_EQ(console.Text(), CrLfLines(UsageLines()));
  EXPECT_EQ(UsageLines().size(), 20U);
}

TEST(CommandLine, NoArgumentsShowsTheUsageTextAlone) {
  const ParseResult result = Parse({});
  EXPECT_EQ(result.setup, SetupState::UsageShown);
  EXPECT_EQ(result.console, CrLfLines(UsageLines()));
}

// Each rejected command line writes one report (or the usage text alone) and
// nothing after it: the first error wins. A report leaves the setup
// Rejected, the usage text alone UsageShown.
TEST(CommandLine, RejectedCommandLines) {
  struct Case {
    Arguments arguments;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"-Q"}, ReportText("Unknown switch 'Q'")},
      {{"-I", "pic"}, ReportText("Unknown switch 'I'")},
      {{"-x", "-Q", "pic"}, ReportText("Unknown switch 'x'")},
      {{"-q", "-x", "pic"}, ReportText("Unknown switch 'x'")},  // reports ignore quiet
      {{"pic", "-q"}, ReportText("Trailing junk")},
      {{"-q"}, ReportText("Missing filename")},
      {{"pic", "pic2"}, ReportText("Trailing junk")},
      {{"-t", "20", "pic"}, ReportText("Trailing junk")},
      {{"junk", "-x", "pic"}, ReportText("Trailing junk")},
      {{"-?", "pic"}, CrLfLines(UsageLines())},
      {{"/?"}, CrLfLines(UsageLines())},
      {{"-q", "-?", "-x"}, CrLfLines(UsageLines())},
      {{"-x", "-?"}, ReportText("Unknown switch 'x'")},  // "?" is never reached
      {{"-", "pic"}, ReportText("Switch letter missing after '-'")},
      {{"/"}, ReportText("Switch letter missing after '/'")},
      {{"-\xE9", "pic"}, ReportText("Unknown switch '\xE9'")},
      {{"/?", "/srv/shots/pic"}, CrLfLines(UsageLines())},
      {{"/srv/shots/pic", "pic"}, ReportText("Trailing junk")},
      {{"pic", "/srv/shots/pic"}, ReportText("Trailing junk")},
      {{"/srv/shots/pic", "/q"}, ReportText("Trailing junk")},
      // Names with no own name before the extension.
      {{"out/"}, ReportText("Missing filename")},
      {{"-q", "."}, ReportText("Missing filename")},
      {{".."}, ReportText("Missing filename")},
      {{".hidden"}, ReportText("Missing filename")},
      {{"sub/.x"}, ReportText("Missing filename")},
      {{"c:\\"}, ReportText("Missing filename")},
      {{"a:"}, ReportText("Missing filename")},
      {{"/srv/shots/"}, ReportText("Missing filename")},
      {{"//"}, ReportText("Missing filename")},
      {{".hidden", "-x"}, ReportText("Trailing junk")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ParseResult result = Parse(c.arguments);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.console, c.expected);
    EXPECT_EQ(result.setup, c.expected == CrLfLines(UsageLines()) ? SetupState::UsageShown
                                                                  : SetupState::Rejected);
  }
}

// The file name is the last word, kept as typed; a word that begins with
// "/" and holds a further "/" is one, beside "/" switches.
TEST(CommandLine, AcceptedSwitchesSetTheirFieldsAndTheLaterOneWins) {
  struct Case {
    Arguments arguments;
    CaptureSettings expected;
    std::string fileName = "pic";
  };
  auto with = [](auto change) {
    CaptureSettings settings;
    change(settings);
    return settings;
  };
  const std::vector<Case> cases = {
      {{"pic"}, CaptureSettings{}},
      {{"-q", "pic"}, with([](CaptureSettings& s) { s.quiet = true; })},
      {{"-q", "-v", "pic"}, CaptureSettings{}},
      {{"-quiet", "pic"}, with([](CaptureSettings& s) { s.quiet = true; })},
      {{"-qi", "pic"}, with([](CaptureSettings& s) { s.quiet = true; })},
      {{"-i", "-n", "-e", "pic"}, with([](CaptureSettings& s) { s.evenField = true; })},
      {{"-n", "-i", "pic"}, with([](CaptureSettings& s) { s.interlaced = true; })},
      {{"-e", "-o", "pic"}, CaptureSettings{}},
      {{"/c", "pic"}, with([](CaptureSettings& s) { s.colour = true; })},
      {{"-c", "-g", "pic"}, CaptureSettings{}},
      {{"-t20", "-b4", "-l8", "-r9", "pic"}, with([](CaptureSettings& s) {
         s.skipTop = 20;
         s.skipBottom = 4;
         s.skipLeft = 8;
         s.skipRight = 9;
       })},
      {{"-t20", "-tx", "pic"}, CaptureSettings{}},
      {{"-s7", "pic"}, with([](CaptureSettings& s) { s.signal = 7; })},
      {{"-s", "pic"}, with([](CaptureSettings& s) { s.signal = 0; })},
      {{"-s12", "pic"}, with([](CaptureSettings& s) { s.signal = 1; })},
      {{"-s-1", "pic"}, with([](CaptureSettings& s) { s.signal = 0; })},
      {{"Pic.Gif"}, CaptureSettings{}, "Pic.Gif"},
      {{"c:\\img\\shot.gif"}, CaptureSettings{}, "c:\\img\\shot.gif"},
      {{"\xE9t\xE9.tif"}, CaptureSettings{}, "\xE9t\xE9.tif"},
      {{"/srv/shots/pic"}, CaptureSettings{}, "/srv/shots/pic"},
      {{"/t$1F", "/c", "/srv/Shots/Pic.x"},
       with([](CaptureSettings& s) {
         s.skipTop = 31;
         s.colour = true;
       }),
       "/srv/Shots/Pic.x"},
      {{"/q", "/c/pic"}, with([](CaptureSettings& s) { s.quiet = true; }), "/c/pic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ParseResult result = Parse(c.arguments);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.console, "");
    EXPECT_EQ(result.fileName, c.fileName);
    const CaptureSettings& s = result.settings;
    const CaptureSettings& e = c.expected;
    EXPECT_EQ(s.quiet, e.quiet);
    EXPECT_EQ(s.interlaced, e.interlaced);
    EXPECT_EQ(s.evenField, e.evenField);
    EXPECT_EQ(s.colour, e.colour);
    EXPECT_EQ(s.skipTop, e.skipTop);
    EXPECT_EQ(s.skipBottom, e.skipBottom);
    EXPECT_EQ(s.skipLeft, e.skipLeft);
    EXPECT_EQ(s.skipRight, e.skipRight);
    EXPECT_EQ(s.signal, e.signal);
  }
}

TEST(CommandLine, SwitchValues) {
  struct Case {
    std::string argument;
    size_t maxLength;
    int16_t expected;
  };
  const std::vector<Case> cases = {
      {"-t", 4, 0},        {"-tx", 4, 0},       {"-t12345", 4, 1234}, {"-t-5", 4, -5},
      {"-t+5", 4, 5},      {"-t$1F", 4, 31},    {"-t$1f", 4, 31},     {"-t12x", 4, 0},
      {"-t9999", 4, 9999}, {"-t$FFF", 4, 4095}, {"-t-999", 4, -999},  {"-t$FFFF", 4, 4095},
      {"-t-$F", 4, -15},   {"-t+", 4, 0},       {"-t$", 4, 0},        {"-t-$", 4, 0},
      {"-t 5", 4, 0},      {"-t0012", 4, 12},   {"-t$G", 4, 0},       {"-s7", 1, 7},
      {"-s12", 1, 1},      {"-s-1", 1, 0},      {"-s", 1, 0},         {"-s$", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    int16_t target = 77;
    ReadSwitchValue(c.argument, target, c.maxLength);
    EXPECT_EQ(target, c.expected);
  }
}

TEST(CommandLine, FailedConsoleIsARuntimeError) {
  // The usage text to a descriptor that takes no writes.
  SetConsoleDescriptor(-1);
  SetupState setup = SetupState::Ok;
  try {
    ShowUsage(setup);
    ADD_FAILURE() << "no runtime error";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.status, kErrorAccessDenied);  // EBADF
  }
  SetConsoleDescriptor(1);
}

}  // namespace
}  // namespace fotrix
