#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace fotrix {

namespace {

int consoleFd = STDOUT_FILENO;
volatile std::sig_atomic_t userBreak = 0;

extern "C" void OnInterrupt(int /*signal*/) { userBreak = 1; }

// Writes all of `text`; gives back 0 or the errno of the failed write.
int WriteAll(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(consoleFd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

}  // namespace

void PrepareConsole() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);

  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a break never cuts a file operation
  sigaction(SIGINT, &action, nullptr);
}

void ConsoleWrite(std::string_view text, CodeLocation where) {
  if (userBreak != 0) UserBreak();
  if (const int failure = WriteAll(text); failure != 0) {
    RuntimeError(ErrorCodeForErrno(failure), where);
  }
}

void ConsoleWriteLine(std::string_view text, CodeLocation where) {
  std::string line(text);
  line += kLineEnd;
  ConsoleWrite(line, where);
}

void ConsoleWriteRaw(std::string_view text) { WriteAll(text); }

void SetConsoleDescriptor(int fd) { consoleFd = fd; }

bool UserBreakPending() { return userBreak != 0; }

void SetUserBreakPending(bool pending) { userBreak = pending ? 1 : 0; }

}  // namespace fotrix
