#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/console.h"

namespace fotrix::testing {

void TempDirTest::SetUp() {
  previous_ = std::filesystem::current_path();
  std::string pattern = (std::filesystem::temp_directory_path() / "fotrix-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  std::filesystem::current_path(dir_);
}

void TempDirTest::TearDown() {
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(dir_, ignored);
}

int UnlinkedTempFile() {
  char name[] = "/tmp/fotrix-test-XXXXXX";
  const int fd = mkstemp(name);
  unlink(name);
  return fd;
}

std::string MountTmpfs(const std::filesystem::path& where, unsigned long flags,
                       const std::string& options) {
  if (geteuid() != 0) return "mounting a tmpfs needs root";
  std::filesystem::create_directory(where);
  if (mount("tmpfs", where.c_str(), "tmpfs", flags, options.c_str()) != 0) {
    return std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
  }
  return {};
}

ConsoleCapture::ConsoleCapture()
    : fd_(UnlinkedTempFile()), errorFd_(UnlinkedTempFile()), savedErrorFd_(dup(STDERR_FILENO)) {
  SetConsoleDescriptor(fd_);
  dup2(errorFd_, STDERR_FILENO);
}

ConsoleCapture::~ConsoleCapture() {
  SetConsoleDescriptor(STDOUT_FILENO);
  dup2(savedErrorFd_, STDERR_FILENO);
  close(savedErrorFd_);
  close(fd_);
  close(errorFd_);
}

std::string WholeFile(int fd) {
  std::string text;
  char chunk[4096];
  for (off_t offset = 0;;) {
    const ssize_t got = pread(fd, chunk, sizeof chunk, offset);
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
    offset += got;
  }
  return text;
}

std::string ConsoleCapture::Text() const { return WholeFile(fd_); }

std::string ConsoleCapture::ErrorText() const { return WholeFile(errorFd_); }

namespace {

bool SetCapabilities(uint32_t effective, uint32_t permitted) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
  for (__user_cap_data_struct& word : data) {
    word.effective = effective;
    word.permitted = permitted;
  }
  return syscall(SYS_capset, &header, data.data()) == 0;
}

bool HoldsAnyCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
  if (syscall(SYS_capget, &header, data.data()) != 0) return true;
  for (const __user_cap_data_struct& word : data) {
    if ((word.effective | word.permitted) != 0) return true;
  }
  return false;
}

std::string Failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// In a new child: the privileges, the work directory and the limits the
// options ask for; empty when all of them hold, else what failed.
std::string SetUpChild(const ChildOptions& options) {
  if (options.droppedBoundingCapability >= 0 &&
      prctl(PR_CAPBSET_DROP, options.droppedBoundingCapability, 0, 0, 0) != 0) {
    return Failed("cannot narrow the bounding set");
  }
  if (options.unprivileged) {
    if (geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
          setresuid(kNobody, kNobody, kNobody) != 0) {
        return Failed("cannot become nobody");
      }
    } else if (!SetCapabilities(0, 0)) {
      return Failed("cannot give up capabilities");
    }
    if (HoldsAnyCapability()) return "a capability is still held";
  }
  if (options.noNewPrivileges && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return Failed("cannot set no_new_privs");
  }
  if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) {
    return Failed("cannot enter the work directory");
  }
  for (const auto& [resource, value] : {std::pair{RLIMIT_AS, options.memoryLimitBytes},
                                        std::pair{RLIMIT_NOFILE, options.openFilesLimit},
                                        std::pair{RLIMIT_FSIZE, options.fileSizeLimitBytes}}) {
    if (value == 0) continue;
    const rlimit bound{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    if (setrlimit(resource, &bound) != 0) return Failed("cannot set a resource limit");
  }
  return "";
}

[[noreturn]] void ChildNotSetUp(const std::string& why) {
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, why.data(), why.size());
  _exit(kChildNotSetUp);
}

// Adds `option` to ASAN_OPTIONS.
void AddSanitizerOption(const std::string& option) {
  const char* const sanitizer = getenv("ASAN_OPTIONS");
  const std::string options = std::string(sanitizer != nullptr ? sanitizer : "") + ":" + option;
  setenv("ASAN_OPTIONS", options.c_str(), 1);
}

}  // namespace

pid_t StartChild(const std::string& program, const std::vector<std::string>& arguments,
                 const ChildOptions& options, int outFd, int errFd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (outFd >= 0) {
    dup2(outFd, STDOUT_FILENO);
  } else {
    close(STDOUT_FILENO);
  }
  dup2(errFd, STDERR_FILENO);
  // The program must open its files on the numbers it would get from a
  // shell, and show its own signal handling, not this process's.
  close_range(STDERR_FILENO + 1, ~0U, 0);
  for (const int number : {SIGINT, SIGPIPE, SIGXFSZ}) signal(number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int binary = open(program.c_str(), O_RDONLY | O_CLOEXEC);
  if (binary < 0) _exit(127);
  if (const std::string why = SetUpChild(options); !why.empty()) ChildNotSetUp(why);
  // LeakSanitizer's check at the exit needs descriptors of its own.
  if (options.openFilesLimit != 0) AddSanitizerOption("detect_leaks=0");
  if (!options.fsyncPlan.empty()) {
    setenv("LD_PRELOAD", FOTRIX_FSYNC_SHIM_PATH, 1);
    setenv("FOTRIX_TEST_FSYNC", options.fsyncPlan.c_str(), 1);
    AddSanitizerOption("verify_asan_link_order=0");
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  fexecve(binary, argv.data(), environ);
  _exit(127);
}

pid_t StartChildRunning(const std::function<int()>& body, const ChildOptions& options, int errFd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (errFd >= 0) dup2(errFd, STDERR_FILENO);
  if (const std::string why = SetUpChild(options); !why.empty()) ChildNotSetUp(why);
  _exit(body());
}

int WaitChild(pid_t pid, rusage* usage) {
  int wstatus = 0;
  while (wait4(pid, &wstatus, 0, usage) < 0 && errno == EINTR) {
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

bool AwaitChildStop(pid_t pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, WUNTRACED) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFSTOPPED(wstatus);
}

ChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                     const ChildOptions& options) {
  // Output goes to unlinked files, so a child that writes much cannot block.
  const int outFd = UnlinkedTempFile();
  const int errFd = UnlinkedTempFile();
  ChildResult result;
  result.status = WaitChild(StartChild(program, arguments, options, outFd, errFd));
  result.out = WholeFile(outFd);
  result.err = WholeFile(errFd);
  close(outFd);
  close(errFd);
  return result;
}

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path == nullptr ? "" : path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = folder + "/" + program;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string UnprivilegedChildProblem() {
  if (geteuid() != 0) return "";
  ChildOptions options;
  options.unprivileged = true;
  options.workDir = "/";
  const ChildResult result = RunChild(FOTRIX_SIM_PATH, {}, options);
  if (result.status == 0 && !result.out.empty()) return "";
  return "fotrix-sim does not run as user " + std::to_string(kNobody) + " here (status " +
         std::to_string(result.status) + ")";
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Typed from the program's documentation, not taken from its code.
const std::vector<std::string>& UsageLines() {
  static const std::vector<std::string> lines = {
      "Fotrix 1.00  22 Dec 2026  by the Fotrix developers",
      "Digitises images using the Malkoria PC video digitiser",
      "",
      "Usage : Fotrix [{-|/}<switch>...] <filename>",
      "",
      "<Switches>",
      "  ?: Display this message",
      "  n: Non-interlaced (default, odd or even frame only, 640x320)",
      "  i: Interlaced (both odd and even frames, 640x640)",
      "  o: Odd frame (default, ignored for -i)",
      "  e: Even frame (ignored for -i)",
      "  v: Verbose, give messages (default)",
      "  q: Quiet, no messages",
      "  g: Digitise greyscale image (default, 1 pass)",
      "  c: Digitise 24-bit RGB colour image (3 passes), -s ignored",
      "  t<val>: Skip top <val> lines in output image (default 0)",
      "  b<val>: Skip bottom <val> lines in output image (default 0)",
      "  l<val>: Skip left <val> pixels in output image (default 0)",
      "  r<val>: Skip right <val> pixels in output image (default 0)",
      "  s<val>: Digitise signal <val> (0=R,1=G,2=B,3=B/W, default 3)",
  };
  return lines;
}

std::string ReportText(const std::string& message) {
  std::vector<std::string> lines = {message + " !", ""};
  lines.insert(lines.end(), UsageLines().begin(), UsageLines().end());
  return CrLfLines(lines);
}

}  // namespace fotrix::testing
