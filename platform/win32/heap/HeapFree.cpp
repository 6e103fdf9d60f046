// Win32 adapter of the process-heap port: HeapFree.
#include <windows.h>

#include "tarv/platform/heap.h"

namespace plat {

bool HeapFree(Handle heap, uint32_t flags, void* block) { return ::HeapFree(heap, flags, block) != FALSE; }

}  // namespace plat
