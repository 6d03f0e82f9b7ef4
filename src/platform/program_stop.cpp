#include "program_stop.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console.h"

namespace fotrix {

namespace {

struct ErrnoMapping {
  int hostError;
  int code;
};

// Host failure numbers onto the codes the program reports. Failures that
// have no code of their own take the nearest one in meaning.
constexpr std::array kErrnoTable = {
    ErrnoMapping{ENOENT, kErrorFileNotFound},
    ErrnoMapping{ENOTDIR, kErrorPathNotFound},
    ErrnoMapping{ENAMETOOLONG, kErrorPathNotFound},
    ErrnoMapping{ELOOP, kErrorPathNotFound},
    ErrnoMapping{EMFILE, kErrorTooManyOpenFiles},
    ErrnoMapping{ENFILE, kErrorTooManyOpenFiles},
    ErrnoMapping{EACCES, kErrorAccessDenied},
    ErrnoMapping{EPERM, kErrorAccessDenied},
    ErrnoMapping{EISDIR, kErrorAccessDenied},
    ErrnoMapping{ETXTBSY, kErrorAccessDenied},
    ErrnoMapping{EEXIST, kErrorAccessDenied},
    ErrnoMapping{EBUSY, kErrorAccessDenied},
    ErrnoMapping{EBADF, kErrorAccessDenied},
    ErrnoMapping{EINVAL, kErrorAccessDenied},
    ErrnoMapping{ENOSPC, kErrorDiskFull},
    ErrnoMapping{EDQUOT, kErrorDiskFull},
    ErrnoMapping{EFBIG, kErrorDiskFull},
    ErrnoMapping{EROFS, kErrorDeviceBase + 0},   // disk is write-protected
    ErrnoMapping{ENXIO, kErrorDeviceBase + 2},   // drive not ready
    ErrnoMapping{ENODEV, kErrorDeviceBase + 2},  // drive not ready
    ErrnoMapping{EAGAIN, kErrorDeviceBase + 2},  // drive not ready
    ErrnoMapping{ESPIPE, kErrorDeviceBase + 6},  // seek error
    ErrnoMapping{EPIPE, kErrorDeviceBase + 10},  // device write fault
    ErrnoMapping{ECONNRESET, kErrorDeviceBase + 10},
    ErrnoMapping{ENOMEM, kErrorOutOfMemory},
};

constexpr int kUnlistedErrorCode = kErrorDeviceBase + 12;  // hardware failure

}  // namespace

int ErrorCodeForErrno(int hostError) {
  for (const ErrnoMapping& mapping : kErrnoTable) {
    if (mapping.hostError == hostError) return mapping.code;
  }
  return kUnlistedErrorCode;
}

std::string RuntimeErrorLine(int code, CodeLocation where) {
  std::array<char, 40> line{};
  const int length =
      std::snprintf(line.data(), line.size(), "Runtime error %03d at %04X:%04X.", code,
                    static_cast<unsigned>(where.unit), static_cast<unsigned>(where.site));
  if (length < 0) return std::string(kLineEnd);
  return std::string(line.data()) + std::string(kLineEnd);
}

std::string WithReason(std::string_view what, int hostError) {
  return std::string(what) + ": " + std::strerror(hostError);
}

void ReportRuntimeError(int code, CodeLocation where, std::string_view what) {
  ConsoleWriteRaw(RuntimeErrorLine(code, where));
  ErrorWriteLine("fotrix: " + std::string(what));
}

void RuntimeError(int code, CodeLocation where, std::string_view what) {
  ReportRuntimeError(code, where, what);
  throw ProgramStop{code};
}

void UserBreak() { throw ProgramStop{kUserBreakStatus}; }

void StopWithMessage(int status, const std::string& line) {
  ErrorWriteLine(line);
  throw ProgramStop{status};
}

}  // namespace fotrix
