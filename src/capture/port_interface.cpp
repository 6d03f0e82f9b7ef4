#include "port_interface.h"

#include "platform/program_stop.h"
#include "port_inline.h"

namespace fotrix {

void StopNoFieldSync() { StopWithMessage(kNoFieldSyncStatus, kNoFieldSyncMessage); }

void SelectSignal(int16_t signal) {
  ports::PreparePortAccess();
  ports::WritePort(DataPort, static_cast<uint8_t>(signal & 0xFF));
  ports::DelayMilliseconds(kSelectSettleMilliseconds);
}

void BeginPass() { ports::WritePort(ControlPort, kControlBeginPass); }

int16_t SyncField(uint8_t command, uint8_t closing) {
  ports::MaskInterrupts();
  uint8_t status = ports::ReadPort(ControlPort);
  if ((status & StatusSync) == 0) {
    ports::UnmaskInterrupts();
    return NoField;
  }
  // Only this first status byte tells the field.
  const int16_t field = (status & StatusEven) != 0 ? FieldEven : FieldOdd;

  // The command byte follows the read that shows both bits clear with
  // nothing in between but its test; the time check runs on the other path.
  const int64_t holdStart = ports::ElapsedMicroseconds();
  for (;;) {
    status = ports::ReadPort(ControlPort);
    if ((status & (StatusSync | StatusHold)) == 0) break;
    if (SyncWaitExpired(holdStart)) {
      ports::UnmaskInterrupts();
      StopNoFieldSync();
    }
  }
  ports::WritePort(ControlPort, command);
  ports::UnmaskInterrupts();

  const int64_t syncStart = ports::ElapsedMicroseconds();
  while ((ports::ReadPort(ControlPort) & StatusSync) == 0) {
    if (SyncWaitExpired(syncStart)) StopNoFieldSync();
  }
  ports::WritePort(ControlPort, closing);
  return field;
}

}  // namespace fotrix
