#include "imagefile/image_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::vector<size_t> Repeated(size_t size, size_t times, std::vector<size_t> tail = {}) {
  std::vector<size_t> sizes(times, size);
  sizes.insert(sizes.end(), tail.begin(), tail.end());
  return sizes;
}

void WriteJunk(const fs::path& path, size_t size) {
  std::ofstream(path, std::ios::binary) << std::string(size, '\x5A');
}

class ImageWriterTest : public TempDirTest {};

// Each buffer goes out in one write; the file holds exactly the cut lines.
TEST_F(ImageWriterTest, WritesOneBlockPerBufferWithTheCutLines) {
  struct Case {
    const char* name;
    WriteMode mode;
    Cuts cuts;
    size_t headerWrite;  // 0 in RawPlane
    std::vector<size_t> pixelWrites;
  };
  const Case cases[] = {
      {"whole lines, default frame", WriteMode::TiffGrey, {}, 376, Repeated(32640, 6, {8960})},
      {"cut 8 left and right",
       WriteMode::TiffGrey,
       {false, 0, 0, 8, 8},
       364,
       Repeated(31824, 6, {8736})},
      {"whole lines, top and bottom cut",
       WriteMode::RawPlane,
       {true, 10, 20, 0, 0},
       0,
       Repeated(32640, 11, {31360})},
      {"one full buffer", WriteMode::RawPlane, {false, 269, 0, 0, 0}, 0, {32640}},
      {"last buffer full", WriteMode::RawPlane, {false, 14, 0, 0, 0}, 0, Repeated(32640, 6)},
      {"right cut only", WriteMode::RawPlane, {false, 0, 0, 0, 5}, 0, Repeated(32385, 6, {8890})},
      {"one column", WriteMode::RawPlane, {false, 0, 0, 639, 0}, 0, Repeated(51, 6, {14})},
      {"cuts on every side",
       WriteMode::RawPlane,
       {true, 2, 4, 3, 1},
       0,
       Repeated(32436, 12, {13992})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRecords run = MakeRun(c.cuts, false);
    const std::string name =
        c.mode == WriteMode::TiffGrey ? std::string("PIC.TIF") : std::string(PlaneFileNames[1]);
    WriteJunk(name, 300000);  // an older, longer file of the name is replaced
    StartWriteLog();
    if (c.mode == WriteMode::TiffGrey) {
      WriteGreyscale(run, name, 1);
    } else {
      WritePlane(run, 1);
    }
    std::vector<size_t> writes = StopWriteLog();
    if (c.headerWrite != 0) {
      ASSERT_FALSE(writes.empty());
      EXPECT_EQ(writes.front(), c.headerWrite);
      writes.erase(writes.begin());
    }
    EXPECT_EQ(writes, c.pixelWrites);
    const std::string file = ReadFileBytes(name);
    ASSERT_GE(file.size(), c.headerWrite);
    EXPECT_TRUE(
        SameBytes(std::string_view(file).substr(c.headerWrite), ExpectedPlane(run.geometry, 1)));
  }
}

// The new file takes the earlier one's place whole, with its permissions,
// and no other file is left beside it.
TEST_F(ImageWriterTest, EarlierFileIsReplacedWithItsPermissions) {
  RunRecords run = MakeRun({}, false);
  WriteJunk("PIC.TIF", 300000);
  fs::permissions("PIC.TIF", fs::perms::owner_read | fs::perms::owner_write);
  const mode_t previous = umask(0);
  WriteGreyscale(run, "PIC.TIF");
  umask(previous);
  EXPECT_EQ(fs::status("PIC.TIF").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFileBytes("PIC.TIF").size(), 205176U);
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

TEST_F(ImageWriterTest, FileThatCannotBeCreatedStopsBeforeAnyWrite) {
  RunRecords run = MakeRun({}, false);
  const Stop noDirectory = StopOf([&] { WriteGreyscale(run, "NODIR\\PIC.TIF"); });
  EXPECT_EQ(noDirectory.status, 3);
  EXPECT_EQ(noDirectory.console, "Runtime error 003 at 0005:0001.\r\n");
  EXPECT_FALSE(fs::exists("NODIR"));

  fs::create_directory("PIC.TIF");
  const Stop directory = StopOf([&] { WriteGreyscale(run, "PIC.TIF"); });
  EXPECT_EQ(directory.status, 5);
  EXPECT_EQ(directory.console, "Runtime error 005 at 0005:0001.\r\n");
  EXPECT_TRUE(fs::is_empty("PIC.TIF"));
}

TEST_F(ImageWriterTest, ReadOnlyFileIsAccessDeniedAndKeepsItsBytes) {
  RunRecords run = MakeRun({}, false);
  fs::permissions(dir_, fs::perms::all);  // the child must reach the file
  WriteJunk("PIC.TIF", 10);
  fs::permissions("PIC.TIF",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ConsoleCapture console;
  EXPECT_EQ(StatusWithoutPrivilege([&] { WriteGreyscale(run, "PIC.TIF"); }), 5);
  EXPECT_EQ(console.Text(), "Runtime error 005 at 0005:0001.\r\n");
  EXPECT_EQ(ReadFileBytes("PIC.TIF"), std::string(10, '\x5A'));
}

}  // namespace
}  // namespace fotrix
