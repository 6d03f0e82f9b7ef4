#include "memory.h"

#include <cerrno>
#include <new>

#include "code_locations.h"
#include "fotrix/records.h"

namespace fotrix {

std::unique_ptr<uint8_t[]> AllocateBlock() {
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kBlockBytes]);
  if (!block) {
    RuntimeError(kErrorOutOfMemory, sites::kAllocateBlock,
                 WithReason("no memory for the capture buffers", ENOMEM));
  }
  return block;
}

}  // namespace fotrix
