#include "port_access.h"

// Placeholder until the real-card port layer lands: touches no port.
namespace fotrix::ports {

void PreparePortAccess() {}
uint8_t ReadPort(uint16_t /*port*/) { return 0; }
void WritePort(uint16_t /*port*/, uint8_t /*value*/) {}
void MaskInterrupts() {}
void UnmaskInterrupts() {}
void DelayMilliseconds(int /*milliseconds*/) {}
int64_t ElapsedMicroseconds() { return 0; }

}  // namespace fotrix::ports
