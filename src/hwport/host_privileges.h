// What the real-card program asks of its host about privileges: a set-uid,
// set-gid or file-capability install runs as the user, holds only the
// capabilities a capture uses, each effective for its own step, and gives
// them up for good before the first port access, so every file is created
// as the user. Once the ports are held, it also asks for the least
// disturbance the host grants.
#pragma once

namespace fotrix::host {

// At the start of the run: the effective group id becomes the real one. A
// user other than root keeps only CAP_SYS_RAWIO, CAP_SYS_NICE, CAP_IPC_LOCK
// and CAP_SYS_RESOURCE, permitted but none effective; a set-uid install
// takes the user's ids for good, and narrows the bounding set to those four
// where it may. Root's own run keeps what it has. Where the card cannot be
// reached at all, the privilege is given up for good instead. Stops with
// kPrivilegeDropStatus if that fails.
void SuspendPrivileges();

// CAP_SYS_RAWIO alone effective, for the port permission only. A failure
// shows as a refused port permission.
void ResumePrivileges();

// Real, effective and saved user and group ids set to the real ones, and a
// non-root user's capabilities to none. Failure, or ids that do not hold
// afterwards, stops with kPrivilegeDropStatus.
void GiveUpPrivileges();

// Called right after the port permission is taken, before any file is
// touched. In this order, because the first two need the capabilities that
// the third gives up, each raised for its own call only:
//  1. SCHED_FIFO scheduling where permitted (CAP_SYS_NICE);
//  2. all memory locked into RAM where permitted (CAP_IPC_LOCK) and the
//     lock limit is or can be made unlimited (CAP_SYS_RESOURCE);
//  3. GiveUpPrivileges.
// A refused step says once on standard error that the capture runs
// without it.
void SettleAfterPortPermission();

}  // namespace fotrix::host
