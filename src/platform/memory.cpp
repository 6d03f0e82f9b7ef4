#include "memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <new>

#include "code_locations.h"
#include "fotrix/records.h"

namespace fotrix {

std::unique_ptr<uint8_t[], BlockStorageRelease> AllocateBlocks(int count) {
  // The capture stores one sample into every cache line of the blocks on
  // each pass: in one huge page, where the host offers them, the first pass
  // takes one page fault instead of one per 4 KiB, and the later passes
  // miss the TLB far less. The cost is the rest of that 2 MiB page in
  // memory; without huge pages, the rounding costs address space only.
  const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(kBlockBytes);
  const size_t rounded =
      (bytes + kBlockStorageAlignment - 1) / kBlockStorageAlignment * kBlockStorageAlignment;
  std::unique_ptr<uint8_t[], BlockStorageRelease> blocks(static_cast<uint8_t*>(
      ::operator new[](rounded, std::align_val_t{kBlockStorageAlignment}, std::nothrow)));
  if (!blocks) {
    RuntimeError(kErrorOutOfMemory, sites::kAllocateBlock,
                 WithReason("no memory for the capture buffers", ENOMEM));
  }
  // Only advice: a host without huge pages gives 4 KiB ones.
  static_cast<void>(::madvise(blocks.get(), rounded, MADV_HUGEPAGE));
  return blocks;
}

}  // namespace fotrix
