#include "write_log.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <utility>

namespace fotrix::testing {

namespace {

bool logOn = false;
std::vector<size_t> logged;

}  // namespace

void StartWriteLog() {
  logged.clear();
  logOn = true;
}

std::vector<size_t> StopWriteLog() {
  logOn = false;
  return std::move(logged);
}

}  // namespace fotrix::testing

namespace {

// The console, the error lines and captures of them go to pipes, terminals
// or files without a name, which the log leaves out.
bool Logged(int fd) {
  struct stat file {};
  return fotrix::testing::logOn && fstat(fd, &file) == 0 && S_ISREG(file.st_mode) &&
         file.st_nlink > 0;
}

}  // namespace

extern "C" ssize_t __real_write(int fd, const void* bytes, size_t count);
extern "C" ssize_t __real_writev(int fd, const iovec* pieces, int count);

extern "C" ssize_t __wrap_write(int fd, const void* bytes, size_t count) {
  if (Logged(fd)) fotrix::testing::logged.push_back(count);
  return __real_write(fd, bytes, count);
}

// A gathered write counts each of its pieces, as the program asked for them.
extern "C" ssize_t __wrap_writev(int fd, const iovec* pieces, int count) {
  if (Logged(fd)) {
    for (int i = 0; i < count; ++i) fotrix::testing::logged.push_back(pieces[i].iov_len);
  }
  return __real_writev(fd, pieces, count);
}
