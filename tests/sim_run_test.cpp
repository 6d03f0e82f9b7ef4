// fotrix-sim run as a user runs it: its own options, the console
// transcripts, the TIFF files it writes from a scene file (decoded by
// libtiff and by Pillow), the trace, the faults and the statistics.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "run_fixture.h"
#include "test_support.h"
#include "tiff_readers.h"

namespace fotrix {
namespace {

using testing::ChildResult;
using testing::CrLfLines;
using testing::ReadFileBytes;
using testing::RunChild;
using testing::TempDirTest;

constexpr const char* kNoFieldSyncLine =
    "No field sync from the digitiser at port 0x301 (no answer for 1 second)\n";
constexpr const char* kSimUsageLine =
    "usage: fotrix-sim [--scene FILE] [--trace FILE] [--realtime] "
    "[--fault no-card|no-signal[@pass=N|@us=T]] [--stats] [--] ARGS...\n";

ChildResult RunSim(const std::vector<std::string>& arguments) {
  return RunChild(FOTRIX_SIM_PATH, arguments);
}

// The names of the regular files below `dir`, in order.
std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : testing::FilesIn(dir)) names.push_back(name);
  return names;
}

// A scene file of pseudo-random samples: every column, line, field and
// channel differs.
struct SceneImage {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::string samples;

  uint8_t At(int x, int y, int channel) const {
    return static_cast<uint8_t>(samples[static_cast<size_t>((y * width + x) * channels + channel)]);
  }

  // What the card gives for `signal` at column x, frame line y.
  uint8_t Sample(int signal, int x, int y) const {
    const int sx = x * width / 640;
    const int sy = y * height / 640;
    if (signal > 3) return 0;
    if (channels == 1) return At(sx, sy, 0);
    if (signal < 3) return At(sx, sy, signal);
    return static_cast<uint8_t>(
        (299 * At(sx, sy, 0) + 587 * At(sx, sy, 1) + 114 * At(sx, sy, 2) + 500) / 1000);
  }
};

SceneImage WriteScene(const std::string& path, int width, int height, int channels) {
  SceneImage scene{width, height, channels, {}};
  uint32_t state = 2463534242U;
  for (int i = 0; i < width * height * channels; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    scene.samples += static_cast<char>(state & 0xFF);
  }
  std::ofstream(path, std::ios::binary) << (channels == 1 ? "P5" : "P6") << "\n"
                                        << width << " " << height << "\n255\n"
                                        << scene.samples;
  return scene;
}

struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::string samples;  // row by row, channels interleaved
};

Image LibtiffImageOf(const std::string& path) {
  const testing::LibtiffImage d = testing::DecodeWithLibtiff(path);
  if (!d.complete || d.bitsPerSample != 8) return {};
  return {static_cast<int>(d.width), static_cast<int>(d.height), d.samplesPerPixel, d.pixels};
}

Image PillowImageOf(const std::string& path) {
  const testing::PillowImage decoded = testing::DecodeWithPillow(path);
  Image image;
  char mode[8] = {};
  if (decoded.status != 0 || std::sscanf(decoded.summary.c_str(), "TIFF %7s %dx%d", mode,
                                         &image.width, &image.height) != 3) {
    return {};
  }
  image.channels = std::string(mode) == "RGB" ? 3 : (std::string(mode) == "L" ? 1 : 0);
  image.samples = decoded.pixels;
  return image;
}

void ExpectSameImage(const Image& got, const Image& expected, const std::string& what) {
  EXPECT_EQ(got.width, expected.width) << what;
  EXPECT_EQ(got.height, expected.height) << what;
  EXPECT_EQ(got.channels, expected.channels) << what;
  ASSERT_EQ(got.samples.size(), expected.samples.size()) << what;
  const auto [g, e] =
      std::mismatch(got.samples.begin(), got.samples.end(), expected.samples.begin());
  if (g != got.samples.end()) {
    const long offset = g - got.samples.begin();
    ADD_FAILURE() << what << ": first difference at sample " << offset << " (pixel "
                  << offset / expected.channels % expected.width << ", line "
                  << offset / expected.channels / expected.width
                  << "): " << int{static_cast<uint8_t>(*g)} << " instead of "
                  << int{static_cast<uint8_t>(*e)};
  }
}

struct RunCase {
  const char* name;
  std::vector<std::string> switches;
  bool interlaced;
  bool evenField;
  bool colour;
  int signal;
  int skipTop, skipBottom, skipLeft, skipRight;
  int sceneWidth, sceneHeight, sceneChannels;
};

Image ExpectedImage(const RunCase& c, const SceneImage& scene) {
  Image image;
  image.width = 640 - c.skipLeft - c.skipRight;
  image.height = (c.interlaced ? 640 : 320) - c.skipTop - c.skipBottom;
  image.channels = c.colour ? 3 : 1;
  for (int j = 0; j < image.height; ++j) {
    const int frameLine =
        c.interlaced ? c.skipTop + j : 2 * (c.skipTop + j) + (c.evenField ? 1 : 0);
    for (int i = 0; i < image.width; ++i) {
      for (int channel = 0; channel < image.channels; ++channel) {
        const int signal = c.colour ? channel : c.signal;
        image.samples += static_cast<char>(scene.Sample(signal, c.skipLeft + i, frameLine));
      }
    }
  }
  return image;
}

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

std::string CaseName(const ::testing::TestParamInfo<RunCase>& param) { return param.param.name; }

class SimSceneRunTest : public TempDirTest, public ::testing::WithParamInterface<RunCase> {};

// The TIFF file of a run decodes to exactly the scene's samples.
TEST_P(SimSceneRunTest, WritesTheScenesSamplesExactly) {
  const RunCase& c = GetParam();
  const SceneImage scene = WriteScene("scene.pnm", c.sceneWidth, c.sceneHeight, c.sceneChannels);
  std::vector<std::string> arguments = {"--scene", "scene.pnm", "-q"};
  arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
  arguments.push_back("pic");
  const ChildResult result = RunSim(arguments);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"PIC.TIF", "scene.pnm"}))
      << "no plane file may remain";
  const Image expected = ExpectedImage(c, scene);
  ExpectSameImage(LibtiffImageOf("PIC.TIF"), expected, std::string(c.name) + ", libtiff");
  if (!testing::PillowProblem().empty())
    GTEST_SKIP() << "libtiff only: " << testing::PillowProblem();
  ExpectSameImage(PillowImageOf("PIC.TIF"), expected, std::string(c.name) + ", Pillow");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SimSceneRunTest,
    ::testing::Values(
        RunCase{"Greyscale", {}, false, false, false, 3, 0, 0, 0, 0, 640, 640, 3},
        RunCase{"Colour", {"-c"}, false, false, true, 0, 0, 0, 0, 0, 640, 640, 3},
        RunCase{"InterlacedColourCut",
                {"-i", "-c", "-t10", "-b10", "-l8", "-r8"},
                true,
                false,
                true,
                0,
                10,
                10,
                8,
                8,
                640,
                640,
                3},
        RunCase{"EvenFieldGreen", {"-e", "-s1"}, false, true, false, 1, 0, 0, 0, 0, 640, 640, 3},
        RunCase{"CutOnEverySide",
                {"-t5", "-b7", "-l3", "-r9", "-s2"},
                false,
                false,
                false,
                2,
                5,
                7,
                3,
                9,
                640,
                640,
                3},
        RunCase{"InterlacedScaledPgm",
                {"-i", "-t2", "-s0"},
                true,
                false,
                false,
                0,
                2,
                0,
                0,
                0,
                333,
                201,
                1},
        RunCase{"ColourFromALargerPpm",
                {"-c", "-e", "-b300"},
                false,
                true,
                true,
                0,
                0,
                300,
                0,
                0,
                1000,
                700,
                3},
        RunCase{"SignalWithoutAPicture",
                {"-s7", "-t100"},
                false,
                false,
                false,
                7,
                100,
                0,
                0,
                0,
                640,
                640,
                3}),
    CaseName);

class SimRunTest : public TempDirTest {};

// The example runs, byte for byte, on the built-in test card.
TEST_F(SimRunTest, PrintsTheExampleTranscripts) {
  EXPECT_EQ(RunSim({"pic"}).out, CrLfLines({
                                     "Digitising 640x320, non-interlaced (odd), signal 3 (B/w) ...",
                                     "Writing TIFF file 'PIC.TIF', 640x320 ...",
                                 }));
  std::filesystem::create_directories("c:/img");
  const ChildResult colour =
      RunSim({"-i", "-c", "-t10", "-b10", "-l8", "-r8", "c:\\img\\shot.gif"});
  EXPECT_EQ(colour.status, 0);
  EXPECT_EQ(colour.out, CrLfLines({
                            "Digitising 640x640, interlaced (odd + even), signal 0 (Red) ...",
                            "Writing temp file 'VORPEX.RED', 624x620 ...",
                            "Digitising 640x640, interlaced (odd + even), signal 1 (Green) ...",
                            "Writing temp file 'VORPEX.GRN', 624x620 ...",
                            "Digitising 640x640, interlaced (odd + even), signal 2 (Blue) ...",
                            "Writing temp file 'VORPEX.BLU', 624x620 ...",
                            "Writing TIFF file 'c:\\img\\SHOT.TIF', 624x620 ...",
                        }));
  EXPECT_EQ(RunSim({"-e", "-s7", "x"}).out,
            CrLfLines({
                "Digitising 640x320, non-interlaced (even), signal 7 ( ...",
                "Writing TIFF file 'X.TIF', 640x320 ...",
            }));
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"PIC.TIF", "X.TIF", "c:/img/SHOT.TIF"}));
}

// Into any existing directory, by relative or absolute path, whatever its
// case and length; the writing line shows the name as it was formed.
TEST_F(SimRunTest, WritesIntoAnyExistingDirectoryAsTyped) {
  const std::string longDirectory = "Out/" + std::string(100, 'd');
  std::filesystem::create_directories(longDirectory);
  std::filesystem::create_directories("Shots");
  const std::string absolute = (dir_ / "Shots").string();
  ASSERT_EQ(absolute.front(), '/');
  struct Case {
    std::string argument, tiffName;
  };
  const Case cases[] = {
      {"Out/pic.gif", "Out/PIC.TIF"},
      {longDirectory + "\\aaaaaaa\xC3\xA9.x", longDirectory + "\\AAAAAAA\xC3\xA9.TIF"},
      {absolute + "/shot", absolute + "/SHOT.TIF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const ChildResult result = RunSim({"-t300", c.argument});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, CrLfLines({
                              "Digitising 640x320, non-interlaced (odd), signal 3 (B/w) ...",
                              "Writing TIFF file '" + c.tiffName + "', 640x20 ...",
                          }));
  }
  EXPECT_EQ(FilesIn(dir_),
            (std::vector<std::string>{"Out/PIC.TIF", longDirectory + "/AAAAAAA\xC3\xA9.TIF",
                                      "Shots/SHOT.TIF"}));
}

TEST_F(SimRunTest, RefusesBadOptionsAndSceneFilesWithStatus2) {
  std::ofstream("deep.pgm", std::ios::binary) << "P5\n1 1\n65535\n\1\1";
  std::ofstream("photo.png", std::ios::binary) << "\x89PNG\r\n\x1a\n";
  struct Row {
    std::vector<std::string> arguments;
    const char* message;
  };
  const std::vector<Row> rows = {
      {{"--bogus", "pic"}, "fotrix-sim: unknown option '--bogus'\n"},
      {{"--trace"}, "fotrix-sim: --trace needs a value\n"},
      {{"--fault", "x", "pic"}, "fotrix-sim: unknown fault 'x' (no-card or no-signal)\n"},
      {{"--fault", "no-card@pass=0", "pic"},
       "fotrix-sim: bad fault start '@pass=0' (@pass=N from 1, or @us=T)\n"},
      {{"--fault", "no-signal@us=1x", "pic"},
       "fotrix-sim: bad fault start '@us=1x' (@pass=N from 1, or @us=T)\n"},
      {{"--scene", "missing.ppm", "pic"},
       "fotrix-sim: scene file 'missing.ppm': cannot open it (No such file or directory)\n"},
      {{"--scene", "deep.pgm", "pic"},
       "fotrix-sim: scene file 'deep.pgm': the maxval must be 255, not 65535\n"},
      {{"--scene", "photo.png", "pic"},
       "fotrix-sim: scene file 'photo.png': a PNG picture, not a binary PGM or PPM: convert it "
       "first, e.g. with ImageMagick (convert photo.png -depth 8 scene.ppm) or Netpbm (pngtopnm "
       "photo.png > scene.ppm)\n"},
      {{"--trace", "nodir/t.txt", "pic"},
       "fotrix-sim: cannot create trace file 'nodir/t.txt' (No such file or directory)\n"},
  };
  for (const Row& row : rows) {
    const ChildResult result = RunSim(row.arguments);
    EXPECT_EQ(result.status, 2) << row.message;
    EXPECT_EQ(result.out, "") << row.message;
    EXPECT_EQ(result.err, std::string(row.message) + kSimUsageLine);
    EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"deep.pgm", "photo.png"})) << row.message;
  }
}

// A scene handed over on standard input, by a pipe or a redirection, or
// through a FIFO gives the file the same scene on disk gives; a short one is
// refused before the run.
TEST_F(SimRunTest, ReadsTheSceneFromStandardInputAndFifos) {
  WriteScene("scene.ppm", 1000, 700, 3);  // more rows than the frame: some are passed over
  ASSERT_EQ(RunSim({"--scene", "scene.ppm", "-q", "-c", "-i", "file"}).status, 0);
  ASSERT_EQ(mkfifo("scene.fifo", 0600), 0);
  struct Way {
    const char* script;  // $0: fotrix-sim
    const char* picture;
  };
  const std::vector<Way> ways = {
      {"cat scene.ppm | \"$0\" --scene - -q -c -i piped", "PIPED.TIF"},
      {"\"$0\" --scene - -q -c -i redirect < scene.ppm", "REDIRECT.TIF"},
      {"timeout 20 sh -c 'cat scene.ppm > scene.fifo' & \"$0\" --scene scene.fifo -q -c -i fifo",
       "FIFO.TIF"},
  };
  const std::string expected = ReadFileBytes("FILE.TIF");
  ASSERT_EQ(expected.size(), 1192U + 640 * 640 * 3);
  for (const Way& way : ways) {
    const ChildResult result = RunChild("/bin/sh", {"-c", way.script, FOTRIX_SIM_PATH});
    EXPECT_EQ(result.status, 0) << way.script << ": " << result.err;
    EXPECT_TRUE(ReadFileBytes(way.picture) == expected) << way.script;
  }

  std::filesystem::remove("scene.fifo");
  const ChildResult cut =
      RunChild("/bin/sh", {"-c", "head -c 5000 scene.ppm | \"$0\" --scene - pic", FOTRIX_SIM_PATH});
  EXPECT_EQ(cut.status, 2);
  EXPECT_EQ(cut.out, "");
  EXPECT_EQ(cut.err,
            std::string("fotrix-sim: scene on standard input: truncated: 4984 bytes of samples, "
                        "2100000 needed\n") +
                kSimUsageLine);
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"FIFO.TIF", "FILE.TIF", "PIPED.TIF",
                                                     "REDIRECT.TIF", "scene.ppm"}));
}

TEST_F(SimRunTest, ShowsItsHelpWithoutARun) {
  const ChildResult result = RunSim({"--help", "pic"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1), kSimUsageLine);
  EXPECT_NE(result.out.find("--fault KIND"), std::string::npos);
  EXPECT_TRUE(FilesIn(dir_).empty());
}

// The version that --version gives is the one in the program's banner.
TEST_F(SimRunTest, ShowsTheBannersVersionWithoutARun) {
  const std::string banner = RunSim({"-?"}).out;
  ASSERT_EQ(banner.substr(0, 7), "Fotrix ");
  const std::string version = banner.substr(7, banner.find(' ', 7) - 7);
  const ChildResult result = RunSim({"--version", "pic"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "fotrix-sim (Fotrix) " + version + "\n");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(FilesIn(dir_).empty());
}

// The program's command line starts at the first word without "--", or
// after a lone "--", and reaches the program untouched.
TEST_F(SimRunTest, HandsTheRestOfTheCommandLineToTheProgram) {
  std::vector<std::string> unknownSwitch = {"Unknown switch '-' !", ""};
  unknownSwitch.insert(unknownSwitch.end(), testing::UsageLines().begin(),
                       testing::UsageLines().end());
  const ChildResult separated = RunSim({"--", "--stats"});
  EXPECT_EQ(separated.status, 1);
  EXPECT_EQ(separated.out, CrLfLines(unknownSwitch));
  EXPECT_EQ(separated.err, "");

  const ChildResult mixed = RunSim({"--stats", "-q", "--stats", "pic"});
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(mixed.out, CrLfLines(unknownSwitch));
  EXPECT_EQ(mixed.err, "sim-stats: captures=0 passes=0 fields=0 virtual-us=0\n");

  const ChildResult quiet = RunSim({"-q -e", "pic"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"PIC.TIF"}));
}

// "<time> 300|301 R|W <two hex digits> M|-", as the trace writes a line.
bool IsTraceLine(const std::string& line) {
  const size_t space = line.find(' ');
  if (space == 0 || space == std::string::npos || line.size() != space + 11) return false;
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const auto isHex = [&](char c) { return isDigit(c) || (c >= 'A' && c <= 'F'); };
  const std::string tail = line.substr(space);
  return std::all_of(line.begin(), line.begin() + static_cast<long>(space), isDigit) &&
         tail.starts_with(" 30") && (tail[3] == '0' || tail[3] == '1') && tail[4] == ' ' &&
         (tail[5] == 'R' || tail[5] == 'W') && tail[6] == ' ' && isHex(tail[7]) && isHex(tail[8]) &&
         tail[9] == ' ' && (tail[10] == 'M' || tail[10] == '-');
}

// One line per access; the first passes are worked out from the card's
// timing: the handshake in field 5 (even) is rejected, field 6 (odd) taken.
TEST_F(SimRunTest, TracesEveryPortAccess) {
  const ChildResult result = RunSim({"--trace", "trace.txt", "-q", "-t318", "pic"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::ifstream trace("trace.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(trace, line);) lines.push_back(line);
  const std::vector<std::string> opening = {
      "0 300 W 03 -",      "100001 301 W 03 -", "100002 301 R 2E M", "100031 301 R 2D M",
      "100039 301 R 2C M", "100040 301 W A0 M", "100041 301 R 2C -", "120000 301 R 32 -",
      "120001 301 W 00 -", "120002 301 R 32 M", "120031 301 R 31 M", "120039 301 R 30 M",
      "120040 301 W A0 M", "120041 301 R 30 -", "140000 301 R 3E -", "140001 301 W 00 -",
      "140002 301 W 01 -", "140003 301 W 00 -", "140004 301 W 02 -", "140005 301 W 00 -",
  };
  ASSERT_GT(lines.size(), opening.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 20), opening);
  size_t reads = 0;
  for (const std::string& line : lines) {
    EXPECT_TRUE(IsTraceLine(line)) << line;
    if (line.find(" 300 R ") != std::string::npos) ++reads;
  }
  EXPECT_EQ(reads, 64U * 2 * 10) << "two lines of ten samples in each of 64 passes";
}

// The trace never replaces a file that the run reads or writes, however it
// is named, existing or not yet; any other file it replaces.
TEST_F(SimRunTest, RefusesATraceOntoTheRunsOwnFiles) {
  WriteScene("scene.ppm", 2, 2, 3);
  std::ofstream("PIC.TIF") << "an older picture";
  std::ofstream("VORPEX.GRN") << "an older plane";
  std::ofstream("other.txt") << "not the run's";
  std::filesystem::create_symlink("scene.ppm", "scene-link");
  std::filesystem::create_hard_link("PIC.TIF", "pic-hard-link");
  std::filesystem::create_symlink("OUT.TIF", "out-link");  // dangling: OUT.TIF is not there yet
  const std::map<std::string, std::string> before = testing::FilesIn(dir_);
  const std::string here = std::filesystem::current_path().string();
  struct Row {
    std::string trace;
    std::string argument;  // the program's file name
    std::string what;      // what the message says the trace would overwrite
  };
  const std::vector<Row> rows = {
      {"scene.ppm", "pic", "the scene file"},
      {"scene-link", "pic", "the scene file"},
      {"PIC.TIF", "pic", "the output file 'PIC.TIF'"},
      {"./pic-hard-link", "pic.gif", "the output file 'PIC.TIF'"},
      {here + "/OUT.TIF", "out", "the output file 'OUT.TIF'"},
      {"out-link", "out", "the output file 'OUT.TIF'"},
      {"VORPEX.GRN", "pic", "the plane file 'VORPEX.GRN'"},
      {"../" + dir_.filename().string() + "/VORPEX.BLU", "pic", "the plane file 'VORPEX.BLU'"},
  };
  for (const Row& row : rows) {
    const ChildResult result =
        RunSim({"--scene", "scene.ppm", "--trace", row.trace, "-c", "-q", row.argument});
    EXPECT_EQ(result.status, 2) << row.trace;
    EXPECT_EQ(result.out, "") << row.trace;
    EXPECT_EQ(result.err, "fotrix-sim: trace file '" + row.trace + "' would overwrite " + row.what +
                              "\n" + kSimUsageLine);
    EXPECT_TRUE(testing::SameFiles(testing::FilesIn(dir_), before)) << row.trace;
  }
  const ChildResult unrelated =
      RunSim({"--scene", "scene.ppm", "--trace", "other.txt", "-q", "pic"});
  EXPECT_EQ(unrelated.status, 0) << unrelated.err;
  EXPECT_EQ(ReadFileBytes("other.txt").substr(0, 13), "0 300 W 03 -\n");
}

// A trace cut short ends the run with 74, unless the program had failed.
TEST_F(SimRunTest, EndsWith74WhenTheTraceCannotBeWrittenWhole) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string message =
      "fotrix-sim: the trace file '/dev/full' could not be written completely (No space left on "
      "device)\n";
  const ChildResult result = RunSim({"--trace", "/dev/full", "-q", "pic"});
  EXPECT_EQ(result.status, 74);
  EXPECT_EQ(result.err, message);
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"PIC.TIF"}));
  const ChildResult failed = RunSim({"--trace", "/dev/full", "--fault", "no-signal", "-q", "pic"});
  EXPECT_EQ(failed.status, 69);
  EXPECT_EQ(failed.err, kNoFieldSyncLine + message);
}

// Neither fault hangs: the run stops after one second of virtual time
// without the awaited status, and no file is created or changed.
TEST_F(SimRunTest, StopsWithinOneSecondWhenTheCardDoesNotAnswer) {
  for (const char* fault : {"no-card", "no-signal"}) {
    std::ofstream("PIC.TIF") << "an older picture";
    const ChildResult result = RunSim({"--fault", fault, "--stats", "-c", "-i", "pic"});
    EXPECT_EQ(result.status, 69) << fault;
    EXPECT_EQ(result.out, "Digitising 640x640, interlaced (odd + even), signal 0 (Red) ...")
        << fault;
    long long virtualTime = 0;
    const size_t stats = result.err.find("sim-stats: ");
    ASSERT_NE(stats, std::string::npos) << result.err;
    EXPECT_EQ(result.err.substr(0, stats), kNoFieldSyncLine) << fault;
    ASSERT_EQ(std::sscanf(result.err.c_str() + stats,
                          "sim-stats: captures=1 passes=1 fields=0 virtual-us=%lld", &virtualTime),
              1)
        << result.err;
    EXPECT_GE(virtualTime, 100'000 + 1'000'000) << fault;
    EXPECT_LT(virtualTime, 100'000 + 1'000'000 + 20'000) << fault;
    EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"PIC.TIF"})) << fault;
    EXPECT_EQ(ReadFileBytes("PIC.TIF"), "an older picture") << fault;
  }
}

// At most two field syncs a pass and two more per capture: no field missed.
TEST_F(SimRunTest, KeepsUpWithTheCard) {
  struct Row {
    std::vector<std::string> arguments;
    int captures;
    int passes;
  };
  const std::vector<Row> rows = {
      {{"--stats", "-q", "pic"}, 1, 64},
      {{"--stats", "-q", "-c", "pic"}, 3, 192},
      {{"--stats", "-q", "-i", "pic"}, 1, 128},
      {{"--stats", "-q", "-i", "-c", "-t2", "pic"}, 3, 384},
      {{"--stats", "-q", "-t319", "pic"}, 1, 64},
      {{"--stats", "-q", "-e", "-b319", "pic"}, 1, 64},
      {{"--stats", "-q", "-i", "-t638", "pic"}, 1, 128},
  };
  for (const Row& row : rows) {
    const std::string what = ::testing::PrintToString(row.arguments);
    const ChildResult result = RunSim(row.arguments);
    ASSERT_EQ(result.status, 0) << what << result.err;
    int captures = 0;
    int passes = 0;
    long long fields = 0;
    long long virtualTime = 0;
    ASSERT_EQ(std::sscanf(result.err.c_str(),
                          "sim-stats: captures=%d passes=%d fields=%lld virtual-us=%lld\n",
                          &captures, &passes, &fields, &virtualTime),
              4)
        << what << result.err;
    EXPECT_EQ(captures, row.captures) << what;
    EXPECT_EQ(passes, row.passes) << what;
    EXPECT_LE(fields, 2 * passes + 2 * captures) << what;
    EXPECT_GE(fields, passes) << what;
    EXPECT_GE(virtualTime, fields * 20'000) << what;
  }
}

// Peak resident memory of a whole colour interlaced run from a scene file,
// against a run that only shows the usage text.
TEST_F(SimRunTest, StaysSmallInHostMemory) {
  WriteScene("scene.ppm", 640, 640, 3);
  const auto peakKilobytes = [](const std::vector<std::string>& arguments) {
    const int discard = open("/dev/null", O_WRONLY);
    rusage usage{};
    EXPECT_EQ(
        testing::WaitChild(
            testing::StartChild(FOTRIX_SIM_PATH, arguments, {}, discard, STDERR_FILENO), &usage),
        0);
    close(discard);
    return usage.ru_maxrss;
  };
  const long empty = peakKilobytes({});
  const long full = peakKilobytes({"--scene", "scene.ppm", "-q", "-i", "-c", "pic"});
  EXPECT_LT(full - empty, 4 * 1024) << "peak " << full << " KiB against " << empty << " KiB";
}

}  // namespace
}  // namespace fotrix
