// Exit statuses of the real-card build's own stops. They lie apart from the
// runtime error codes (2 to 5, 100, 101, 150 to 162, 203) and the user
// break (255).
#pragma once

namespace fotrix {

// The card's ports cannot be reached: permission refused, or no direct port
// access on this host.
inline constexpr int kNoPortAccessStatus = 240;

// A set-uid or set-gid program could not give up its privileges.
inline constexpr int kPrivilegeDropStatus = 241;

}  // namespace fotrix
