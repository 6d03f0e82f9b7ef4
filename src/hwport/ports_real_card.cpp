#include "ports_real_card.h"

#include <sys/io.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "host_privileges.h"
#include "platform/program_stop.h"
#include "port_exit_status.h"

namespace fotrix::ports {

namespace {

// The card's two ports, 0x300 and 0x301: the only ones the program may use.
constexpr unsigned long kFirstPort = 0x300;
constexpr unsigned long kPortCount = 2;

constexpr int64_t kNanosecondsPerMillisecond = 1'000'000;
constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr int64_t kMicrosecondsPerSecond = 1'000'000;
constexpr int64_t kNanosecondsPerMicrosecond = 1'000;

bool portsPrepared = false;

}  // namespace

void PreparePortAccess() {
  if (portsPrepared) return;
  host::ResumePrivileges();
  if (ioperm(kFirstPort, kPortCount, 1) != 0) {
    const int failure = errno;
    host::GiveUpPrivileges();
    // ENOSYS: a kernel built without port access for programs.
    const char* const needed = failure == ENOSYS ? "this kernel grants programs no port access"
                                                 : "the real card needs root or CAP_SYS_RAWIO";
    StopWithMessage(kNoPortAccessStatus, std::string("fotrix: access to I/O ports 0x300 and "
                                                     "0x301 refused (") +
                                             std::strerror(failure) + "): " + needed);
  }
  host::SettleAfterPortPermission();
  portsPrepared = true;
}

void DelayMilliseconds(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  const int64_t nanoseconds =
      deadline.tv_nsec + static_cast<int64_t>(milliseconds) * kNanosecondsPerMillisecond;
  deadline.tv_sec += static_cast<time_t>(nanoseconds / kNanosecondsPerSecond);
  deadline.tv_nsec = static_cast<long>(nanoseconds % kNanosecondsPerSecond);
  // An absolute deadline: a sleep cut short by a signal resumes where it was.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

int64_t ElapsedMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kMicrosecondsPerSecond +
         now.tv_nsec / kNanosecondsPerMicrosecond;
}

}  // namespace fotrix::ports
