// Shared test helpers: a temporary working directory, the console captured
// in-process, and the built programs run as child processes.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fotrix::testing {

// A fresh directory, made the working directory for the test's lifetime.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path dir_;

 private:
  std::filesystem::path previous_;
};

// Points the console and standard error (the error lines) at temporary
// files while it lives; Text() and ErrorText() give back everything written so far.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string Text() const;
  std::string ErrorText() const;

 private:
  int fd_;
  int errorFd_;
  int savedErrorFd_;  // standard error as it was, put back at the end
};

struct ChildResult {
  int status = -1;  // exit status, or 128 + signal number when killed
  std::string out;  // standard output
  std::string err;  // standard error
};

struct ChildOptions {
  std::filesystem::path workDir;  // empty: the current directory
  long memoryLimitBytes = 0;      // RLIMIT_AS when not 0
  long openFilesLimit = 0;        // RLIMIT_NOFILE when not 0
  long fileSizeLimitBytes = 0;    // RLIMIT_FSIZE when not 0
  // Root runs as kNobody (user, group, no supplementary groups) and anyone
  // else gives up every capability, so that permissions bite and no port
  // could be had; checked before the program starts.
  bool unprivileged = false;
  bool noNewPrivileges = false;  // no set-uid bit or file capability of the program takes effect
  int droppedBoundingCapability = -1;  // taken out of the bounding set when >= 0 (needs root)
  std::string fsyncPlan;               // not empty: the fsync shim preloaded with this plan
};

inline constexpr uid_t kNobody = 65534;  // user and group of an unprivileged child

// The status of a child that could not be set up as its options say; it has
// written why to its standard error.
inline constexpr int kChildNotSetUp = 126;

// Starts `program` with `arguments` (argv[1] on), its standard output on
// `outFd` (closed when -1) and its standard error on `errFd`. The child
// inherits no other descriptor and finds SIGINT, SIGPIPE and SIGXFSZ at
// their defaults, whatever this process has done with them. The program (a
// binary, not a script) is opened before any privilege goes, so a build
// folder that nobody may enter does not matter.
pid_t StartChild(const std::string& program, const std::vector<std::string>& arguments,
                 const ChildOptions& options, int outFd, int errFd);

// Forks a child of this test's own code: set up as `options` say, it exits
// with what `body` gives back. It keeps this process's descriptors and
// signal handling, but for standard error on `errFd` when that is not -1.
pid_t StartChildRunning(const std::function<int()>& body, const ChildOptions& options,
                        int errFd = -1);

// Waits for the child: its exit status, or 128 + signal number when killed;
// its resource usage in `usage` when that is not null.
int WaitChild(pid_t pid, rusage* usage = nullptr);

// Waits until the child stops (SIGSTOP); false when it ended instead.
bool AwaitChildStop(pid_t pid);

// Runs `program` with `arguments` and collects what it wrote.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                     const ChildOptions& options = {});

// The full path of `program` on PATH, or empty.
std::string FindOnPath(const std::string& program);

// Empty when an unprivileged child can run fotrix-sim here, else why not.
std::string UnprivilegedChildProblem();

std::string ReadFileBytes(const std::filesystem::path& path);

// Everything in the file behind `fd`, from its start, wherever its offset is.
std::string WholeFile(int fd);

// A descriptor of a new temporary file that has no name any more, so it goes
// when it is closed; for output a child must not block on.
int UnlinkedTempFile();

// Mounts a new tmpfs of `options` ("size=64k") with `flags` on the directory
// `where`, made for it. Empty when that worked, else why the test cannot run
// here (it needs root and a host that lets it mount).
std::string MountTmpfs(const std::filesystem::path& where, unsigned long flags,
                       const std::string& options);

// "line1\r\nline2\r\n" from {"line1", "line2"}.
std::string CrLfLines(const std::vector<std::string>& lines);

// The exact usage text the program prints, line by line.
const std::vector<std::string>& UsageLines();

// What a rejected command line prints: the message, " !", an empty line and
// the usage text.
std::string ReportText(const std::string& message);

}  // namespace fotrix::testing
