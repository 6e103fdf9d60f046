// The process heap, as GetProcessHeap, HeapAlloc and HeapFree behave.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarv/platform/wintypes.h"

namespace plat {

inline constexpr uint32_t kHeapZeroMemory = 0x8;

Handle GetProcessHeap();
// Null when the block cannot be had (no last error is set, as HeapAlloc
// without HEAP_GENERATE_EXCEPTIONS).
void* HeapAlloc(Handle heap, uint32_t flags, size_t bytes);
// null is accepted.
bool HeapFree(Handle heap, uint32_t flags, void* block);

}  // namespace plat
