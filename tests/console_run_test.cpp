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

// True once the process has a handler for SIGINT, as PrepareConsole sets.
bool CatchesInterrupt(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("SigCgt:")) continue;
    const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
    return ((caught >> (SIGINT - 1)) & 1U) != 0;
  }
  return false;
}

bool AwaitInterruptHandler(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!CatchesInterrupt(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

size_t SampleReadsIn(const std::string& tracePath) {
  std::ifstream trace(tracePath);
  size_t reads = 0;
  for (std::string line; std::getline(trace, line);) {
    if (line.find(" 300 R ") != std::string::npos) ++reads;
  }
  return reads;
}

class ConsoleRunTest : public TempDirTest {};

// With the card paced to the wall clock a capture takes some 2.6 seconds;
// Ctrl-C comes as soon as the digitising line stands. The capture still
// reads every sample, then the next console write ends the run: the line
// stays open and no file is written.
TEST_F(ConsoleRunTest, CtrlCDuringACaptureEndsTheRunAt255AfterTheCapture) {
  struct Case {
    const char* name;
    RunShape shape;
  };
  const Case cases[] = {{"greyscale", kGrey}, {"colour", kColour}};
  std::vector<PipedChild> children;
  std::vector<std::string> seen;
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"--realtime", "--trace", std::string(c.name) + ".trace"};
    const std::vector<std::string> words = WithName(c.shape, "pic");
    arguments.insert(arguments.end(), words.begin(), words.end());
    children.push_back(StartPiped(arguments));
  }
  for (size_t i = 0; i < children.size(); ++i) {
    seen.push_back(ReadUntil(children[i].out, " ..."));
    kill(children[i].pid, SIGINT);
  }
  for (size_t i = 0; i < children.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string rest = ReadToEnd(children[i].out);
    close(children[i].out);
    EXPECT_EQ(WaitChild(children[i].pid), 255);
    EXPECT_EQ(seen[i] + rest, ProgressLines(c.shape, "PIC.TIF").front());
    EXPECT_EQ(SampleReadsIn(std::string(c.name) + ".trace"),
              static_cast<size_t>(kPasses * c.shape.height * kSamplesPerLine))
        << "the capture ran to its end, and no other followed";
  }
  std::vector<std::string> names;
  for (const auto& [name, bytes] : FilesIn(dir_)) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"colour.trace", "greyscale.trace"}));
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

// A quiet run acts on a break where a run with messages would write: Ctrl-C
// during the first capture lets that capture read every sample, and the
// line end that would follow it ends the run at 255, with nothing written
// to the console or to a file.
TEST_F(ConsoleRunTest, CtrlCInAQuietRunIsActedOnWhereARunWithMessagesWouldWrite) {
  struct Case {
    const char* name;
    RunShape shape;
  };
  const Case cases[] = {{"greyscale", kGrey}, {"colour", kColour}};
  std::vector<PipedChild> children;
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"--realtime", "--trace", std::string(c.name) + ".trace",
                                          "-q"};
    const std::vector<std::string> words = WithName(c.shape, "pic");
    arguments.insert(arguments.end(), words.begin(), words.end());
    children.push_back(StartPiped(arguments));
  }
  for (const PipedChild& child : children) ASSERT_TRUE(AwaitInterruptHandler(child.pid));
  // Well into the first capture, which takes seconds at the wall clock's pace.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  for (const PipedChild& child : children) kill(child.pid, SIGINT);
  for (size_t i = 0; i < children.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string out = ReadToEnd(children[i].out);
    close(children[i].out);
    EXPECT_EQ(WaitChild(children[i].pid), 255);
    EXPECT_EQ(out, "");
    EXPECT_EQ(SampleReadsIn(std::string(c.name) + ".trace"),
              static_cast<size_t>(kPasses * c.shape.height * kSamplesPerLine))
        << "the capture ran to its end, and no other followed";
  }
  std::vector<std::string> names;
  for (const auto& [name, bytes] : FilesIn(dir_)) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"colour.trace", "greyscale.trace"}));
}

// A console whose reader has gone is a failed write (EPIPE, runtime error
// 160), never SIGPIPE; the runtime error line is lost with the console, the
// line on standard error says why. A quiet run never writes to the console
// and completes.
TEST_F(ConsoleRunTest, ConsoleWhoseReaderHasGoneIsTheRuntimeErrorOfTheFailedWrite) {
  const Reference& grey = ReferenceRun(kGrey);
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
    EXPECT_EQ(ReadFileBytes("/proc/self/fd/" + std::to_string(errFd)), c.err);
    close(errFd);
    EXPECT_TRUE(SameFiles(FilesIn(dir_), c.left));
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
  }

  // As `fotrix-sim pic | head -c 1`: the reader takes the first byte and
  // goes while the capture, paced to the wall clock, is still running.
  const PipedChild child = StartPiped({"--realtime", "pic"});
  char first = 0;
  EXPECT_EQ(read(child.out, &first, 1), 1);
  close(child.out);
  EXPECT_EQ(first, 'D');
  EXPECT_EQ(WaitChild(child.pid), 160);
  EXPECT_TRUE(SameFiles(FilesIn(dir_), Files{}));
}

// A console closed at the start is a failed write too (EBADF, runtime
// error 5). Its descriptor is never handed to a file: a quiet colour run
// that runs out of descriptors in the merge leaves its plane files and no
// runtime error line.
TEST_F(ConsoleRunTest, ConsoleClosedAtTheStartIsAFailedWriteAndNoFileTakesItsPlace) {
  const Reference& colour = ReferenceRun(kColour);
  const auto runClosed = [](const std::vector<std::string>& arguments, long openFiles) {
    ChildOptions options;
    options.openFilesLimit = openFiles;
    return WaitChild(StartChild(FOTRIX_SIM_PATH, arguments, options, -1, STDERR_FILENO));
  };
  EXPECT_EQ(runClosed({"pic"}, 0), 5);
  EXPECT_TRUE(SameFiles(FilesIn(dir_), Files{}));

  std::vector<std::string> quiet = WithName(kColour, "pic");
  quiet.insert(quiet.begin(), "-q");
  EXPECT_EQ(runClosed(quiet, 5), 4);
  EXPECT_TRUE(SameFiles(FilesIn(dir_), (Files{{"VORPEX.BLU", colour.planes[2]},
                                              {"VORPEX.GRN", colour.planes[1]},
                                              {"VORPEX.RED", colour.planes[0]}})));
}

}  // namespace
}  // namespace fotrix
