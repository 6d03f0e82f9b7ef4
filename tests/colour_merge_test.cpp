#include "imagefile/colour_merge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_fixture.h"
#include "test_support.h"
#include "write_log.h"

namespace fotrix {
namespace {

using namespace fotrix::testing;
namespace fs = std::filesystem;

constexpr Cuts kFullFrame{true, 0, 0, 0, 0};
constexpr Cuts kFullField{false, 0, 0, 0, 0};
constexpr Cuts k254x43{false, 200, 77, 300, 86};
constexpr Cuts k240x91{false, 100, 129, 200, 200};  // planes of exactly one chunk
constexpr Cuts k100x20{false, 150, 150, 270, 270};

size_t PlaneBytes(const RunRecords& run) {
  return static_cast<size_t>(run.geometry.outWidth) * static_cast<size_t>(run.geometry.outHeight);
}

bool AnyPlaneFileLeft() {
  for (const std::string_view name : PlaneFileNames) {
    if (fs::exists(name)) return true;
  }
  return false;
}

class ColourMergeTest : public TempDirTest {};

TEST_F(ColourMergeTest, MergesInChunksAndDeletesThePlaneFiles) {
  struct Case {
    const char* name;
    Cuts cuts;
    size_t headerBytes;
    std::vector<size_t> mergeWrites;
  };
  // A chunk is a sixth of the buffers, in whole groups of 16 bytes: 13
  // buffers of 32768 bytes give 70992 bytes of each plane, 7 give 38224,
  // the 4 of a small picture 21840.
  const auto chunks = [](size_t count, size_t chunk, size_t last) {
    std::vector<size_t> writes(count, 3 * chunk);
    writes.push_back(3 * last);
    return writes;
  };
  const Case cases[] = {
      {"640x640", kFullFrame, 1192, chunks(5, 70992, 54640)},
      {"640x320", kFullField, 0, chunks(5, 38224, 13680)},
      // The last chunk ends the loop when it fills the plane: no empty one.
      {"240x91", k240x91, 0, {65520}},
      {"254x43", k254x43, 0, {32766}},
      {"100x20", k100x20, 0, {6000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRecords run = MakeRun(c.cuts, true);
    for (int signal = 0; signal < 3; ++signal) WritePlane(run, signal);
    StartWriteLog();
    WriteMerged(run, "PIC.TIF");
    std::vector<size_t> writes = StopWriteLog();
    ASSERT_FALSE(writes.empty());
    const size_t header = writes.front();
    if (c.headerBytes != 0) {
      EXPECT_EQ(header, c.headerBytes);
    }
    writes.erase(writes.begin());
    EXPECT_EQ(writes, c.mergeWrites);
    const std::string file = ReadFileBytes("PIC.TIF");
    ASSERT_GE(file.size(), header);
    EXPECT_TRUE(SameBytes(std::string_view(file).substr(header), ExpectedRgb(run.geometry)));
    EXPECT_FALSE(AnyPlaneFileLeft());
  }
}

TEST_F(ColourMergeTest, MissingPlaneFileIs2AndLeavesTheOthers) {
  const CodeLocation opens[] = {{6, 1}, {6, 2}, {6, 3}};
  for (int missing = 0; missing < 3; ++missing) {
    SCOPED_TRACE(PlaneFileNames[static_cast<size_t>(missing)]);
    RunRecords run = MakeRun(k100x20, true);
    for (int signal = 0; signal < 3; ++signal) WritePlane(run, signal);
    fs::remove(PlaneFileNames[static_cast<size_t>(missing)]);
    StartWriteLog();
    const Stop stop = StopOf([&] { WriteMerged(run, "PIC.TIF"); });
    const std::vector<size_t> writes = StopWriteLog();
    EXPECT_EQ(stop.status, 2);
    EXPECT_EQ(stop.console, RuntimeErrorLine(2, opens[missing]));
    EXPECT_EQ(writes.size(), 1U);  // the header, nothing else
    EXPECT_FALSE(fs::exists("PIC.TIF"));
    for (int signal = 0; signal < 3; ++signal) {
      const std::string_view name = PlaneFileNames[static_cast<size_t>(signal)];
      EXPECT_EQ(fs::exists(name), signal != missing) << name;
    }
  }
}

// The merge opens each plane file for reading and writing, so one made
// read-only between the passes stops it at that open; no TIFF file is left
// and every plane file stays as it was.
TEST_F(ColourMergeTest, ReadOnlyPlaneFileIs5AndLeavesThePlaneFiles) {
  const CodeLocation opens[] = {{6, 1}, {6, 2}, {6, 3}};
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(dir_, fs::perms::all);  // for the unprivileged child
  for (int locked = 0; locked < 3; ++locked) {
    const std::string_view lockedName = PlaneFileNames[static_cast<size_t>(locked)];
    SCOPED_TRACE(lockedName);
    RunRecords run = MakeRun(k100x20, true);
    ConsoleCapture console;
    const int status = StatusWithoutPrivilege([&] {
      for (int signal = 0; signal < 3; ++signal) WritePlane(run, signal);
      fs::permissions(lockedName, readOnly);
      WriteMerged(run, "PIC.TIF");
    });
    EXPECT_EQ(status, 5);
    EXPECT_EQ(console.Text(), RuntimeErrorLine(5, opens[locked]));
    EXPECT_FALSE(fs::exists("PIC.TIF"));
    for (int signal = 0; signal < 3; ++signal) {
      const std::string_view name = PlaneFileNames[static_cast<size_t>(signal)];
      EXPECT_TRUE(SameBytes(ReadFileBytes(name), ExpectedPlane(run.geometry, signal))) << name;
    }
    EXPECT_EQ(fs::status(lockedName).permissions() & fs::perms::all, readOnly);
    for (const std::string_view name : PlaneFileNames) fs::remove(name);
  }
}

// Planes that are not all outWidth x outHeight bytes long stop the merge
// before it writes a chunk it cannot fill from all three, or after the
// picture where one goes on beyond it, and stay on disk. Taken as the run's
// own, they come past the identity check to the chunks.
TEST_F(ColourMergeTest, UnequalPlaneFilesAre100AndStayInPlace) {
  struct Case {
    const char* name;
    Cuts cuts;
    long change[3];  // bytes added to (or taken from) red, green, blue
    size_t pixelBytesWritten;
  };
  const Case cases[] = {
      {"green one byte short", k254x43, {0, -1, 0}, 0},
      {"blue one byte short in the last chunk", kFullFrame, {0, 0, -1}, size_t{3} * 5 * 70992},
      {"all three one byte short", k100x20, {-1, -1, -1}, 0},
      {"red one byte long", k100x20, {1, 0, 0}, 6000},
      {"green one byte long", k100x20, {0, 1, 0}, 6000},
      {"blue one byte long behind a full chunk", k240x91, {0, 0, 1}, 65520},
      {"all three a chunk too long", k254x43, {21840, 21840, 21840}, 32766},
      {"all three one byte long", k254x43, {1, 1, 1}, 32766},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRecords run = MakeRun(c.cuts, true);
    std::vector<uintmax_t> sizes;
    for (int signal = 0; signal < 3; ++signal) {
      WritePlane(run, signal);
      const std::string_view name = PlaneFileNames[static_cast<size_t>(signal)];
      const long size = static_cast<long>(PlaneBytes(run)) + c.change[signal];
      if (c.change[signal] > 0) {
        std::ofstream(std::string(name), std::ios::app | std::ios::binary)
            << std::string(static_cast<size_t>(c.change[signal]), '\x33');
      } else {
        fs::resize_file(name, static_cast<uintmax_t>(size));
      }
      sizes.push_back(static_cast<uintmax_t>(size));
    }
    AdoptPlaneFiles(run);
    StartWriteLog();
    const Stop stop = StopOf([&] { WriteMerged(run, "PIC.TIF"); });
    const std::vector<size_t> writes = StopWriteLog();
    EXPECT_EQ(stop.status, 100);
    EXPECT_EQ(stop.console, "Runtime error 100 at 0006:000F.\r\n");
    ASSERT_FALSE(writes.empty());
    size_t written = 0;
    for (const size_t count : writes) written += count;
    EXPECT_EQ(written, writes[0] + c.pixelBytesWritten);
    EXPECT_FALSE(fs::exists("PIC.TIF"));
    for (int signal = 0; signal < 3; ++signal) {
      const std::string_view name = PlaneFileNames[static_cast<size_t>(signal)];
      ASSERT_TRUE(fs::exists(name)) << name;
      EXPECT_EQ(fs::file_size(name), sizes[static_cast<size_t>(signal)]) << name;
    }
    for (const std::string_view name : PlaneFileNames) fs::remove(name);
  }
}

}  // namespace
}  // namespace fotrix
