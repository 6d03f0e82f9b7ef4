#include "host_privileges.h"

#include <linux/capability.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/program_stop.h"
#include "port_exit_status.h"

namespace fotrix::host {

namespace {

// Above every normally scheduled task, below the kernel's interrupt threads
// (priority 50), which must keep serving the disk and the console.
constexpr int kRealTimePriority = 40;

constexpr uint64_t CapabilityBit(int capability) { return uint64_t{1} << capability; }

// All that a capture uses: the ports, real-time scheduling, locked memory
// and the lock limit that makes locking safe.
constexpr uint64_t kCaptureCapabilities =
    CapabilityBit(CAP_SYS_RAWIO) | CapabilityBit(CAP_SYS_NICE) | CapabilityBit(CAP_IPC_LOCK) |
    CapabilityBit(CAP_SYS_RESOURCE);

struct CapabilitySets {
  uint64_t effective = 0;
  uint64_t permitted = 0;
  uint64_t inheritable = 0;
};

// Raw capget/capset: each gives back false, with errno set, if the kernel
// refuses.
bool ReadCapabilities(CapabilitySets& sets) {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> words{};
  if (syscall(SYS_capget, &header, words.data()) != 0) return false;
  const auto join = [&words](uint32_t __user_cap_data_struct::*set) {
    return uint64_t{words[0].*set} | (uint64_t{words[1].*set} << 32);
  };
  sets.effective = join(&__user_cap_data_struct::effective);
  sets.permitted = join(&__user_cap_data_struct::permitted);
  sets.inheritable = join(&__user_cap_data_struct::inheritable);
  return true;
}

bool WriteCapabilities(const CapabilitySets& sets) {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> words{};
  const auto split = [&words](uint32_t __user_cap_data_struct::*set, uint64_t bits) {
    words[0].*set = static_cast<uint32_t>(bits);
    words[1].*set = static_cast<uint32_t>(bits >> 32);
  };
  split(&__user_cap_data_struct::effective, sets.effective);
  split(&__user_cap_data_struct::permitted, sets.permitted);
  split(&__user_cap_data_struct::inheritable, sets.inheritable);
  return syscall(SYS_capset, &header, words.data()) == 0;
}

// Only `capability` effective, if it is permitted; none with -1. Root's own
// runs (real user id 0) keep their capabilities as they are.
void RaiseOnly(int capability) {
  if (getuid() == 0) return;
  CapabilitySets sets;
  if (!ReadCapabilities(sets)) return;
  sets.effective = capability < 0 ? 0 : sets.permitted & CapabilityBit(capability);
  (void)WriteCapabilities(sets);
}

void SayRunsWithout(const std::string& what, const char* call, int failure) {
  ErrorWriteLine("fotrix: the capture runs without " + what + " (" + call + ": " +
                 std::strerror(failure) + ")");
}

void TakeRealTimeScheduling() {
  sched_param param{};
  param.sched_priority = kRealTimePriority;
  RaiseOnly(CAP_SYS_NICE);
  // Refused without CAP_SYS_NICE or an RLIMIT_RTPRIO of 40: normal scheduling.
  const int result = sched_setscheduler(0, SCHED_FIFO, &param);
  const int failure = errno;
  RaiseOnly(-1);
  if (result != 0) SayRunsWithout("real-time scheduling", "sched_setscheduler", failure);
}

// With MCL_FUTURE every later mapping and every page of stack growth counts
// against RLIMIT_MEMLOCK, and once the privileges are gone nothing exempts
// the process from it: under a finite limit a later allocation or a deeper
// call would fail. So memory is locked only under an unlimited limit,
// raised while the privileges last (CAP_SYS_RESOURCE) or already so.
void LockMemory() {
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  RaiseOnly(CAP_SYS_RESOURCE);
  const int limited = setrlimit(RLIMIT_MEMLOCK, &unlimited);
  int failure = errno;
  RaiseOnly(-1);
  if (limited != 0) {
    SayRunsWithout("locked memory", "setrlimit", failure);
    return;
  }
  RaiseOnly(CAP_IPC_LOCK);
  // Refused without CAP_IPC_LOCK beyond the limit: unlocked memory.
  const int locked = mlockall(MCL_CURRENT | MCL_FUTURE);
  failure = errno;
  RaiseOnly(-1);
  if (locked != 0) SayRunsWithout("locked memory", "mlockall", failure);
}

[[noreturn]] void StopPrivilegeDrop(const std::string& failure) {
  StopWithMessage(kPrivilegeDropStatus,
                  "fotrix: cannot give up set-uid/set-gid privileges (" + failure + ")");
}

std::string CallFailure(const char* call) {
  return std::string(call) + ": " + std::strerror(errno);
}

// No capability outside the capture's may come back, not even through an
// exec: the bounding set loses the rest where CAP_SETPCAP allows it.
void NarrowBoundingSet(CapabilitySets& sets) {
  if ((sets.permitted & CapabilityBit(CAP_SETPCAP)) == 0) return;
  sets.effective |= CapabilityBit(CAP_SETPCAP);
  if (!WriteCapabilities(sets)) return;
  // Up to the kernel's last capability, where PR_CAPBSET_DROP says EINVAL.
  for (int capability = 0; capability < 64; ++capability) {
    if ((kCaptureCapabilities & CapabilityBit(capability)) != 0) continue;
    if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && errno == EINVAL) break;
  }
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
constexpr gid_t kSameGid = static_cast<gid_t>(-1);

}  // namespace

void SuspendPrivileges() {
  const uid_t uid = getuid();
  if (setresgid(kSameGid, getgid(), kSameGid) != 0) StopPrivilegeDrop(CallFailure("setresgid"));
  if (uid == 0) return;
  CapabilitySets sets;
  if (!ReadCapabilities(sets)) StopPrivilegeDrop(CallFailure("capget"));
  NarrowBoundingSet(sets);
  Ids ids;
  if (!ReadIds(ids)) StopPrivilegeDrop(CallFailure("getresuid"));
  if (ids.effectiveUid != uid || ids.savedUid != uid) {
    // A set-uid install: the user's ids for good. Root's capabilities
    // survive the change only to be narrowed below.
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) StopPrivilegeDrop(CallFailure("prctl"));
    const bool changed = setresuid(uid, uid, uid) == 0;
    const int failure = errno;
    (void)prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
    errno = failure;
    if (!changed) StopPrivilegeDrop(CallFailure("setresuid"));
  }
  sets.permitted &= kCaptureCapabilities;
  sets.effective = 0;
  sets.inheritable = 0;
  if (!WriteCapabilities(sets)) StopPrivilegeDrop(CallFailure("capset"));
}

void ResumePrivileges() { RaiseOnly(CAP_SYS_RAWIO); }

void GiveUpPrivileges() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  // The group first: without the set-uid privilege it could not be changed.
  if (setresgid(gid, gid, gid) != 0) StopPrivilegeDrop(CallFailure("setresgid"));
  if (setresuid(uid, uid, uid) != 0) StopPrivilegeDrop(CallFailure("setresuid"));
  if (uid != 0 && !WriteCapabilities(CapabilitySets{})) StopPrivilegeDrop(CallFailure("capset"));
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
