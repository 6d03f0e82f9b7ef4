// File faults met by a whole fotrix-sim run: the console bytes, the exit
// status and exactly what is left on disk.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "run_fixture.h"
#include "test_support.h"

namespace fotrix {
namespace {

using namespace fotrix::testing;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

constexpr CodeLocation kCreate{0x0005, 0x0001};
constexpr CodeLocation kHeaderWrite{0x0005, 0x0002};
constexpr CodeLocation kBufferWrite{0x0005, 0x0003};
constexpr CodeLocation kOpenRed{0x0006, 0x0001};
constexpr CodeLocation kOpenGreen{0x0006, 0x0002};
constexpr CodeLocation kOpenBlue{0x0006, 0x0003};
constexpr CodeLocation kMergeWrite{0x0006, 0x0007};

const RunShape kGrey{{}, false, 640, 320};
const RunShape kColour{{"-t220"}, true, 640, 100};
const RunShape kColourCut{{"-t220", "-l40"}, true, 600, 100};  // cut lines, two buffers

// Progress line numbers of the colour run.
constexpr size_t kGreenPlaneLine = 3;
constexpr size_t kColourTiffLine = 6;

Files AllPlanes(const Reference& reference) {
  return {{"VORPEX.RED", reference.planes[0]},
          {"VORPEX.GRN", reference.planes[1]},
          {"VORPEX.BLU", reference.planes[2]}};
}

struct FaultCase {
  const char* name;
  RunShape shape;
  std::string argument;           // the file name argument
  std::function<void()> prepare;  // puts the obstacle in place
  int status;
  size_t step;  // the progress line the error leaves open
  CodeLocation where;
  Files left;
  fs::path workDir = {};
  std::vector<std::string> simOptions = {};  // before the program's words
};

void CheckFaultRun(const FaultCase& c, const fs::path& dir, const ChildOptions& base) {
  SCOPED_TRACE(c.name);
  if (c.prepare) c.prepare();
  ChildOptions options = base;
  options.workDir = c.workDir;
  std::vector<std::string> arguments = c.simOptions;
  const std::vector<std::string> words = WithName(c.shape, c.argument);
  arguments.insert(arguments.end(), words.begin(), words.end());
  const ChildResult result = RunChild(FOTRIX_SIM_PATH, arguments, options);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_EQ(result.out, StoppedConsole(ProgressLines(c.shape, TiffNameFor(c.argument)), c.step,
                                       c.status, c.where));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(SameFiles(FilesIn(dir), c.left));
  ExpectNothingLost(dir, result, ReferenceRun(c.shape));
}

class FaultRunTest : public TempDirTest {
 protected:
  void TearDown() override {
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    TempDirTest::TearDown();
  }
  // Empties the test directory, read-only entries too.
  void Clear() {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
      fs::remove_all(entry.path());
    }
  }
};

TEST_F(FaultRunTest, FileThatCannotBeCreatedStopsWithItsCodeAndKeepsTheFilesBefore) {
  const Reference& colour = ReferenceRun(kColour);
  const FaultCase cases[] = {
      {"missing directory", kGrey, "nodir\\pic", nullptr, 3, 1, kCreate, {}},
      {"a plain file where the directory should be",
       kGrey,
       "PLAIN\\pic",
       [] { std::ofstream("PLAIN") << "x"; },
       3,
       1,
       kCreate,
       {{"PLAIN", "x"}}},
      {"output name is a directory",
       kGrey,
       "pic",
       [] { fs::create_directory("PIC.TIF"); },
       5,
       1,
       kCreate,
       {}},
      {"colour, missing directory for the TIFF file", kColour, "nodir\\pic", nullptr, 3,
       kColourTiffLine, kCreate, AllPlanes(colour)},
      {"colour, a directory in the place of the green plane",
       kColour,
       "pic",
       [] { fs::create_directory("VORPEX.GRN"); },
       5,
       kGreenPlaneLine,
       kCreate,
       {{"VORPEX.RED", colour.planes[0]}}},
  };
  for (const FaultCase& c : cases) {
    CheckFaultRun(c, dir_, {});
    Clear();
  }
}

// As root the run goes as an unprivileged user, for whom the permissions
// hold; the working directory is open to it.
TEST_F(FaultRunTest, ReadOnlyDirectoryOrFileIsAccessDenied) {
  if (const std::string problem = UnprivilegedChildProblem(); !problem.empty()) {
    GTEST_SKIP() << problem;
  }
  const Reference& colour = ReferenceRun(kColour);
  const auto readOnlyDirectory = [] {
    fs::create_directory("RO");
    fs::permissions("RO", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  };
  const auto readOnlyFile = [](const char* name) {
    return [name] {
      std::ofstream(name) << "an older file";
      fs::permissions(name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    };
  };
  const FaultCase cases[] = {
      {"read-only directory", kGrey, "RO\\pic", readOnlyDirectory, 5, 1, kCreate, {}},
      {"read-only file",
       kGrey,
       "pic",
       readOnlyFile("PIC.TIF"),
       5,
       1,
       kCreate,
       {{"PIC.TIF", "an older file"}}},
      {"colour, read-only working directory",
       kColour,
       "pic",
       readOnlyDirectory,
       5,
       1,
       kCreate,
       {},
       "RO"},
      {"colour, read-only plane file of an earlier run",
       kColour,
       "pic",
       readOnlyFile("VORPEX.GRN"),
       5,
       kGreenPlaneLine,
       kCreate,
       {{"VORPEX.RED", colour.planes[0]}, {"VORPEX.GRN", "an older file"}}},
      {"colour, read-only directory for the TIFF file", kColour, "RO\\pic", readOnlyDirectory, 5,
       kColourTiffLine, kCreate, AllPlanes(colour)},
  };
  fs::permissions(dir_, fs::perms::all);
  ChildOptions unprivileged;
  unprivileged.unprivileged = true;
  for (const FaultCase& c : cases) {
    CheckFaultRun(c, dir_, unprivileged);
    Clear();
  }
}

// Descriptors 0 to 2 are taken; the TIFF file of the merge takes the next
// and the red, green and blue plane files follow it. The loader needs one
// free descriptor to start the program, so where the first file the run
// creates is to find none, a trace file holds that descriptor.
TEST_F(FaultRunTest, TooManyOpenFilesIs4AtTheFileThatFindsNoDescriptor) {
  const Reference& colour = ReferenceRun(kColour);
  Files headerOnly = AllPlanes(colour);
  headerOnly["PIC.TIF"] = colour.tiff.substr(0, colour.headerLength);
  const std::vector<std::string> traced = {"--trace", "/dev/null"};
  struct Case {
    const char* name;
    RunShape shape;
    long limit;
    std::vector<std::string> simOptions;
    size_t step;
    CodeLocation where;
    Files left;
  };
  const Case cases[] = {
      {"greyscale, none for the TIFF file", kGrey, 4, traced, 1, kCreate, {}},
      {"colour, none for the red plane", kColour, 4, traced, 1, kCreate, {}},
      {"colour, none for opening the red plane",
       kColour,
       4,
       {},
       kColourTiffLine,
       kOpenRed,
       headerOnly},
      {"colour, none for the green plane", kColour, 5, {}, kColourTiffLine, kOpenGreen, headerOnly},
      {"colour, none for the blue plane", kColour, 6, {}, kColourTiffLine, kOpenBlue, headerOnly},
  };
  for (const Case& c : cases) {
    ChildOptions options;
    options.openFilesLimit = c.limit;
    CheckFaultRun({c.name, c.shape, "pic", nullptr, 4, c.step, c.where, c.left, {}, c.simOptions},
                  dir_, options);
    Clear();
  }
  ChildOptions enough;
  enough.openFilesLimit = 7;
  const ChildResult result = RunChild(FOTRIX_SIM_PATH, WithName(kColour, "pic"), enough);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(SameFiles(FilesIn(dir_), (Files{{"PIC.TIF", colour.tiff}})));
}

// A file size limit is a disk that is full at that size: the write that
// crosses it stores what fits and the run stops with 101, not with SIGXFSZ.
TEST_F(FaultRunTest, FileSizeLimitIsAFullDisk) {
  const Reference& grey = ReferenceRun(kGrey);
  const Reference& colour = ReferenceRun(kColourCut);
  constexpr size_t kLimit = 100000;
  Files colourLeft = AllPlanes(colour);
  colourLeft["PIC.TIF"] = colour.tiff.substr(0, kLimit);
  const FaultCase cases[] = {
      {"greyscale", kGrey, "pic", nullptr, 101, 1, kBufferWrite,
       Files{{"PIC.TIF", grey.tiff.substr(0, kLimit)}}},
      {"colour merge", kColourCut, "pic", nullptr, 101, kColourTiffLine, kMergeWrite, colourLeft},
  };
  ChildOptions options;
  options.fileSizeLimitBytes = kLimit;
  for (const FaultCase& c : cases) {
    CheckFaultRun(c, dir_, options);
    Clear();
  }
}

// The signal lost after a colour capture: status 69, the plane files
// written so far left in place, no TIFF file. A capture is 64 passes.
TEST_F(FaultRunTest, SignalLostAfterAColourCaptureLeavesThePlaneFilesWrittenSoFar) {
  const Reference& colour = ReferenceRun(kColour);
  const std::vector<std::string> lines = ProgressLines(kColour, "PIC.TIF");
  struct Case {
    const char* fault;
    size_t step;  // the progress line left open
    Files left;
  };
  const Case cases[] = {
      {"no-signal@pass=65", 2, {{"VORPEX.RED", colour.planes[0]}}},
      {"no-signal@pass=129",
       4,
       {{"VORPEX.RED", colour.planes[0]}, {"VORPEX.GRN", colour.planes[1]}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::vector<std::string> arguments = {"--fault", c.fault};
    const std::vector<std::string> words = WithName(kColour, "pic");
    arguments.insert(arguments.end(), words.begin(), words.end());
    const ChildResult result = RunChild(FOTRIX_SIM_PATH, arguments);
    EXPECT_EQ(result.status, 69);
    std::string console;
    for (size_t i = 0; i < c.step; ++i) console += lines[i] + "\r\n";
    EXPECT_EQ(result.out, console + lines[c.step]);
    EXPECT_EQ(result.err,
              "No field sync from the digitiser at port 0x301 (no answer for 1 second)\n");
    EXPECT_TRUE(SameFiles(FilesIn(dir_), c.left));
    Clear();
  }
}

// A disk mounted read-only: EROFS, runtime error 150 (write-protected).
TEST_F(FaultRunTest, ReadOnlyFileSystemIs150) {
  if (const std::string why = MountTmpfs("ROFS", MS_RDONLY, "size=64k"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const FaultCase cases[] = {
      {"greyscale", kGrey, "ROFS\\pic", nullptr, 150, 1, kCreate, {}},
      {"colour, working directory on it", kColour, "pic", nullptr, 150, 1, kCreate, {}, "ROFS"},
  };
  for (const FaultCase& c : cases) CheckFaultRun(c, dir_, {});
  umount2("ROFS", MNT_DETACH);
}

// A tmpfs as the working directory, filled up but for the room a case
// leaves, so that each write of a run in turn is the one that finds the
// disk full.
class DiskFullRunTest : public FaultRunTest {
 protected:
  void SetUp() override {
    FaultRunTest::SetUp();
    if (const std::string why = MountTmpfs("FULL", 0, "size=1m"); !why.empty()) {
      GTEST_SKIP() << why;
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2((dir_ / "FULL").c_str(), MNT_DETACH);
    FaultRunTest::TearDown();
  }

  static constexpr size_t kCapacity = 1 << 20;
  static constexpr size_t kPage = 4096;

  // Empties the disk, then leaves `room` bytes free.
  void LeaveRoom(size_t room) {
    for (const auto& entry : fs::directory_iterator("FULL")) fs::remove_all(entry.path());
    std::ofstream("FULL/FILLER", std::ios::binary) << std::string(kCapacity - room, '\0');
  }

 private:
  bool mounted_ = false;
};

struct Write {
  std::string file;
  size_t bytes;
  size_t step;  // the progress line it belongs to
  CodeLocation where;
};

std::vector<Write> Repeat(const Write& write, size_t times) {
  return std::vector<Write>(times, write);
}

std::vector<Write> Joined(std::initializer_list<std::vector<Write>> parts) {
  std::vector<Write> all;
  for (const std::vector<Write>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

size_t PagesUp(size_t bytes, size_t page) { return (bytes + page - 1) / page * page; }

TEST_F(DiskFullRunTest, EveryWriteOfAGreyscaleAndAColourRunCanFindTheDiskFull) {
  struct Case {
    const char* name;
    RunShape shape;
    std::vector<Write> writes;  // every write of the run, in order
  };
  // Sizes from the buffer plan: 51 lines to a buffer, 10922 bytes of each
  // plane to a merge chunk; the colour header of 600x100 has 25 strips.
  const Case cases[] = {
      {"greyscale 640x320", kGrey,
       Joined({{{"PIC.TIF", 376, 1, kHeaderWrite}},
               Repeat({"PIC.TIF", 32640, 1, kBufferWrite}, 6),
               {{"PIC.TIF", 8960, 1, kBufferWrite}}})},
      {"colour 600x100", kColourCut,
       Joined({{{"VORPEX.RED", 30600, 1, kBufferWrite}, {"VORPEX.RED", 29400, 1, kBufferWrite}},
               {{"VORPEX.GRN", 30600, 3, kBufferWrite}, {"VORPEX.GRN", 29400, 3, kBufferWrite}},
               {{"VORPEX.BLU", 30600, 5, kBufferWrite}, {"VORPEX.BLU", 29400, 5, kBufferWrite}},
               {{"PIC.TIF", 382, 6, kHeaderWrite}},
               Repeat({"PIC.TIF", 32766, 6, kMergeWrite}, 5),
               {{"PIC.TIF", 16170, 6, kMergeWrite}}})},
  };
  ChildOptions options;
  options.workDir = "FULL";
  for (const Case& c : cases) {
    const Reference& reference = ReferenceRun(c.shape);
    const std::map<std::string, const std::string*> complete = {
        {"PIC.TIF", &reference.tiff},
        {"VORPEX.RED", &reference.planes[0]},
        {"VORPEX.GRN", &reference.planes[1]},
        {"VORPEX.BLU", &reference.planes[2]}};
    const std::vector<std::string> lines = ProgressLines(c.shape, "PIC.TIF");
    std::map<std::string, size_t> written;  // bytes of each file before write k
    for (size_t k = 0; k < c.writes.size(); ++k) {
      const Write& failing = c.writes[k];
      SCOPED_TRACE(std::string(c.name) + ", write " + std::to_string(k + 1) + " of " +
                   failing.file);
      size_t room = 0;
      for (const auto& [file, bytes] : written) room += PagesUp(bytes, kPage);
      LeaveRoom(room);
      const ChildResult result = RunChild(FOTRIX_SIM_PATH, WithName(c.shape, "pic"), options);
      EXPECT_EQ(result.status, 101);
      EXPECT_EQ(result.out, StoppedConsole(lines, failing.step, 101, failing.where));
      // The failing write fills the last page its file had begun.
      Files left;
      for (const auto& [file, bytes] : written) left[file] = complete.at(file)->substr(0, bytes);
      const size_t before = written[failing.file];
      left[failing.file] = complete.at(failing.file)->substr(0, PagesUp(before, kPage));
      Files found = FilesIn("FULL");
      found.erase("FILLER");
      EXPECT_TRUE(SameFiles(found, left));
      ExpectNothingLost("FULL", result, reference);
      written[failing.file] += failing.bytes;
    }
    SCOPED_TRACE(std::string(c.name) + ", room for every write");
    size_t room = 0;
    for (const auto& [file, bytes] : written) room += PagesUp(bytes, kPage);
    LeaveRoom(room);
    const ChildResult result = RunChild(FOTRIX_SIM_PATH, WithName(c.shape, "pic"), options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, CrLfLines(lines));
    Files found = FilesIn("FULL");
    found.erase("FILLER");
    EXPECT_TRUE(SameFiles(found, (Files{{"PIC.TIF", reference.tiff}})));
  }
}

}  // namespace
}  // namespace fotrix
