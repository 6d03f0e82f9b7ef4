// The console of a whole fotrix-sim run under Ctrl-C and when it goes
// away: what the run still writes, its exit status and its files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_fixture.h"
#include "test_support.h"

namespace fotrix {
namespace {

using namespace fotrix::testing;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

constexpr int kSamplesPerLine = 10;
constexpr int kPasses = 64;
constexpr auto kPatience = std::chrono::seconds(20);

const RunShape kGrey{{}, false, 640, 320};
const RunShape kColour{{"-t220"}, true, 640, 100};

// A child whose standard output is the write end of a pipe; the test
// reads the other end.
struct PipedChild {
  pid_t pid = -1;
  int out = -1;
};

PipedChild StartPiped(const std::vector<std::string>& arguments, const ChildOptions& options = {}) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = StartChild(FOTRIX_SIM_PATH, arguments, options, fds[1], STDERR_FILENO);
  close(fds[1]);
  return {pid, fds[0]};
}

// Reads until the text read ends with `ending`, the pipe ends, or the
// patience runs out.
std::string ReadUntil(int fd, std::string_view ending) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!text.ends_with(ending) && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char chunk[256];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  return text;
}

std::string ReadToEnd(int fd) { return ReadUntil(fd, std::string_view("\0never", 6)); }

// A FIFO at `path` that the test holds open for reading, for a run to take
// as its trace file: with nobody reading, the run waits in a trace write
// once the pipe is full, in the middle of a capture, whose trace is far
// larger than the pipe and the card's trace buffer together.
int HoldFifo(const std::string& path) {
  EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
  return open(path.c_str(), O_RDONLY | O_NONBLOCK);
}

// Waits until `fd` has bytes to read, then reads what is there.
std::string ReadSome(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(kPatience / std::chrono::milliseconds(1))) <= 0) return "";
  char chunk[4096];
  const ssize_t got = read(fd, chunk, sizeof chunk);
  return got > 0 ? std::string(chunk, static_cast<size_t>(got)) : "";
}

size_t SampleReadsIn(const std::string& trace) {
  size_t reads = 0;
  for (size_t at = trace.find(" 300 R "); at != std::string::npos;
       at = trace.find(" 300 R ", at + 1)) {
    ++reads;
  }
  return reads;
}

// What a run of `shape` gives when Ctrl-C comes during its first capture,
// which waits for the test to read its trace: a run with messages gets it
// once the digitising line stands, a quiet one once the capture has begun
// to trace (after the console took Ctrl-C).
struct BrokenRun {
  int status = -1;
  std::string console;
  size_t sampleReads = 0;  // in the trace
};

BrokenRun BreakDuringTheFirstCapture(const RunShape& shape, bool quiet) {
  const int trace = HoldFifo("trace");
  std::vector<std::string> simOptions = {"--trace", "trace"};
  if (quiet) simOptions.push_back("-q");
  const PipedChild child = StartPiped(WithName(shape, "pic", simOptions));
  BrokenRun run;
  std::string traced;
  if (quiet) {
    traced = ReadSome(trace);
  } else {
    run.console = ReadUntil(child.out, " ...");
  }
  kill(child.pid, SIGINT);
  traced += ReadToEnd(trace);
  close(trace);
  fs::remove("trace");
  run.console += ReadToEnd(child.out);
  close(child.out);
  run.status = WaitChild(child.pid);
  run.sampleReads = SampleReadsIn(traced);
  return run;
}

class ConsoleRunTest : public TempDirTest {};

// Ctrl-C during a capture: the capture still reads every sample, then the
// next console write ends the run: the line stays open and no file is
// written.
TEST_F(ConsoleRunTest, CtrlCDuringACaptureEndsTheRunAt255AfterTheCapture) {
  for (const RunShape& shape : {kGrey, kColour}) {
    SCOPED_TRACE(shape.colour ? "colour" : "greyscale");
    const BrokenRun run = BreakDuringTheFirstCapture(shape, false);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.console, ProgressLines(shape, "PIC.TIF").front());
    EXPECT_EQ(run.sampleReads, static_cast<size_t>(kPasses * shape.height * kSamplesPerLine))
        << "the capture ran to its end, and no other followed";
    EXPECT_TRUE(SameFiles(FilesIn(dir_), Files{}));
  }
}

// The system call the process waits in, as /proc shows it: its number and
// arguments, or "running".
std::string SystemCallOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  std::string call;
  std::getline(file, call);
  return call;
}

// Waits until the system call of the process is one of `wanted` (by its
// start) or, with none wanted, no longer `left`; gives back the call then,
// or "" when the patience ran out.
std::string AwaitSystemCall(pid_t pid, const std::vector<std::string>& wanted,
                            std::string_view left) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string call = SystemCallOf(pid);
    const bool isWanted = std::any_of(wanted.begin(), wanted.end(),
                                      [&](const std::string& w) { return call.starts_with(w); });
    if (!wanted.empty() ? isWanted : (call != left && call != "running")) {
      return call;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return "";
}

// The TIFF file is a FIFO that the test does not read until the run waits
// in a write of it and Ctrl-C has cut that write short: the write goes on
// to its end, the file gets every byte, and the break ends the run at the
// line end that follows.
TEST_F(ConsoleRunTest, CtrlCDuringAFileWriteLetsTheFileBeWrittenToItsEnd) {
  if (SystemCallOf(getpid()).empty()) GTEST_SKIP() << "/proc shows no system calls here";
  const Reference& reference = ReferenceRun(kGrey);
  ASSERT_TRUE(reference.made);
  ASSERT_EQ(mkfifo("PIC.TIF", 0600), 0);
  const int fifo = open("PIC.TIF", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  const PipedChild child = StartPiped({"pic"});
  const std::vector<std::string> lines = ProgressLines(kGrey, "PIC.TIF");
  std::string out = ReadUntil(child.out, lines[1]);
  // The pixel data goes out in a gathered write.
  const std::string blocked = AwaitSystemCall(
      child.pid, {std::to_string(SYS_write) + " ", std::to_string(SYS_writev) + " "}, "");
  ASSERT_FALSE(blocked.empty()) << "the run never waited in a write";
  kill(child.pid, SIGINT);
  // The interrupted write gives back what it stored before the test reads
  // on; the run then waits in the next write.
  EXPECT_FALSE(AwaitSystemCall(child.pid, {}, blocked).empty());
  fcntl(fifo, F_SETFL, 0);
  const std::string file = ReadToEnd(fifo);
  close(fifo);
  out += ReadToEnd(child.out);
  close(child.out);
  EXPECT_EQ(WaitChild(child.pid), 255);
  EXPECT_EQ(out, lines[0] + "\r\n" + lines[1]);
  EXPECT_TRUE(file == reference.tiff) << file.size() << " bytes of " << reference.tiff.size();
}

// A quiet run acts on a break where a run with messages would write: the
// first capture reads every sample, and the line end that would follow it
// ends the run at 255, with nothing written to the console or to a file.
TEST_F(ConsoleRunTest, CtrlCInAQuietRunIsActedOnWhereARunWithMessagesWouldWrite) {
  for (const RunShape& shape : {kGrey, kColour}) {
    SCOPED_TRACE(shape.colour ? "colour" : "greyscale");
    const BrokenRun run = BreakDuringTheFirstCapture(shape, true);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(run.sampleReads, static_cast<size_t>(kPasses * shape.height * kSamplesPerLine))
        << "the capture ran to its end, and no other followed";
    EXPECT_TRUE(SameFiles(FilesIn(dir_), Files{}));
  }
}

// A console whose reader has gone is a failed write (EPIPE, runtime error
// 160), never SIGPIPE; the runtime error line is lost with the console, the
// line on standard error says why. A quiet run never writes to the console
// and completes.
TEST_F(ConsoleRunTest, ConsoleWhoseReaderHasGoneIsTheRuntimeErrorOfTheFailedWrite) {
  const Reference& grey = ReferenceRun(kGrey);
  ASSERT_TRUE(grey.made);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    Files left;
    std::string err;
  };
  const Case cases[] = {
      {"reader gone before the start",
       {"pic"},
       160,
       {},
       "fotrix: cannot write to standard output: Broken pipe\n"},
      {"quiet, reader gone before the start", {"-q", "pic"}, 0, {{"PIC.TIF", grey.tiff}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    const int errFd = testing::UnlinkedTempFile();
    const pid_t pid = StartChild(FOTRIX_SIM_PATH, c.arguments, {}, fds[1], errFd);
    close(fds[1]);
    EXPECT_EQ(WaitChild(pid), c.status);
    EXPECT_EQ(WholeFile(errFd), c.err);
    close(errFd);
    EXPECT_TRUE(SameFiles(FilesIn(dir_), c.left));
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
  }

  // As `fotrix-sim pic | head -c 1`: the reader takes the first byte and
  // goes before the run can end, which its trace holds in the capture.
  const int trace = HoldFifo("trace");
  const PipedChild child = StartPiped({"--trace", "trace", "pic"});
  char first = 0;
  EXPECT_EQ(read(child.out, &first, 1), 1);
  close(child.out);
  EXPECT_EQ(first, 'D');
  ReadToEnd(trace);  // lets the capture end, if the run came to it
  close(trace);
  EXPECT_EQ(WaitChild(child.pid), 160);
  EXPECT_TRUE(SameFiles(FilesIn(dir_), Files{}));
}

// A console closed at the start is a failed write too (EBADF, runtime
// error 5). Its descriptor is never handed to a file: a quiet colour run
// that runs out of descriptors in the merge leaves its plane files and no
// runtime error line.
TEST_F(ConsoleRunTest, ConsoleClosedAtTheStartIsAFailedWriteAndNoFileTakesItsPlace) {
  const Reference& colour = ReferenceRun(kColour);
  ASSERT_TRUE(colour.made);
  const auto runClosed = [](const std::vector<std::string>& arguments, long openFiles) {
    ChildOptions options;
    options.openFilesLimit = openFiles;
    return WaitChild(StartChild(FOTRIX_SIM_PATH, arguments, options, -1, STDERR_FILENO));
  };
  EXPECT_EQ(runClosed({"pic"}, 0), 5);
  EXPECT_TRUE(SameFiles(FilesIn(dir_), Files{}));

  EXPECT_EQ(runClosed(WithName(kColour, "pic", {"-q"}), 5), 4);
  EXPECT_TRUE(SameFiles(FilesIn(dir_), (Files{{"VORPEX.BLU", colour.planes[2]},
                                              {"VORPEX.GRN", colour.planes[1]},
                                              {"VORPEX.RED", colour.planes[0]}})));
}

}  // namespace
}  // namespace fotrix
