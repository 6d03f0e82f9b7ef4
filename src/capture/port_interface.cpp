#include "port_interface.h"

#include "port_access.h"

// Placeholder: the port operations are not built yet.
namespace fotrix {

void SelectSignal(int16_t /*signal*/) {}
void BeginPass() {}
int16_t SyncField(uint8_t /*command*/, uint8_t /*closing*/) { return NoField; }
void StartReadout() {}
void ClockLine() {}
uint8_t ReadSample() { return 0; }

}  // namespace fotrix
