// What a real-card run asks of a Linux host once it holds the card's ports:
// the least disturbance the host grants, then the end of every privilege
// that the install gave the program.
#pragma once

namespace fotrix::host {

// Called right after the port permission is taken, before any file is
// touched. In this order, because the first two need privileges that the
// third gives up:
//  1. SCHED_FIFO scheduling where permitted, else silently the normal way;
//  2. all memory locked into RAM where permitted and the lock limit is or
//     can be made unlimited, else silently unlocked;
//  3. real, effective and saved user and group ids set to the real ones,
//     and a non-root user's capabilities to none, so a set-uid, set-gid or
//     file-capability install creates every file as the user. Failure, or
//     ids that do not hold afterwards, stops with kPrivilegeDropStatus.
void SettleAfterPortPermission();

}  // namespace fotrix::host
