#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "image_fixture.h"
#include "test_support.h"

namespace fotrix {
namespace {

using namespace fotrix::testing;
namespace fs = std::filesystem;

constexpr CodeLocation kHere{0x0009, 0x0009};

class FileLayerTest : public TempDirTest {};

TEST_F(FileLayerTest, FailuresGiveTheirCodes) {
  std::ofstream("PLAIN") << "x";
  fs::create_directory("DIR");
  struct Case {
    const char* name;
    std::function<void()> operation;
    int code;
  };
  const Case cases[] = {
      {"create in a missing directory", [] { CreateFile("NODIR\\A", kHere); }, 3},
      {"create below a plain file", [] { CreateFile("PLAIN\\A", kHere); }, 3},
      {"create over a directory", [] { CreateFile("DIR", kHere); }, 5},
      {"open a missing file", [] { OpenWrittenFile("MISSING", {}, kHere, kHere); }, 2},
      {"open a directory for writing", [] { OpenWrittenFile("DIR", {}, kHere, kHere); }, 5},
      {"delete a missing file", [] { DeleteFile("MISSING", kHere); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Stop stop = StopOf(c.operation);
    EXPECT_EQ(stop.status, c.code);
    EXPECT_EQ(stop.console, RuntimeErrorLine(c.code, kHere));
  }
}

TEST_F(FileLayerTest, BackslashIsTheDirectorySeparator) {
  fs::create_directory("SUB");
  const FileHandle file = CreateFile("SUB\\NEW.TIF", kHere);
  const uint8_t bytes[] = {1, 2, 3};
  WriteFile(file, bytes, sizeof bytes, kHere);
  CloseFile(file, kHere);
  EXPECT_EQ(ReadFileBytes("SUB/NEW.TIF"), "\x01\x02\x03");
  DeleteFile("SUB\\NEW.TIF", kHere);
  EXPECT_FALSE(fs::exists("SUB/NEW.TIF"));
}

TEST_F(FileLayerTest, NewFileModeIsReadWriteForAllLessTheUmask) {
  for (const auto& [mask, mode] : {std::pair<mode_t, mode_t>{0, 0666}, {022, 0644}, {077, 0600}}) {
    const mode_t previous = umask(mask);
    CloseFile(CreateFile("NEW", kHere), kHere);
    umask(previous);
    struct stat status {};
    ASSERT_EQ(stat("NEW", &status), 0);
    EXPECT_EQ(status.st_mode & 0777, mode) << std::oct << mask;
    DeleteFile("NEW", kHere);
  }
}

TEST_F(FileLayerTest, ReadGivesFewerBytesOnlyAtTheEnd) {
  std::ofstream("DATA") << "abcdefg";
  const FileHandle file = OpenWrittenFile("DATA", IdentityOfPath("DATA"), kHere, kHere);
  uint8_t bytes[8] = {};
  EXPECT_EQ(ReadFile(file, bytes, 4, kHere), 4U);
  EXPECT_FALSE(AtEndOfFile(file, kHere));
  EXPECT_EQ(ReadFile(file, bytes + 4, 4, kHere), 3U);
  EXPECT_TRUE(AtEndOfFile(file, kHere));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes)), "abcdefg");
  CloseFile(file, kHere);
}

extern "C" void IgnoreSignal(int /*signal*/) {}

// A signal that reaches a write blocked on a full pipe makes the kernel
// give back a short count; the rest must still be written.
TEST(FileLayer, WriteGoesOnAfterAShortWrite) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int capacity = fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  struct sigaction interrupting {};
  interrupting.sa_handler = IgnoreSignal;  // no SA_RESTART: the write returns early
  struct sigaction previous {};
  sigaction(SIGUSR1, &interrupting, &previous);

  std::vector<uint8_t> data(16 * static_cast<size_t>(capacity));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const pthread_t writer = pthread_self();
  std::vector<uint8_t> received;
  std::thread reader([&] {
    int queued = 0;
    while (ioctl(fds[0], FIONREAD, &queued) == 0 && queued < capacity) usleep(1000);
    pthread_kill(writer, SIGUSR1);  // the writer waits for room now
    uint8_t chunk[4096];
    ssize_t got = 0;
    while ((got = read(fds[0], chunk, sizeof chunk)) > 0) {
      received.insert(received.end(), chunk, chunk + got);
    }
  });
  WriteFile(FileHandle{fds[1], "pipe"}, data.data(), data.size(), kHere);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(received, data);
}

}  // namespace
}  // namespace fotrix
