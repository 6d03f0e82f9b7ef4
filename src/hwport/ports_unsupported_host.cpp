#include "ports_unsupported_host.h"

#include <chrono>
#include <thread>

#include "hwport/port_exit_status.h"
#include "platform/program_stop.h"

namespace fotrix::ports {

namespace {

[[noreturn]] void StopUnavailable() {
  StopWithMessage(kNoPortAccessStatus,
                  "fotrix: direct access to I/O ports 0x300 and 0x301 is not available on this "
                  "host (x86 Linux only); fotrix-sim drives the simulated card");
}

}  // namespace

void PreparePortAccess() { StopUnavailable(); }

uint8_t ReadPort(uint16_t /*port*/) { StopUnavailable(); }

void WritePort(uint16_t /*port*/, uint8_t /*value*/) { StopUnavailable(); }

void DelayMilliseconds(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int64_t ElapsedMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace fotrix::ports
