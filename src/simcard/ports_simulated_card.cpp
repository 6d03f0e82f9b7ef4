#include "ports_simulated_card.h"

#include "sim_card.h"

namespace fotrix {

sim::SimCard sim::activeCard;

namespace ports {

void PreparePortAccess() { sim::CardPrepare(sim::activeCard); }
void MaskInterrupts() { sim::CardMask(sim::activeCard, true); }
void UnmaskInterrupts() { sim::CardMask(sim::activeCard, false); }
void DelayMilliseconds(int milliseconds) {
  sim::CardDelay(sim::activeCard, int64_t{milliseconds} * 1000);
}
int64_t ElapsedMicroseconds() { return sim::activeCard.now; }

}  // namespace ports

}  // namespace fotrix
