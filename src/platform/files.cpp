#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

namespace fotrix {

namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, as for any new file

bool writeLogOn = false;
std::vector<size_t> writeLog;

std::string HostName(std::string_view name) {
  std::string hostName(name);
  std::replace(hostName.begin(), hostName.end(), '\\', '/');
  return hostName;
}

[[noreturn]] void HostFailure(int hostError, CodeLocation where) {
  RuntimeError(ErrorCodeForErrno(hostError), where);
}

int OpenRetrying(const std::string& hostName, int flags) {
  int fd = -1;
  do {
    fd = ::open(hostName.c_str(), flags | O_CLOEXEC, kNewFileMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

FileHandle CreateFile(std::string_view name, CodeLocation where) {
  const int fd = OpenRetrying(HostName(name), O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) {
    // With O_CREAT a missing entry can only be a directory of the path.
    if (errno == ENOENT) RuntimeError(kErrorPathNotFound, where);
    HostFailure(errno, where);
  }
  return FileHandle{fd};
}

FileHandle OpenExistingFile(std::string_view name, CodeLocation where) {
  const int fd = OpenRetrying(HostName(name), O_RDWR);
  if (fd < 0) HostFailure(errno, where);
  return FileHandle{fd};
}

size_t ReadFile(FileHandle file, uint8_t* bytes, size_t count, CodeLocation where) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(file.fd, bytes + done, count - done);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      HostFailure(errno, where);
    }
    done += static_cast<size_t>(got);
  }
  return done;
}

void WriteFile(FileHandle file, const uint8_t* bytes, size_t count, CodeLocation where) {
  if (writeLogOn) writeLog.push_back(count);
  size_t done = 0;
  while (done < count) {
    const ssize_t stored = ::write(file.fd, bytes + done, count - done);
    if (stored < 0) {
      if (errno == EINTR) continue;
      HostFailure(errno, where);
    }
    // A write that stores nothing without a failure number has no room left.
    if (stored == 0) RuntimeError(kErrorDiskFull, where);
    done += static_cast<size_t>(stored);
  }
}

bool AtEndOfFile(FileHandle file, CodeLocation where) {
  const off_t position = ::lseek(file.fd, 0, SEEK_CUR);
  if (position < 0) HostFailure(errno, where);
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) HostFailure(errno, where);
  return position >= status.st_size;
}

void CloseFile(FileHandle file, CodeLocation where) {
  // Linux releases the descriptor even when close is interrupted, so EINTR
  // is no failure and a second close could hit another file.
  if (::close(file.fd) != 0 && errno != EINTR) HostFailure(errno, where);
}

void DeleteFile(std::string_view name, CodeLocation where) {
  const std::string hostName = HostName(name);
  int result = 0;
  do {
    result = ::unlink(hostName.c_str());
  } while (result != 0 && errno == EINTR);
  if (result != 0) HostFailure(errno, where);
}

void StartWriteLog() {
  writeLog.clear();
  writeLogOn = true;
}

std::vector<size_t> StopWriteLog() {
  writeLogOn = false;
  return std::move(writeLog);
}

}  // namespace fotrix
