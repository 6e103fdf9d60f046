// Win32 adapter of the process-heap port: GetProcessHeap.
#include <windows.h>

#include "tarv/platform/heap.h"

namespace plat {

Handle GetProcessHeap() { return ::GetProcessHeap(); }

}  // namespace plat
