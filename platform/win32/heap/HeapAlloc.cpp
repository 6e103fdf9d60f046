// Win32 adapter of the process-heap port: HeapAlloc.
#include <windows.h>

#include "tarv/platform/heap.h"

namespace plat {

void* HeapAlloc(Handle heap, uint32_t flags, size_t bytes) { return ::HeapAlloc(heap, flags, bytes); }

}  // namespace plat
