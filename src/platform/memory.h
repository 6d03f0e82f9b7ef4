// Heap memory for the capture blocks.
#pragma once

#include <cstdint>
#include <memory>

#include "fotrix/records.h"

namespace fotrix {

// `count` blocks of kBlockBytes bytes, one after the other in one
// allocation; a failed allocation is runtime error 203.
std::unique_ptr<uint8_t[], BlockStorageRelease> AllocateBlocks(int count);

}  // namespace fotrix
