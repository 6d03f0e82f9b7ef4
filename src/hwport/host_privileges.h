// What the real-card program asks of its host about privileges: a set-uid,
// set-gid or file-capability install runs as the user, holds its privilege
// only to take the card's ports, and then gives it up for good, so every
// file is created as the user. Once the ports are held, it also asks for
// the least disturbance the host grants.
#pragma once

namespace fotrix::host {

// At the start of the run: the effective user and group ids become the real
// ones and a non-root user's effective capabilities none; the privilege
// stays only in the saved ids and permitted capabilities. Where the card
// cannot be reached at all, it is given up for good instead. Stops with
// kPrivilegeDropStatus if that fails.
void SuspendPrivileges();

// Takes the suspended privilege back, for the port permission only. A
// failure shows as a refused port permission.
void ResumePrivileges();

// Real, effective and saved user and group ids set to the real ones, and a
// non-root user's capabilities to none. Failure, or ids that do not hold
// afterwards, stops with kPrivilegeDropStatus.
void GiveUpPrivileges();

// Called right after the port permission is taken, before any file is
// touched. In this order, because the first two need the privilege that
// the third gives up:
//  1. SCHED_FIFO scheduling where permitted, else silently the normal way;
//  2. all memory locked into RAM where permitted and the lock limit is or
//     can be made unlimited, else silently unlocked;
//  3. GiveUpPrivileges.
void SettleAfterPortPermission();

}  // namespace fotrix::host
