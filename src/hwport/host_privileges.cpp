#include "host_privileges.h"

#include <linux/capability.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/program_stop.h"
#include "port_exit_status.h"

namespace fotrix::host {

namespace {

// Above every normally scheduled task, below the kernel's interrupt threads
// (priority 50), which must keep serving the disk and the console.
constexpr int kRealTimePriority = 40;

void TakeRealTimeScheduling() {
  sched_param param{};
  param.sched_priority = kRealTimePriority;
  // Refused without CAP_SYS_NICE or an RLIMIT_RTPRIO of 40: normal scheduling.
  (void)sched_setscheduler(0, SCHED_FIFO, &param);
}

// With MCL_FUTURE every later mapping and every page of stack growth counts
// against RLIMIT_MEMLOCK, and once the privileges are gone nothing exempts
// the process from it: under a finite limit a later allocation or a deeper
// call would fail. So memory is locked only under an unlimited limit,
// raised while the privileges last (CAP_SYS_RESOURCE) or already so.
void LockMemory() {
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  if (setrlimit(RLIMIT_MEMLOCK, &unlimited) != 0) return;
  // Refused without CAP_IPC_LOCK beyond the limit: unlocked memory.
  (void)mlockall(MCL_CURRENT | MCL_FUTURE);
}

[[noreturn]] void StopPrivilegeDrop(const std::string& failure) {
  StopWithMessage(kPrivilegeDropStatus,
                  "fotrix: cannot give up set-uid/set-gid privileges (" + failure + ")");
}

std::string CallFailure(const char* call) {
  return std::string(call) + ": " + std::strerror(errno);
}

// A non-root user holds capabilities only through a file-capability install;
// none of them is needed once the ports are taken.
bool ClearCapabilities() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> none{};
  return syscall(SYS_capset, &header, none.data()) == 0;
}

bool IdsAre(uid_t uid, gid_t gid) {
  uid_t realUid = 0;
  uid_t effectiveUid = 0;
  uid_t savedUid = 0;
  gid_t realGid = 0;
  gid_t effectiveGid = 0;
  gid_t savedGid = 0;
  if (getresuid(&realUid, &effectiveUid, &savedUid) != 0) return false;
  if (getresgid(&realGid, &effectiveGid, &savedGid) != 0) return false;
  return realUid == uid && effectiveUid == uid && savedUid == uid && realGid == gid &&
         effectiveGid == gid && savedGid == gid;
}

void GiveUpPrivileges() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  // The group first: without the set-uid privilege it could not be changed.
  if (setresgid(gid, gid, gid) != 0) StopPrivilegeDrop(CallFailure("setresgid"));
  if (setresuid(uid, uid, uid) != 0) StopPrivilegeDrop(CallFailure("setresuid"));
  if (uid != 0 && !ClearCapabilities()) StopPrivilegeDrop(CallFailure("capset"));
  if (!IdsAre(uid, gid)) StopPrivilegeDrop("user and group ids did not change");
}

}  // namespace

void SettleAfterPortPermission() {
  TakeRealTimeScheduling();
  LockMemory();
  GiveUpPrivileges();
}

}  // namespace fotrix::host
