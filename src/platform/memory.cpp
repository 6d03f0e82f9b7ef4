#include "memory.h"

#include <new>

#include "code_locations.h"
#include "fotrix/records.h"

namespace fotrix {

std::unique_ptr<uint8_t[]> AllocateBlock() {
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kBlockBytes]);
  if (!block) RuntimeError(kErrorOutOfMemory, sites::kAllocateBlock);
  return block;
}

}  // namespace fotrix
