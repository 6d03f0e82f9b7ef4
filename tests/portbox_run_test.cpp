// The built fotrix, as it is installed, run through fotrix-portbox against
// the simulated card: each run beside the same run of fotrix-sim, console,
// status, files, statistics and trace alike; and the port instructions
// that fotrix-portbox must refuse, from a probe.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_fixture.h"
#include "test_support.h"

#if defined(FOTRIX_PORTBOX_PATH)

namespace fotrix {
namespace {

using testing::ChildOptions;
using testing::ChildResult;
using testing::ReadFileBytes;
using testing::RunChild;

// fotrix-portbox grants the ports as the kernel would: only to a process
// that holds CAP_SYS_RAWIO.
bool HoldsRawIo() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> sets{};
  if (syscall(SYS_capget, &header, sets.data()) != 0) return false;
  return (sets[0].effective & (1U << CAP_SYS_RAWIO)) != 0;
}

// The files below `dir` but the trace, each with its bytes.
std::map<std::string, std::string> RunFilesIn(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files = testing::FilesIn(dir);
  files.erase("run.trace");
  return files;
}

// Standard error without the lines that only the real card's program
// writes, about what its host refused it (scheduling, locked memory); each
// of those at most once.
std::string WithoutHostLines(const std::string& err) {
  std::istringstream lines(err);
  std::string line;
  std::string kept;
  std::vector<std::string> seen;
  while (std::getline(lines, line)) {
    if (line.rfind("fotrix: the capture runs without ", 0) == 0) {
      const std::string what = line.substr(0, line.find(" ("));
      EXPECT_EQ(std::count(seen.begin(), seen.end(), what), 0) << "twice: " << line;
      seen.push_back(what);
      continue;
    }
    kept += line + "\n";
  }
  return kept;
}

// A trace without its interrupt-mask column, which fotrix-portbox cannot
// see and shows as "?" throughout.
std::string WithoutMaskColumn(const std::string& trace, char expectedMask) {
  std::istringstream lines(trace);
  std::string line;
  std::string kept;
  size_t wrongMasks = 0;
  while (std::getline(lines, line)) {
    const size_t last = line.rfind(' ');
    if (expectedMask != 0 && line.substr(last + 1) != std::string(1, expectedMask)) ++wrongMasks;
    kept += line.substr(0, last) + "\n";
  }
  EXPECT_EQ(wrongMasks, 0U);
  return kept;
}

struct PortboxRun {
  const char* name;
  std::vector<std::string> simOptions;
  std::vector<std::string> arguments;
  int status;  // of both
};

void PrintTo(const PortboxRun& run, std::ostream* out) { *out << run.name; }

class PortboxRunTest : public testing::TempDirTest,
                       public ::testing::WithParamInterface<PortboxRun> {};

TEST_P(PortboxRunTest, GivesWhatFotrixSimGives) {
  if (!HoldsRawIo()) GTEST_SKIP() << "fotrix-portbox grants ports only with CAP_SYS_RAWIO";
  const PortboxRun& run = GetParam();
  std::vector<std::string> sim = {"--stats", "--trace", "run.trace"};
  sim.insert(sim.end(), run.simOptions.begin(), run.simOptions.end());
  std::vector<std::string> box = sim;
  box.push_back(FOTRIX_HW_PATH);
  sim.insert(sim.end(), run.arguments.begin(), run.arguments.end());
  box.insert(box.end(), run.arguments.begin(), run.arguments.end());
  ChildOptions simDir;
  simDir.workDir = dir_ / "sim";
  ChildOptions boxDir;
  boxDir.workDir = dir_ / "box";
  std::filesystem::create_directory(simDir.workDir);
  std::filesystem::create_directory(boxDir.workDir);
  // A scene of 7 x 5 pixels, each channel of each a different byte.
  std::string scene = "P6\n7 5\n255\n";
  for (int i = 0; i < 7 * 5 * 3; ++i) scene += static_cast<char>(i * 37 + 11);
  std::ofstream(dir_ / "scene.ppm", std::ios::binary) << scene;

  const ChildResult expected = RunChild(FOTRIX_SIM_PATH, sim, simDir);
  const ChildResult result = RunChild(FOTRIX_PORTBOX_PATH, box, boxDir);
  EXPECT_EQ(expected.status, run.status) << expected.err;
  EXPECT_EQ(result.status, expected.status) << result.err;
  EXPECT_EQ(result.out, expected.out);
  EXPECT_EQ(WithoutHostLines(result.err), expected.err);
  EXPECT_NE(expected.err.find("sim-stats: "), std::string::npos);
  const auto files = RunFilesIn(boxDir.workDir);
  EXPECT_TRUE(testing::SameFiles(files, RunFilesIn(simDir.workDir)));
  // A run that stops writes nothing at all.
  EXPECT_EQ(files.empty(), run.status != 0);
  const std::string trace = ReadFileBytes(boxDir.workDir / "run.trace");
  EXPECT_FALSE(trace.empty());
  // Compared whole, not line by line: the first difference would be buried.
  EXPECT_TRUE(WithoutMaskColumn(trace, '?') ==
              WithoutMaskColumn(ReadFileBytes(simDir.workDir / "run.trace"), 0))
      << "the traces differ";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PortboxRunTest,
    ::testing::Values(PortboxRun{"Greyscale", {}, {"pic"}, 0},
                      PortboxRun{"Cut", {}, {"-s1", "-t10", "-b12", "-l8", "-r16", "cut.x"}, 0},
                      PortboxRun{"ColourInterlaced", {}, {"-c", "-i", "-t2", "-b4", "colour"}, 0},
                      PortboxRun{"EvenField", {}, {"-e", "-q", "even"}, 0},
                      PortboxRun{"Scene", {"--scene", "../scene.ppm"}, {"-c", "-q", "scene"}, 0},
                      PortboxRun{"NoCard", {"--fault", "no-card"}, {"pic"}, 69},
                      // Status 69 after one second of the card's time, whatever the wall
                      // clock says: the same virtual-us in the statistics.
                      PortboxRun{"NoSignal", {"--fault", "no-signal"}, {"pic"}, 69}),
    [](const ::testing::TestParamInfo<PortboxRun>& row) { return std::string(row.param.name); });

// Without CAP_SYS_RAWIO the ports are refused as the kernel refuses them,
// and fotrix stops before the card.
TEST(PortboxGrantTest, RefusesThePortsWithoutCapSysRawio) {
  const std::string problem = testing::UnprivilegedChildProblem();
  if (!problem.empty()) GTEST_SKIP() << problem;
  ChildOptions options;
  options.unprivileged = geteuid() == 0;
  options.workDir = "/";
  if (!options.unprivileged && HoldsRawIo()) GTEST_SKIP() << "cannot give up CAP_SYS_RAWIO";
  const ChildResult result = RunChild(FOTRIX_PORTBOX_PATH, {FOTRIX_HW_PATH, "pic"}, options);
  EXPECT_EQ(result.status, 240);
  EXPECT_EQ(result.err,
            "fotrix: access to I/O ports 0x300 and 0x301 refused (Operation not permitted): the "
            "real card needs root or CAP_SYS_RAWIO\n");
}

// A bad simulator option, or no PROGRAM, is status 2 with the usage, and
// nothing is run; a PROGRAM that cannot be started is 127.
TEST(PortboxOptionsTest, RefusesWhatItCannotRun) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string firstLine;
  };
  const std::vector<Case> cases = {
      {{"--fault", "no-disk", FOTRIX_HW_PATH, "pic"},
       2,
       "fotrix-portbox: unknown fault 'no-disk' (no-card or no-signal)"},
      {{"--scene", "/nonexistent.ppm", FOTRIX_HW_PATH, "pic"},
       2,
       "fotrix-portbox: scene file '/nonexistent.ppm': cannot open it (No such file or "
       "directory)"},
      {{"--stats"}, 2, "fotrix-portbox: no PROGRAM to run"},
      {{"/nonexistent"},
       127,
       "fotrix-portbox: cannot run '/nonexistent' (No such file or directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstLine);
    const ChildResult result = RunChild(FOTRIX_PORTBOX_PATH, c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.firstLine);
    EXPECT_EQ(result.err.find("usage: fotrix-portbox ") != std::string::npos, c.status == 2);
  }
}

// What fotrix-portbox must not serve: any port instruction but a byte in or
// out at 0x300 or 0x301 with the permission for it. Each is a protocol
// problem at its code address, and ends the run with status 70.
TEST(PortboxProbeTest, RefusesEveryOtherPortInstructionAtItsCodeAddress) {
  if (!HoldsRawIo()) GTEST_SKIP() << "fotrix-portbox grants ports only with CAP_SYS_RAWIO";
  struct Case {
    const char* kind;
    int status;
    const char* problem;  // after "... at code address ADDRESS (probe+OFFSET): "
  };
  const std::vector<Case> cases = {
      {"byte", 0, nullptr},
      {"unpermitted", 70, "in al,dx at code address %: port 0x301 without permission"},
      {"prefixed", 70,
       "rep in al,dx at code address %: not a byte in or out of the card's port 0x301"},
      {"word", 70, "in ax,dx at code address %: not a byte in or out of the card's port 0x300"},
      {"immediate", 70, "in al,imm8 at code address %: port 0x80 without permission"},
      {"string", 70, "outsb at code address %: not a byte in or out of the card's port 0x300"},
      {"other-port", 70, "in al,dx at code address %: port 0x302, which is not the card's"},
      {"segv", 128 + SIGSEGV, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const ChildResult result = RunChild(FOTRIX_PORTBOX_PATH, {FOTRIX_PORTBOX_PROBE_PATH, c.kind});
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.problem == nullptr) {
      EXPECT_EQ(result.err, "");
      continue;
    }
    // Where the probe says its instruction is.
    std::istringstream where(result.out);
    std::string address;
    std::string offset;
    where >> address >> offset;
    std::string problem = c.problem;
    problem.replace(problem.find('%'), 1, address + " (fotrix-portbox-probe+" + offset + ")");
    EXPECT_EQ(result.err, "fotrix-sim: protocol error at 0 us: " + problem + "\n");
  }
}

}  // namespace
}  // namespace fotrix

#endif
