// Control API of the simulated process heap. Native build only.
#pragma once

#include <cstdint>

namespace sim {

int32_t LiveHeapBlocks();  // HeapAlloc blocks not yet freed

}  // namespace sim
