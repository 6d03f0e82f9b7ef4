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

// A non-root user holds capabilities only through a file-capability install.
// Each of these gives back false, with errno set, if the kernel refuses.
bool SetEffectiveCapabilities(bool toPermitted) {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> sets{};
  if (syscall(SYS_capget, &header, sets.data()) != 0) return false;
  for (__user_cap_data_struct& set : sets) set.effective = toPermitted ? set.permitted : 0;
  return syscall(SYS_capset, &header, sets.data()) == 0;
}

bool ClearCapabilities() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> none{};
  return syscall(SYS_capset, &header, none.data()) == 0;
}

struct Ids {
  uid_t realUid = 0;
  uid_t effectiveUid = 0;
  uid_t savedUid = 0;
  gid_t realGid = 0;
  gid_t effectiveGid = 0;
  gid_t savedGid = 0;
};

bool ReadIds(Ids& ids) {
  return getresuid(&ids.realUid, &ids.effectiveUid, &ids.savedUid) == 0 &&
         getresgid(&ids.realGid, &ids.effectiveGid, &ids.savedGid) == 0;
}

// Leaves a user or group id of setresuid/setresgid as it is.
constexpr uid_t kSameUid = static_cast<uid_t>(-1);
constexpr gid_t kSameGid = static_cast<gid_t>(-1);

}  // namespace

void SuspendPrivileges() {
  const uid_t uid = getuid();
  if (setresgid(kSameGid, getgid(), kSameGid) != 0) StopPrivilegeDrop(CallFailure("setresgid"));
  if (setresuid(kSameUid, uid, kSameUid) != 0) StopPrivilegeDrop(CallFailure("setresuid"));
  if (uid != 0 && !SetEffectiveCapabilities(false)) StopPrivilegeDrop(CallFailure("capset"));
}

void ResumePrivileges() {
  Ids ids;
  if (!ReadIds(ids)) return;
  // The user id first: a saved root id brings the capabilities back with it.
  (void)setresuid(kSameUid, ids.savedUid, kSameUid);
  (void)setresgid(kSameGid, ids.savedGid, kSameGid);
  if (ids.realUid != 0) (void)SetEffectiveCapabilities(true);
}

void GiveUpPrivileges() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  // The group first: without the set-uid privilege it could not be changed.
  if (setresgid(gid, gid, gid) != 0) StopPrivilegeDrop(CallFailure("setresgid"));
  if (setresuid(uid, uid, uid) != 0) StopPrivilegeDrop(CallFailure("setresuid"));
  if (uid != 0 && !ClearCapabilities()) StopPrivilegeDrop(CallFailure("capset"));
  Ids ids;
  if (!ReadIds(ids) || ids.realUid != uid || ids.effectiveUid != uid || ids.savedUid != uid ||
      ids.realGid != gid || ids.effectiveGid != gid || ids.savedGid != gid) {
    StopPrivilegeDrop("user and group ids did not change");
  }
}

void SettleAfterPortPermission() {
  TakeRealTimeScheduling();
  LockMemory();
  GiveUpPrivileges();
}

}  // namespace fotrix::host
