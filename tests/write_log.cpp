#include "write_log.h"

#include <sys/stat.h>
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

// The console, the error lines and captures of them go to pipes, terminals
// or files without a name, which the log leaves out.
extern "C" ssize_t __real_write(int fd, const void* bytes, size_t count);

extern "C" ssize_t __wrap_write(int fd, const void* bytes, size_t count) {
  struct stat file {};
  if (fotrix::testing::logOn && fstat(fd, &file) == 0 && S_ISREG(file.st_mode) &&
      file.st_nlink > 0) {
    fotrix::testing::logged.push_back(count);
  }
  return __real_write(fd, bytes, count);
}
