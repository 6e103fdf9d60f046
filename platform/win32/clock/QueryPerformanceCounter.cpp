// Win32 adapter of the clock port: QueryPerformanceCounter.
#include <windows.h>

#include "tarv/platform/clock.h"

namespace plat {

bool QueryPerformanceCounter(int64_t* count) {
    LARGE_INTEGER v;
    if (!::QueryPerformanceCounter(&v)) return false;
    *count = v.QuadPart;
    return true;
}

}  // namespace plat
