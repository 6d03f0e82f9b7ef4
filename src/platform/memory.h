// Heap memory for the capture blocks.
#pragma once

#include <cstdint>
#include <memory>

namespace fotrix {

// One block of kBlockBytes bytes; a failed allocation is runtime error 203.
std::unique_ptr<uint8_t[]> AllocateBlock();

}  // namespace fotrix
