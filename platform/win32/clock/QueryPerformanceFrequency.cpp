// Win32 adapter of the clock port: QueryPerformanceFrequency.
#include <windows.h>

#include "tarv/platform/clock.h"

namespace plat {

bool QueryPerformanceFrequency(int64_t* frequency) {
    LARGE_INTEGER v;
    if (!::QueryPerformanceFrequency(&v)) return false;
    *frequency = v.QuadPart;
    return true;
}

}  // namespace plat
