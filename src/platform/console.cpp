#include "console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace fotrix {

namespace {

int consoleFd = STDOUT_FILENO;
bool lineOpen = false;  // the console's last text did not end its line
volatile std::sig_atomic_t userBreak = 0;

extern "C" void OnInterrupt(int /*signal*/) { userBreak = 1; }

// Writes all of `text` to `fd`; gives back 0 or the errno of the failed
// write.
int WriteAllTo(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

int WriteAll(std::string_view text) {
  const int failure = WriteAllTo(consoleFd, text);
  if (failure == 0 && !text.empty()) lineOpen = text.back() != '\n';
  return failure;
}

bool OneTerminal(int first, int second) {
  if (::isatty(first) == 0 || ::isatty(second) == 0) return false;
  struct stat a {};
  struct stat b {};
  return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

void PrepareConsole() {
  // A standard descriptor closed at the start is held open on /dev/null
  // for reading: writes to it still fail, and no file the program creates
  // can take its number and receive console text.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }

  // A write that fails is checked where it is made: a closed console gives
  // EPIPE rather than SIGPIPE, a file beyond the size limit EFBIG (as a
  // full disk) rather than SIGXFSZ.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);

  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a break never cuts a file operation
  sigaction(SIGINT, &action, nullptr);
}

void CheckUserBreak() {
  if (userBreak != 0) UserBreak();
}

void ConsoleWrite(std::string_view text, CodeLocation where) {
  CheckUserBreak();
  if (const int failure = WriteAll(text); failure != 0) {
    RuntimeError(ErrorCodeForErrno(failure), where,
                 WithReason("cannot write to standard output", failure));
  }
}

void ConsoleWriteLine(std::string_view text, CodeLocation where) {
  std::string line(text);
  line += kLineEnd;
  ConsoleWrite(line, where);
}

void ConsoleWriteRaw(std::string_view text) { WriteAll(text); }

void ErrorWriteLine(std::string_view line) {
  std::string text;
  if (lineOpen && OneTerminal(consoleFd, STDERR_FILENO)) text += '\n';
  text += line;
  text += '\n';
  // Nothing more can be reported if standard error is gone.
  WriteAllTo(STDERR_FILENO, text);
}

void SetConsoleDescriptor(int fd) { consoleFd = fd; }

}  // namespace fotrix
