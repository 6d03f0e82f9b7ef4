#include "files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <string>

namespace fotrix {

namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, as for any new file
constexpr mode_t kPermissionBits = 07777;

// The temporary output file that exists, for the signal handler; the name
// is a host name, terminated; any path the host can open fits.
std::array<char, PATH_MAX> pendingName{};
volatile std::sig_atomic_t pendingTemporary = 0;
bool terminationHandled = false;

constexpr std::array kTerminationSignals = {SIGTERM, SIGHUP, SIGQUIT};

std::string Quoted(std::string_view verb, std::string_view name) {
  return std::string(verb) + " '" + std::string(name) + "'";
}

[[noreturn]] void HostFailure(int hostError, CodeLocation where, std::string_view what) {
  RuntimeError(ErrorCodeForErrno(hostError), where, WithReason(what, hostError));
}

// With O_CREAT a missing entry can only be a directory of the path.
[[noreturn]] void CreateFailure(int hostError, CodeLocation where, std::string_view name) {
  const std::string what = WithReason(Quoted("cannot create", name), hostError);
  RuntimeError(hostError == ENOENT ? kErrorPathNotFound : ErrorCodeForErrno(hostError), where,
               what);
}

int OpenRetrying(const std::string& hostName, int flags, mode_t mode = kNewFileMode) {
  int fd = -1;
  do {
    fd = ::open(hostName.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Why what stands at a plane file's name is not a file of this run's own,
// or null.
const char* NotOwnFile(const struct stat& status) {
  if (S_ISLNK(status.st_mode)) return "a symbolic link is in its place";
  if (S_ISDIR(status.st_mode)) return "a directory is in its place";
  if (S_ISFIFO(status.st_mode)) return "a FIFO is in its place";
  if (!S_ISREG(status.st_mode)) return "something other than a regular file is in its place";
  if (status.st_nlink > 1) return "it has other hard links";
  return nullptr;
}

FileIdentity IdentityFromStatus(const struct stat& status) {
  return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                      static_cast<int64_t>(status.st_size)};
}

extern "C" void OnTermination(int signal) {
  if (pendingTemporary != 0) ::unlink(pendingName.data());
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // Delivered with the default action once the handler returns.
  static_cast<void>(::raise(signal));
}

// A signal ignored at the start (as under nohup) stays ignored.
void HandleTermination() {
  if (terminationHandled) return;
  terminationHandled = true;
  for (const int signal : kTerminationSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnTermination;
    sigemptyset(&action.sa_mask);
    for (const int other : kTerminationSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal, &action, nullptr);
  }
}

// Holds the termination signals off while the pending name and the file
// system disagree.
struct SignalsHeld {
  sigset_t previous;
};

SignalsHeld HoldTermination() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal : kTerminationSignals) sigaddset(&held, signal);
  SignalsHeld signals{};
  sigprocmask(SIG_BLOCK, &held, &signals.previous);
  return signals;
}

void ReleaseTermination(const SignalsHeld& signals) {
  sigprocmask(SIG_SETMASK, &signals.previous, nullptr);
}

// A name beside `finalName` that no file has yet: its own name, a dot and
// six letters or digits, drawn from the clock, the process and `attempt`
// (a linear congruential step per letter). O_EXCL makes a clash harmless:
// the caller tries again with the next attempt.
std::string TemporaryName(const std::string& finalName, unsigned attempt) {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr uint64_t kMultiplier = 6364136223846793005U;
  constexpr uint64_t kIncrement = 1442695040888963407U;
  constexpr uint64_t kAttemptSpread = 0x9E3779B97F4A7C15U;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t state = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
                   (static_cast<uint64_t>(::getpid()) << 32) ^ (uint64_t{attempt} * kAttemptSpread);
  std::string name = finalName + ".";
  for (int i = 0; i < 6; ++i) {
    state = state * kMultiplier + kIncrement;
    name += kLetters[(state >> 33) % kLetters.size()];
  }
  return name;
}

// Makes the temporary file, exclusively and never through a link, and
// notes it as pending. Gives back its descriptor, or -1 with errno set.
int CreateTemporary(OutputFile& output) {
  constexpr unsigned kAttempts = 100;
  for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string name = TemporaryName(output.finalName, attempt);
    if (name.size() >= pendingName.size()) {
      errno = ENAMETOOLONG;
      return -1;
    }
    const SignalsHeld signals = HoldTermination();
    const int fd = OpenRetrying(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
    const int failure = errno;
    if (fd >= 0) {
      std::copy(name.begin(), name.end(), pendingName.begin());
      pendingName[name.size()] = '\0';
      pendingTemporary = 1;
      output.temporaryName = name;
    }
    ReleaseTermination(signals);
    if (fd >= 0) return fd;
    if (failure != EEXIST) {
      errno = failure;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

std::string DirectoryOf(const std::string& hostName) {
  const size_t slash = hostName.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return hostName.substr(0, slash);
}

}  // namespace

std::string HostName(std::string_view name) {
  std::string hostName(name);
  std::replace(hostName.begin(), hostName.end(), '\\', '/');
  return hostName;
}

FileHandle CreateFile(std::string_view name, CodeLocation where) {
  const std::string hostName = HostName(name);
  const auto refuse = [&](const char* why) {
    RuntimeError(kErrorAccessDenied, where, Quoted("cannot create", name) + ": " + why);
  };
  struct stat status {};
  if (::lstat(hostName.c_str(), &status) == 0) {
    if (const char* why = NotOwnFile(status)) refuse(why);
  }
  // Not emptied on opening: what the name holds is checked first, through
  // the descriptor. O_NONBLOCK keeps a FIFO put there meanwhile from
  // holding the open.
  const int fd = OpenRetrying(hostName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) refuse("a symbolic link is in its place");
    CreateFailure(errno, where, name);
  }
  if (::fstat(fd, &status) != 0) HostFailure(errno, where, Quoted("cannot create", name));
  if (const char* why = NotOwnFile(status)) refuse(why);
  // A file that is empty already is not truncated: on ext4 a truncation to
  // zero has the file's data written out when it is closed.
  if ((status.st_size != 0 && ::ftruncate(fd, 0) != 0) || ::fcntl(fd, F_SETFL, 0) != 0) {
    HostFailure(errno, where, Quoted("cannot create", name));
  }
  return FileHandle{fd, name};
}

OutputFile CreateOutputFile(std::string_view name, CodeLocation where) {
  OutputFile output;
  output.finalName = HostName(name);
  struct stat status {};
  const bool exists = ::lstat(output.finalName.c_str(), &status) == 0;
  const auto inPlace = [&] {
    const int fd = OpenRetrying(output.finalName, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) CreateFailure(errno, where, name);
    output.file = FileHandle{fd, name};
    return output;
  };
  if (exists && !S_ISREG(status.st_mode)) return inPlace();
  if (exists) {
    // The earlier file is replaced only where it could be emptied; asked
    // without opening it, which watchers of the file would see.
    if (::faccessat(AT_FDCWD, output.finalName.c_str(), W_OK, AT_EACCESS) != 0) {
      CreateFailure(errno, where, name);
    }
  }
  HandleTermination();
  const int fd = CreateTemporary(output);
  if (fd < 0) {
    if (exists) return inPlace();  // no file can be made beside it
    CreateFailure(errno, where, name);
  }
  output.file = FileHandle{fd, name};
  // The picture keeps the permissions of the file it replaces.
  if (exists && ::fchmod(fd, status.st_mode & kPermissionBits) != 0) {
    HostFailure(errno, where, Quoted("cannot create", name));
  }
  return output;
}

void InstallOutputFile(OutputFile& output, CodeLocation renameWhere, CodeLocation directoryWhere) {
  if (output.temporaryName.empty()) return;
  const SignalsHeld signals = HoldTermination();
  const int renamed = ::rename(output.temporaryName.c_str(), output.finalName.c_str());
  const int failure = errno;
  if (renamed == 0) {
    pendingTemporary = 0;
    output.temporaryName.clear();
  }
  ReleaseTermination(signals);
  if (renamed != 0) HostFailure(failure, renameWhere, Quoted("cannot replace", output.file.name));

  // A directory that cannot be opened for reading, or a file system that
  // cannot flush one, leaves the entry to the file system's own time.
  const std::string what = Quoted("cannot flush the directory of", output.file.name);
  const int directory = OpenRetrying(DirectoryOf(output.finalName), O_RDONLY | O_DIRECTORY);
  if (directory < 0) {
    if (errno == EACCES) return;
    HostFailure(errno, directoryWhere, what);
  }
  if (::fsync(directory) != 0 && errno != EINVAL && errno != EOPNOTSUPP) {
    HostFailure(errno, directoryWhere, what);
  }
  ::close(directory);
}

void DiscardOutputFile() {
  if (pendingTemporary == 0) return;
  const SignalsHeld signals = HoldTermination();
  ::unlink(pendingName.data());
  pendingTemporary = 0;
  ReleaseTermination(signals);
}

FileHandle OpenWrittenFile(std::string_view name, const FileIdentity& written, CodeLocation where,
                           CodeLocation replacedWhere) {
  const auto replaced = [&](std::string_view how) {
    RuntimeError(kErrorShortRead, replacedWhere,
                 "plane file '" + std::string(name) + "' " + std::string(how));
  };
  const int fd = OpenRetrying(HostName(name), O_RDWR | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) replaced("was replaced by a symbolic link");
    HostFailure(errno, where, Quoted("cannot open", name));
  }
  const FileHandle file{fd, name};
  const FileIdentity now = IdentityOf(file, where);
  if (now.device != written.device || now.inode != written.inode) {
    replaced("is not the file this run wrote (replaced since)");
  }
  if (now.size != written.size) replaced("is not as this run wrote it (changed in size)");
  return file;
}

size_t ReadFile(FileHandle file, uint8_t* bytes, size_t count, CodeLocation where) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(file.fd, bytes + done, count - done);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      HostFailure(errno, where, Quoted("cannot read", file.name));
    }
    done += static_cast<size_t>(got);
  }
  return done;
}

void WriteFile(FileHandle file, const uint8_t* bytes, size_t count, CodeLocation where) {
  const WritePiece piece{bytes, count};
  WritePieces(file, &piece, 1, where);
}

void WritePieces(FileHandle file, const WritePiece* pieces, size_t count, CodeLocation where) {
  constexpr size_t kMostAtOnce = 64;  // well within any host's IOV_MAX
  std::array<iovec, kMostAtOnce> gathered{};
  size_t next = 0;
  while (next < count) {
    size_t used = 0;
    for (; used < kMostAtOnce && next + used < count; ++used) {
      const WritePiece& piece = pieces[next + used];
      // writev only reads the bytes.
      gathered[used] = iovec{const_cast<uint8_t*>(piece.bytes), piece.count};
    }
    next += used;
    size_t first = 0;
    while (first < used) {
      const ssize_t stored =
          ::writev(file.fd, gathered.data() + first, static_cast<int>(used - first));
      if (stored < 0) {
        if (errno == EINTR) continue;
        HostFailure(errno, where, Quoted("cannot write", file.name));
      }
      if (stored == 0 && gathered[first].iov_len != 0) {
        RuntimeError(kErrorDiskFull, where, WithReason(Quoted("cannot write", file.name), ENOSPC));
      }
      // Past the pieces written whole, into the one written in part.
      auto left = static_cast<size_t>(stored);
      while (first < used && left >= gathered[first].iov_len) {
        left -= gathered[first].iov_len;
        ++first;
      }
      if (first < used) {
        gathered[first].iov_base = static_cast<uint8_t*>(gathered[first].iov_base) + left;
        gathered[first].iov_len -= left;
      }
    }
  }
}

bool AtEndOfFile(FileHandle file, CodeLocation where) {
  const off_t position = ::lseek(file.fd, 0, SEEK_CUR);
  if (position < 0) HostFailure(errno, where, Quoted("cannot read", file.name));
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) HostFailure(errno, where, Quoted("cannot read", file.name));
  return position >= status.st_size;
}

FileIdentity IdentityOf(FileHandle file, CodeLocation where) {
  struct stat status {};
  if (::fstat(file.fd, &status) != 0)
    HostFailure(errno, where, Quoted("cannot examine", file.name));
  return IdentityFromStatus(status);
}

void FlushFile(FileHandle file, CodeLocation where) {
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) HostFailure(errno, where, Quoted("cannot flush", file.name));
  if (!S_ISREG(status.st_mode)) return;
  int result = 0;
  do {
    result = ::fsync(file.fd);
  } while (result != 0 && errno == EINTR);
  if (result != 0) HostFailure(errno, where, Quoted("cannot flush", file.name) + " to the disk");
}

void CloseFile(FileHandle file, CodeLocation where) {
  // Linux releases the descriptor even when close is interrupted, so EINTR
  // is no failure and a second close could hit another file.
  if (::close(file.fd) != 0 && errno != EINTR) {
    HostFailure(errno, where, Quoted("cannot close", file.name));
  }
}

void DeleteFile(std::string_view name, CodeLocation where) {
  const std::string hostName = HostName(name);
  int result = 0;
  do {
    result = ::unlink(hostName.c_str());
  } while (result != 0 && errno == EINTR);
  if (result != 0) HostFailure(errno, where, Quoted("cannot delete", name));
}

int LockWorkingDirectory(CodeLocation openWhere, CodeLocation takenWhere) {
  constexpr std::string_view kWhat = "cannot open the working directory to lock the plane files";
  const int fd = OpenRetrying(".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    if (errno == EACCES) return -1;  // a directory that cannot be read is not locked
    HostFailure(errno, openWhere, kWhat);
  }
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return fd;
  const int failure = errno;
  if (failure == EWOULDBLOCK) {
    RuntimeError(kErrorAccessDenied, takenWhere,
                 "another colour capture in this directory is using the plane files");
  }
  ::close(fd);
  // No locks on this file system (NFS emulates flock with record locks,
  // which want a file open for writing): the run goes on without.
  if (failure == ENOLCK || failure == EOPNOTSUPP || failure == EBADF) return -1;
  HostFailure(failure, takenWhere, "cannot lock the plane files in the working directory");
}

void UnlockWorkingDirectory(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace fotrix
