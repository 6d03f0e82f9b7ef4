// What fotrix-portbox hands to the library it preloads into PROGRAM: the
// environment variables that carry its settings across the exec.
#pragma once

#include <linux/capability.h>

#include <cstdint>

namespace fotrix::portbox {

// The simulator's option words, each ended by kWordEnd.
inline constexpr const char* kSimWordsVariable = "FOTRIX_PORTBOX_SIM";
inline constexpr char kWordEnd = '\x1f';

// "set-uid:UID:GID" or "setcap:UID:GID": the credentials PROGRAM starts
// with, as such an install run by that user gets them from exec.
inline constexpr const char* kInstalledVariable = "FOTRIX_PORTBOX_INSTALLED";

// A file for one line per privilege step (see LogStep in the library).
inline constexpr const char* kPrivilegeLogVariable = "FOTRIX_PORTBOX_PRIVILEGE_LOG";

// LD_PRELOAD as it was before fotrix-portbox put the library first.
inline constexpr const char* kPreloadBeforeVariable = "FOTRIX_PORTBOX_PRELOAD_BEFORE";

// The capabilities a file-capability install carries (the README's setcap
// line): CAP_SYS_RAWIO, CAP_SYS_NICE, CAP_IPC_LOCK, CAP_SYS_RESOURCE.
inline constexpr uint64_t kSetcapCapabilities =
    (uint64_t{1} << CAP_SYS_RAWIO) | (uint64_t{1} << CAP_SYS_NICE) | (uint64_t{1} << CAP_IPC_LOCK) |
    (uint64_t{1} << CAP_SYS_RESOURCE);

}  // namespace fotrix::portbox
