#include "driver/main_sequence.h"
#include "hwport/host_privileges.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/program_stop.h"

int main(int argc, char** argv) {
  // A set-uid or set-gid install reads its command line and prepares the
  // run as the user; only the port permission is taken with the privilege.
  try {
    fotrix::host::SuspendPrivileges();
  } catch (const fotrix::ProgramStop& stop) {
    return stop.status;
  }
  fotrix::PrepareConsole();
  return fotrix::RunFotrix(fotrix::ProgramArguments(argc, argv));
}
