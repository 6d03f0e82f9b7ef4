// File faults met by a whole fotrix-sim run: the console bytes, the exit
// status and exactly what is left on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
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
constexpr CodeLocation kLockOpen{0x0007, 0x0001};

const RunShape kGrey{{}, false, 640, 320};
const RunShape kColour{{"-t220"}, true, 640, 100};
const RunShape kColourCut{{"-t220", "-l40"}, true, 600, 100};  // cut lines, two buffers

// Progress line numbers of the colour run; kNoLine: stopped before the
// first.
constexpr size_t kGreenPlaneLine = 3;
constexpr size_t kColourTiffLine = 6;
constexpr size_t kNoLine = SIZE_MAX;

// What stands under the TIFF file's name before a run, where it can.
const std::string kEarlier = "an earlier picture";

std::string Console(const RunShape& shape, const std::string& tiffName, size_t step, int code,
                    CodeLocation where) {
  if (step == kNoLine) return RuntimeErrorLine(code, where);
  return StoppedConsole(ProgressLines(shape, tiffName), step, code, where);
}

// `pattern` with each "@" replaced by `name`.
std::string Named(std::string pattern, const std::string& name) {
  for (size_t at = pattern.find('@'); at != std::string::npos; at = pattern.find('@', at)) {
    pattern.replace(at, 1, name);
    at += name.size();
  }
  return pattern;
}

std::string HostPath(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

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
  std::string err;  // standard error; "@" stands for the TIFF file's name
  fs::path workDir = {};
  std::vector<std::string> simOptions = {};  // before the program's words
};

// Runs the case as it stands, or with an earlier file under the TIFF
// file's name where one can be put, which must come through whole.
void CheckFaultRun(const FaultCase& c, const fs::path& dir, const ChildOptions& base,
                   bool earlier) {
  SCOPED_TRACE(std::string(c.name) + (earlier ? ", earlier file in place" : ""));
  if (c.prepare) c.prepare();
  const std::string tiffName = TiffNameFor(c.argument);
  Files left = c.left;
  if (earlier) {
    const fs::path tiff = c.workDir / HostPath(tiffName);
    std::error_code none;
    if (fs::is_directory(tiff.parent_path().empty() ? "." : tiff.parent_path(), none) &&
        !fs::exists(fs::symlink_status(tiff, none))) {
      std::ofstream(tiff, std::ios::binary) << kEarlier;
      if (ReadFileBytes(tiff) == kEarlier) left[tiff.lexically_normal().string()] = kEarlier;
    }
  }
  ChildOptions options = base;
  options.workDir = c.workDir;
  const ChildResult result =
      RunChild(FOTRIX_SIM_PATH, WithName(c.shape, c.argument, c.simOptions), options);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_EQ(result.out, Console(c.shape, tiffName, c.step, c.status, c.where));
  EXPECT_EQ(result.err, Named(c.err, tiffName));
  EXPECT_TRUE(SameFiles(FilesIn(dir), left));
  const Reference& reference = ReferenceRun(c.shape);
  ASSERT_TRUE(reference.made);
  ExpectNothingLost(dir, result, reference);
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
      if (!entry.is_symlink()) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
      }
      fs::remove_all(entry.path());
    }
  }
  // Each case without, then with an earlier file of the TIFF file's name.
  void CheckAll(const std::vector<FaultCase>& cases, const ChildOptions& options) {
    for (const FaultCase& c : cases) {
      for (const bool earlier : {false, true}) {
        CheckFaultRun(c, dir_, options, earlier);
        Clear();
      }
    }
  }
};

TEST_F(FaultRunTest, FileThatCannotBeCreatedStopsWithItsCodeAndKeepsTheFilesBefore) {
  const Reference& colour = ReferenceRun(kColour);
  ASSERT_TRUE(colour.made);
  const std::vector<FaultCase> cases = {
      {"missing directory",
       kGrey,
       "nodir\\pic",
       nullptr,
       3,
       1,
       kCreate,
       {},
       "fotrix: cannot create '@': No such file or directory\n"},
      {"a plain file where the directory should be",
       kGrey,
       "PLAIN\\pic",
       [] { std::ofstream("PLAIN") << "x"; },
       3,
       1,
       kCreate,
       {{"PLAIN", "x"}},
       "fotrix: cannot create '@': Not a directory\n"},
      {"output name is a directory",
       kGrey,
       "pic",
       [] { fs::create_directory("PIC.TIF"); },
       5,
       1,
       kCreate,
       {},
       "fotrix: cannot create '@': Is a directory\n"},
      {"colour, missing directory for the TIFF file", kColour, "nodir\\pic", nullptr, 3,
       kColourTiffLine, kCreate, AllPlanes(colour),
       "fotrix: cannot create '@': No such file or directory\n"},
      {"colour, a directory in the place of the green plane",
       kColour,
       "pic",
       [] { fs::create_directory("VORPEX.GRN"); },
       5,
       kGreenPlaneLine,
       kCreate,
       {{"VORPEX.RED", colour.planes[0]}},
       "fotrix: cannot create 'VORPEX.GRN': a directory is in its place\n"},
      {"colour, a symbolic link in the place of the red plane",
       kColour,
       "pic",
       [] {
         std::ofstream("VICTIM") << "another user's file";
         fs::create_symlink("VICTIM", "VORPEX.RED");
       },
       5,
       1,
       kCreate,
       {{"VICTIM", "another user's file"}, {"VORPEX.RED", "another user's file"}},
       "fotrix: cannot create 'VORPEX.RED': a symbolic link is in its place\n"},
      {"colour, a hard link in the place of the green plane",
       kColour,
       "pic",
       [] {
         std::ofstream("OTHER") << "a file of two names";
         fs::create_hard_link("OTHER", "VORPEX.GRN");
       },
       5,
       kGreenPlaneLine,
       kCreate,
       {{"VORPEX.RED", colour.planes[0]},
        {"OTHER", "a file of two names"},
        {"VORPEX.GRN", "a file of two names"}},
       "fotrix: cannot create 'VORPEX.GRN': it has other hard links\n"},
  };
  CheckAll(cases, {});
}

// As root the run goes as an unprivileged user, for whom the permissions
// hold; the working directory is open to it.
TEST_F(FaultRunTest, ReadOnlyDirectoryOrFileIsAccessDenied) {
  if (const std::string problem = UnprivilegedChildProblem(); !problem.empty()) {
    GTEST_SKIP() << problem;
  }
  const Reference& colour = ReferenceRun(kColour);
  ASSERT_TRUE(colour.made);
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
  const std::string denied = "fotrix: cannot create '@': Permission denied\n";
  const std::vector<FaultCase> cases = {
      {"read-only directory", kGrey, "RO\\pic", readOnlyDirectory, 5, 1, kCreate, {}, denied},
      {"read-only file",
       kGrey,
       "pic",
       readOnlyFile("PIC.TIF"),
       5,
       1,
       kCreate,
       {{"PIC.TIF", "an older file"}},
       denied},
      {"colour, read-only working directory",
       kColour,
       "pic",
       readOnlyDirectory,
       5,
       1,
       kCreate,
       {},
       "fotrix: cannot create 'VORPEX.RED': Permission denied\n",
       "RO"},
      {"colour, read-only plane file of an earlier run",
       kColour,
       "pic",
       readOnlyFile("VORPEX.GRN"),
       5,
       kGreenPlaneLine,
       kCreate,
       {{"VORPEX.RED", colour.planes[0]}, {"VORPEX.GRN", "an older file"}},
       "fotrix: cannot create 'VORPEX.GRN': Permission denied\n"},
      {"colour, read-only directory for the TIFF file", kColour, "RO\\pic", readOnlyDirectory, 5,
       kColourTiffLine, kCreate, AllPlanes(colour), denied},
  };
  fs::permissions(dir_, fs::perms::all);
  ChildOptions unprivileged;
  unprivileged.unprivileged = true;
  CheckAll(cases, unprivileged);

  // A working directory that may be written but not read: no lock and no
  // flush of the directory, but the colour run completes.
  fs::create_directory("WO");
  fs::permissions("WO", fs::perms::owner_all | fs::perms::group_write | fs::perms::group_exec |
                            fs::perms::others_write | fs::perms::others_exec);
  ChildOptions writeOnly = unprivileged;
  writeOnly.workDir = "WO";
  const ChildResult blind = RunChild(FOTRIX_SIM_PATH, WithName(kColour, "pic"), writeOnly);
  EXPECT_EQ(blind.status, 0) << blind.err;
  EXPECT_TRUE(SameFiles(FilesIn(dir_), (Files{{"WO/PIC.TIF", colour.tiff}})));
  Clear();

  // A file that may be written in a directory where no file can be made
  // is written in place, as it stands.
  for (const RunShape& shape : {kGrey, kColour}) {
    SCOPED_TRACE(shape.colour ? "colour" : "greyscale");
    readOnlyDirectory();
    fs::permissions("RO", fs::perms::all);
    std::ofstream("RO/PIC.TIF") << kEarlier;
    fs::permissions("RO/PIC.TIF", fs::perms::all);
    fs::permissions("RO", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const ChildResult result = RunChild(FOTRIX_SIM_PATH, WithName(shape, "RO\\pic"), unprivileged);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, CrLfLines(ProgressLines(shape, "RO\\PIC.TIF")));
    const Reference& reference = ReferenceRun(shape);
    ASSERT_TRUE(reference.made);
    EXPECT_TRUE(SameFiles(FilesIn(dir_), (Files{{"RO/PIC.TIF", reference.tiff}})));
    Clear();
  }
}

// Descriptors 0 to 2 are taken; a colour run's lock on its directory takes
// the next, the plane files and then the TIFF file the one after, and the
// merge's red, green and blue plane files follow. The loader needs one free
// descriptor to start the program, so where the first file the run opens
// is to find none, a trace file holds that descriptor.
TEST_F(FaultRunTest, TooManyOpenFilesIs4AtTheFileThatFindsNoDescriptor) {
  const Reference& colour = ReferenceRun(kColour);
  ASSERT_TRUE(colour.made);
  const std::vector<std::string> traced = {"--trace", "/dev/null"};
  const std::string noTiff = "fotrix: cannot create '@': Too many open files\n";
  const std::string noPlane = "fotrix: cannot open 'VORPEX.@': Too many open files\n";
  struct Case {
    const char* name;
    RunShape shape;
    long limit;
    std::vector<std::string> simOptions;
    size_t step;
    CodeLocation where;
    Files left;
    std::string err;
  };
  const Case cases[] = {
      {"greyscale, none for the TIFF file", kGrey, 4, traced, 1, kCreate, {}, noTiff},
      {"colour, none for the lock",
       kColour,
       4,
       traced,
       kNoLine,
       kLockOpen,
       {},
       "fotrix: cannot open the working directory to lock the plane files: Too many open "
       "files\n"},
      {"colour, none for the red plane",
       kColour,
       5,
       traced,
       1,
       kCreate,
       {},
       "fotrix: cannot create 'VORPEX.RED': Too many open files\n"},
      {"colour, none for opening the red plane",
       kColour,
       5,
       {},
       kColourTiffLine,
       kOpenRed,
       AllPlanes(colour),
       Named(noPlane, "RED")},
      {"colour, none for the green plane",
       kColour,
       6,
       {},
       kColourTiffLine,
       kOpenGreen,
       AllPlanes(colour),
       Named(noPlane, "GRN")},
      {"colour, none for the blue plane",
       kColour,
       7,
       {},
       kColourTiffLine,
       kOpenBlue,
       AllPlanes(colour),
       Named(noPlane, "BLU")},
  };
  for (const Case& c : cases) {
    ChildOptions options;
    options.openFilesLimit = c.limit;
    for (const bool earlier : {false, true}) {
      CheckFaultRun(
          {c.name, c.shape, "pic", nullptr, 4, c.step, c.where, c.left, c.err, {}, c.simOptions},
          dir_, options, earlier);
      Clear();
    }
  }
  ChildOptions enough;
  enough.openFilesLimit = 8;
  const ChildResult result = RunChild(FOTRIX_SIM_PATH, WithName(kColour, "pic"), enough);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(SameFiles(FilesIn(dir_), (Files{{"PIC.TIF", colour.tiff}})));
}

// A file size limit is a disk that is full at that size: the write that
// crosses it stores what fits and the run stops with 101, not with SIGXFSZ.
TEST_F(FaultRunTest, FileSizeLimitIsAFullDisk) {
  const Reference& colour = ReferenceRun(kColourCut);
  ASSERT_TRUE(colour.made);
  const std::string tooLarge = "fotrix: cannot write '@': File too large\n";
  const std::vector<FaultCase> cases = {
      {"greyscale", kGrey, "pic", nullptr, 101, 1, kBufferWrite, {}, tooLarge},
      {"colour merge", kColourCut, "pic", nullptr, 101, kColourTiffLine, kMergeWrite,
       AllPlanes(colour), tooLarge},
  };
  ChildOptions options;
  options.fileSizeLimitBytes = 100000;
  CheckAll(cases, options);
}

// The signal lost after a colour capture: status 69, the plane files
// written so far left in place, no TIFF file. A capture is 64 passes.
TEST_F(FaultRunTest, SignalLostAfterAColourCaptureLeavesThePlaneFilesWrittenSoFar) {
  const Reference& colour = ReferenceRun(kColour);
  ASSERT_TRUE(colour.made);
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
    const ChildResult result =
        RunChild(FOTRIX_SIM_PATH, WithName(kColour, "pic", {"--fault", c.fault}));
    EXPECT_EQ(result.status, 69);
    EXPECT_EQ(result.out, OpenConsole(lines, c.step));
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
      {"greyscale",
       kGrey,
       "ROFS\\pic",
       nullptr,
       150,
       1,
       kCreate,
       {},
       "fotrix: cannot create '@': Read-only file system\n"},
      {"colour, working directory on it",
       kColour,
       "pic",
       nullptr,
       150,
       1,
       kCreate,
       {},
       "fotrix: cannot create 'VORPEX.RED': Read-only file system\n",
       "ROFS"},
  };
  for (const FaultCase& c : cases) CheckFaultRun(c, dir_, {}, false);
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
    ASSERT_TRUE(reference.made);
    const std::map<std::string, const std::string*> complete = {
        {"PIC.TIF", &reference.tiff},
        {"VORPEX.RED", &reference.planes[0]},
        {"VORPEX.GRN", &reference.planes[1]},
        {"VORPEX.BLU", &reference.planes[2]}};
    const std::vector<std::string> lines = ProgressLines(c.shape, "PIC.TIF");
    for (const bool earlier : {false, true}) {
      // The TIFF file's bytes go to a file of another name, which a
      // failure removes; an earlier file stays as it was.
      const Files before = earlier ? Files{{"PIC.TIF", kEarlier}} : Files{};
      const auto leaveRoom = [&](size_t room) {
        for (const auto& entry : fs::directory_iterator("FULL")) fs::remove_all(entry.path());
        size_t taken = 0;
        for (const auto& [file, bytes] : before) {
          std::ofstream("FULL/" + file, std::ios::binary) << bytes;
          taken += PagesUp(bytes.size(), kPage);
        }
        std::ofstream("FULL/FILLER", std::ios::binary)
            << std::string(kCapacity - room - taken, '\0');
      };
      std::map<std::string, size_t> written;  // bytes of each file before write k
      for (size_t k = 0; k < c.writes.size(); ++k) {
        const Write& failing = c.writes[k];
        SCOPED_TRACE(std::string(c.name) + (earlier ? ", earlier file" : "") + ", write " +
                     std::to_string(k + 1) + " of " + failing.file);
        size_t room = 0;
        for (const auto& [file, bytes] : written) room += PagesUp(bytes, kPage);
        leaveRoom(room);
        const ChildResult result = RunChild(FOTRIX_SIM_PATH, WithName(c.shape, "pic"), options);
        EXPECT_EQ(result.status, 101);
        EXPECT_EQ(result.out, StoppedConsole(lines, failing.step, 101, failing.where));
        EXPECT_EQ(result.err,
                  "fotrix: cannot write '" + failing.file + "': No space left on device\n");
        // The failing write fills the last page its file had begun.
        Files left = before;
        for (const auto& [file, bytes] : written) {
          if (file != "PIC.TIF") left[file] = complete.at(file)->substr(0, bytes);
        }
        const size_t already = written[failing.file];
        if (failing.file != "PIC.TIF") {
          left[failing.file] = complete.at(failing.file)->substr(0, PagesUp(already, kPage));
        }
        Files found = FilesIn("FULL");
        found.erase("FILLER");
        EXPECT_TRUE(SameFiles(found, left));
        ExpectNothingLost("FULL", result, reference);
        written[failing.file] += failing.bytes;
      }
      SCOPED_TRACE(std::string(c.name) + (earlier ? ", earlier file" : "") +
                   ", room for every write");
      size_t room = 0;
      for (const auto& [file, bytes] : written) room += PagesUp(bytes, kPage);
      leaveRoom(room);
      const ChildResult result = RunChild(FOTRIX_SIM_PATH, WithName(c.shape, "pic"), options);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.out, CrLfLines(lines));
      Files found = FilesIn("FULL");
      found.erase("FILLER");
      EXPECT_TRUE(SameFiles(found, (Files{{"PIC.TIF", reference.tiff}})));
    }
  }
}

// A FIFO in a plane file's place, with a reader waiting on it: the run
// stops before it opens the FIFO, and the reader gets nothing.
TEST_F(FaultRunTest, FifoInThePlaceOfAPlaneFileIsRefusedAndGetsNothing) {
  const Reference& colour = ReferenceRun(kColour);
  ASSERT_TRUE(colour.made);
  ASSERT_EQ(mkfifo("VORPEX.BLU", 0600), 0);
  const int reader = open("VORPEX.BLU", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const ChildResult result = RunChild(FOTRIX_SIM_PATH, WithName(kColour, "pic"));
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.out, Console(kColour, "PIC.TIF", 5, 5, kCreate));
  EXPECT_EQ(result.err, "fotrix: cannot create 'VORPEX.BLU': a FIFO is in its place\n");
  char byte = 0;
  EXPECT_LE(read(reader, &byte, 1), 0) << "something was written into the FIFO";
  close(reader);
  EXPECT_TRUE(SameFiles(
      FilesIn(dir_), (Files{{"VORPEX.RED", colour.planes[0]}, {"VORPEX.GRN", colour.planes[1]}})));
}

// While another colour run holds the directory's lock, a colour run there
// stops before its first capture and leaves everything as it was; a
// greyscale run, which has no plane files, goes on.
TEST_F(FaultRunTest, SecondColourRunInADirectoryStopsBeforeItCaptures) {
  const Reference& greyReference = ReferenceRun(kGrey);
  ASSERT_TRUE(greyReference.made);
  const Reference& colourReference = ReferenceRun(kColour);
  ASSERT_TRUE(colourReference.made);
  std::ofstream("PIC.TIF") << kEarlier;
  const int held = open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const ChildResult colour = RunChild(FOTRIX_SIM_PATH, WithName(kColour, "pic"));
  EXPECT_EQ(colour.status, 5);
  EXPECT_EQ(colour.out, RuntimeErrorLine(5, {0x0007, 0x0002}));
  EXPECT_EQ(colour.err,
            "fotrix: another colour capture in this directory is using the plane files\n");
  EXPECT_TRUE(SameFiles(FilesIn(dir_), (Files{{"PIC.TIF", kEarlier}})));
  const ChildResult grey = RunChild(FOTRIX_SIM_PATH, WithName(kGrey, "pic"));
  EXPECT_EQ(grey.status, 0);
  EXPECT_TRUE(SameFiles(FilesIn(dir_), (Files{{"PIC.TIF", greyReference.tiff}})));
  close(held);
  const ChildResult after = RunChild(FOTRIX_SIM_PATH, WithName(kColour, "pic"));
  EXPECT_EQ(after.status, 0);
  EXPECT_TRUE(SameFiles(FilesIn(dir_), (Files{{"PIC.TIF", colourReference.tiff}})));
}

// The trace goes into a FIFO that the test reads up to the green pass's
// signal selection and then leaves: the run waits in the green capture,
// its red plane written, while the test puts another file in that plane's
// place. The merge finds it is not the run's own.
TEST_F(FaultRunTest, PlaneFileReplacedBetweenThePassesIs100AndOneDeletedIs2) {
  const Reference& colour = ReferenceRun(kColour);
  ASSERT_TRUE(colour.made);
  struct Case {
    const char* name;
    std::function<void()> replace;
    std::string err;
    Files left;
    int status = 100;
    CodeLocation where = {0x0006, 0x0010};
  };
  const std::string other(colour.planes[0].size(), '\x11');
  const Case cases[] = {
      {"deleted",
       [] { fs::remove("VORPEX.RED"); },
       "fotrix: cannot open 'VORPEX.RED': No such file or directory\n",
       {},
       2,
       kOpenRed},
      {"another file of the same size renamed over it",
       [&] {
         std::ofstream("NEW", std::ios::binary) << other;
         fs::rename("NEW", "VORPEX.RED");
       },
       "fotrix: plane file 'VORPEX.RED' is not the file this run wrote (replaced since)\n",
       {{"VORPEX.RED", other}}},
      {"cut short in place",
       [] { fs::resize_file("VORPEX.RED", 100); },
       "fotrix: plane file 'VORPEX.RED' is not as this run wrote it (changed in size)\n",
       {{"VORPEX.RED", colour.planes[0].substr(0, 100)}}},
      {"a symbolic link in its place",
       [&] {
         std::ofstream("ELSEWHERE", std::ios::binary) << colour.planes[0];
         fs::remove("VORPEX.RED");
         fs::create_symlink("ELSEWHERE", "VORPEX.RED");
       },
       "fotrix: plane file 'VORPEX.RED' was replaced by a symbolic link\n",
       {{"VORPEX.RED", colour.planes[0]}, {"ELSEWHERE", colour.planes[0]}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream("PIC.TIF") << kEarlier;
    ASSERT_EQ(mkfifo("TRACE", 0600), 0);
    const int out = UnlinkedTempFile();
    const int err = UnlinkedTempFile();
    const pid_t pid =
        StartChild(FOTRIX_SIM_PATH, WithName(kColour, "pic", {"--trace", "TRACE"}), {}, out, err);
    const int trace = open("TRACE", O_RDONLY);  // waits for the run to open it
    ASSERT_GE(trace, 0);
    fcntl(trace, F_SETPIPE_SZ, 1 << 20);
    std::string text;
    std::vector<char> chunk(1 << 20);
    while (text.find(" 300 W 01 ") == std::string::npos) {
      const ssize_t got = read(trace, chunk.data(), chunk.size());
      ASSERT_GT(got, 0) << "the trace ended before the green pass";
      text.append(chunk.data(), static_cast<size_t>(got));
    }
    c.replace();
    while (read(trace, chunk.data(), chunk.size()) > 0) {
    }
    close(trace);
    EXPECT_EQ(WaitChild(pid), c.status);
    EXPECT_EQ(WholeFile(out), Console(kColour, "PIC.TIF", kColourTiffLine, c.status, c.where));
    EXPECT_EQ(WholeFile(err), c.err);
    close(out);
    close(err);
    fs::remove("TRACE");
    Files left = c.left;
    left["PIC.TIF"] = kEarlier;
    left["VORPEX.GRN"] = colour.planes[1];
    left["VORPEX.BLU"] = colour.planes[2];
    EXPECT_TRUE(SameFiles(FilesIn(dir_), left));
    Clear();
  }
}

// The fsync shim holds the run where the TIFF file is complete but not yet
// flushed, under its temporary name, or makes a flush fail. A signal that
// ends the run removes the temporary file; Ctrl-C lets the write finish;
// SIGKILL leaves the temporary file. The earlier file stays whole unless
// the new one took its place.
TEST_F(FaultRunTest, KilledOrFailedFlushLeavesTheEarlierFileWhole) {
  struct Case {
    const char* name;
    RunShape shape;
    std::string plan;
    std::function<void(pid_t)> act;  // on the stopped run; null: it does not stop
    int status;
    std::string out;  // "": the progress lines to the TIFF file's, left open
    std::string err;
    bool replaced;       // the new picture took the earlier file's place
    bool temporaryLeft;  // a file PIC.TIF.XXXXXX is left
  };
  const auto signalled = [](int number) {
    return [number](pid_t pid) {
      kill(pid, number);
      kill(pid, SIGCONT);
    };
  };
  const auto open = [](const RunShape& shape) {
    const std::vector<std::string> lines = ProgressLines(shape, "PIC.TIF");
    std::string text = CrLfLines(lines);
    return text.substr(0, text.size() - 2);
  };
  const Case cases[] = {
      {"greyscale, SIGTERM", kGrey, "stop", signalled(SIGTERM), 128 + SIGTERM, open(kGrey), "",
       false, false},
      {"colour, SIGTERM", kColour, "stop", signalled(SIGTERM), 128 + SIGTERM, open(kColour), "",
       false, false},
      {"colour, SIGHUP", kColour, "stop", signalled(SIGHUP), 128 + SIGHUP, open(kColour), "", false,
       false},
      {"colour, SIGKILL", kColour, "stop", signalled(SIGKILL), 128 + SIGKILL, open(kColour), "",
       false, true},
      {"colour, Ctrl-C", kColour, "stop", signalled(SIGINT), 255, open(kColour), "", true, false},
      {"colour, the file's flush fails", kColour, "eio", nullptr, 162,
       open(kColour) + RuntimeErrorLine(162, {0x0005, 0x0005}),
       "fotrix: cannot flush 'PIC.TIF' to the disk: Input/output error\n", false, false},
      {"colour, the directory's flush fails", kColour, "pass eio", nullptr, 162,
       open(kColour) + RuntimeErrorLine(162, {0x0005, 0x0007}),
       "fotrix: cannot flush the directory of 'PIC.TIF': Input/output error\n", true, false},
      {"colour, a directory put in the file's place", kColour, "stop",
       [&](pid_t pid) {
         fs::remove("PIC.TIF");
         fs::create_directories("PIC.TIF/INSIDE");
         kill(pid, SIGCONT);
       },
       5, open(kColour) + RuntimeErrorLine(5, {0x0005, 0x0006}),
       "fotrix: cannot replace 'PIC.TIF': Is a directory\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reference& reference = ReferenceRun(c.shape);
    ASSERT_TRUE(reference.made);
    std::ofstream("PIC.TIF") << kEarlier;
    ChildOptions options;
    options.fsyncPlan = c.plan;
    const int out = UnlinkedTempFile();
    const int err = UnlinkedTempFile();
    const pid_t pid = StartChild(FOTRIX_SIM_PATH, WithName(c.shape, "pic"), options, out, err);
    if (c.act) {
      ASSERT_TRUE(AwaitChildStop(pid)) << "the run did not come to its flush";
      // Held at the flush: the picture is complete beside the earlier file.
      size_t temporaries = 0;
      for (const auto& [name, bytes] : FilesIn(dir_)) {
        if (!name.starts_with("PIC.TIF.")) continue;
        ++temporaries;
        EXPECT_TRUE(bytes == reference.tiff) << name;
      }
      EXPECT_EQ(temporaries, 1U);
      EXPECT_EQ(ReadFileBytes("PIC.TIF"), kEarlier);
      c.act(pid);
    }
    EXPECT_EQ(WaitChild(pid), c.status);
    EXPECT_EQ(WholeFile(out), c.out);
    EXPECT_EQ(WholeFile(err), c.err);
    close(out);
    close(err);
    Files found = FilesIn(dir_);
    size_t temporaries = 0;
    for (auto it = found.begin(); it != found.end();) {
      if (it->first.starts_with("PIC.TIF.")) {
        ++temporaries;
        it = found.erase(it);
      } else {
        ++it;
      }
    }
    EXPECT_EQ(temporaries, c.temporaryLeft ? 1U : 0U);
    Files left;
    if (fs::is_regular_file("PIC.TIF")) left["PIC.TIF"] = c.replaced ? reference.tiff : kEarlier;
    const bool planesLeft = c.shape.colour && !(c.replaced && c.status == 255);
    if (planesLeft) {
      left["VORPEX.RED"] = reference.planes[0];
      left["VORPEX.GRN"] = reference.planes[1];
      left["VORPEX.BLU"] = reference.planes[2];
    }
    EXPECT_TRUE(SameFiles(found, left));
    Clear();
  }
}

}  // namespace
}  // namespace fotrix
