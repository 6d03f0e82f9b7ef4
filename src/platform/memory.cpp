#include "memory.h"

#include <cerrno>
#include <cstddef>
#include <new>

#include "code_locations.h"
#include "fotrix/records.h"

namespace fotrix {

std::unique_ptr<uint8_t[]> AllocateBlocks(int count) {
  const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(kBlockBytes);
  std::unique_ptr<uint8_t[]> blocks(new (std::nothrow) uint8_t[bytes]);
  if (!blocks) {
    RuntimeError(kErrorOutOfMemory, sites::kAllocateBlock,
                 WithReason("no memory for the capture buffers", ENOMEM));
  }
  return blocks;
}

}  // namespace fotrix
