#include "hwport/host_privileges.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "hwport/port_exit_status.h"
#include "platform/program_stop.h"

// No port is ever taken on this host, so a set-uid or set-gid install needs
// its privilege for nothing: it is given up for good at the start. Only
// SuspendPrivileges is defined here; nothing else calls into this layer.
namespace fotrix::host {

void SuspendPrivileges() {
  if (setgid(getgid()) != 0 || setuid(getuid()) != 0) {
    StopWithMessage(kPrivilegeDropStatus,
                    std::string("fotrix: cannot give up set-uid/set-gid privileges (") +
                        std::strerror(errno) + ")");
  }
}

}  // namespace fotrix::host
