// Heap memory for the capture blocks.
#pragma once

#include <cstdint>
#include <memory>

namespace fotrix {

// `count` blocks of kBlockBytes bytes, one after the other in one
// allocation; a failed allocation is runtime error 203.
std::unique_ptr<uint8_t[]> AllocateBlocks(int count);

}  // namespace fotrix
