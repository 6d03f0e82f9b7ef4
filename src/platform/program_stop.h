// How the program stops before the end of its run: a runtime error with its
// code and code location, a user break, or a platform failure with a message
// of its own. Each unwinds to the main sequence, which turns it into the exit
// status; only an unfinished output file is removed (see files.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fotrix {

// A place in the program, shown as "UUUU:SSSS" (unit : site) in the runtime
// error line. Every call site that can fail has one; see code_locations.h.
struct CodeLocation {
  uint16_t unit;
  uint16_t site;
};

// Thrown to end the run; the message has already been written.
struct ProgramStop {
  int status;
};

inline constexpr int kUserBreakStatus = 255;

// Runtime error codes that the program raises itself (the rest come from
// the host's failures through ErrorCodeForErrno).
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorPathNotFound = 3;
inline constexpr int kErrorTooManyOpenFiles = 4;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorShortRead = 100;
inline constexpr int kErrorDiskFull = 101;
inline constexpr int kErrorDeviceBase = 150;
inline constexpr int kErrorOutOfMemory = 203;

// "Runtime error CCC at UUUU:SSSS." followed by a line end.
std::string RuntimeErrorLine(int code, CodeLocation where);

// Writes the runtime error line to the console (no line end before it),
// then "fotrix: " and `what` (what failed, in the user's terms, and the
// host's reason) as a line on standard error, and stops with the code as
// exit status. A console that cannot take the lines does not change the
// status.
[[noreturn]] void RuntimeError(int code, CodeLocation where, std::string_view what);

// The two lines of RuntimeError, without the stop: for a failure that has
// already unwound to the main sequence.
void ReportRuntimeError(int code, CodeLocation where, std::string_view what);

// "<what>: <the host's text for hostError>".
std::string WithReason(std::string_view what, int hostError);

// Stops with exit status 255 and writes nothing.
[[noreturn]] void UserBreak();

// Writes `line` to standard error as ErrorWriteLine does and stops with
// `status`. For failures of the host outside the runtime error codes.
[[noreturn]] void StopWithMessage(int status, const std::string& line);

// The runtime error code for a host failure number (errno).
int ErrorCodeForErrno(int hostError);

}  // namespace fotrix
