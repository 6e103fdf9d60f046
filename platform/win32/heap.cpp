// Win32 adapter of the process-heap port.
#include <windows.h>

#include "tarv/platform/heap.h"

namespace plat {

Handle GetProcessHeap() { return ::GetProcessHeap(); }
void* HeapAlloc(Handle heap, uint32_t flags, size_t bytes) { return ::HeapAlloc(heap, flags, bytes); }
bool HeapFree(Handle heap, uint32_t flags, void* block) { return ::HeapFree(heap, flags, block) != FALSE; }

}  // namespace plat
