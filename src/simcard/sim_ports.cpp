#include "port_access.h"
#include "sim_card.h"

namespace fotrix {

namespace {

sim::SimCard card;

}  // namespace

sim::SimCard& sim::ActiveCard() { return card; }

namespace ports {

void PreparePortAccess() { sim::CardPrepare(card); }
uint8_t ReadPort(uint16_t port) { return sim::CardRead(card, port); }
void WritePort(uint16_t port, uint8_t value) { sim::CardWrite(card, port, value); }
void MaskInterrupts() { sim::CardMask(card, true); }
void UnmaskInterrupts() { sim::CardMask(card, false); }
void DelayMilliseconds(int milliseconds) { sim::CardDelay(card, int64_t{milliseconds} * 1000); }
int64_t ElapsedMicroseconds() { return card.now; }

}  // namespace ports

}  // namespace fotrix
