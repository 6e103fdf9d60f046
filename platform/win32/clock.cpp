// Win32 adapter of the clock port.
#include <windows.h>

#include "tarv/platform/clock.h"
#include "adapt.h"

namespace plat {
using win32::W;

uint32_t GetTickCount() { return ::GetTickCount(); }
void Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }
bool QueryPerformanceCounter(int64_t* count) {
    LARGE_INTEGER v;
    if (!::QueryPerformanceCounter(&v)) return false;
    *count = v.QuadPart;
    return true;
}
bool QueryPerformanceFrequency(int64_t* frequency) {
    LARGE_INTEGER v;
    if (!::QueryPerformanceFrequency(&v)) return false;
    *frequency = v.QuadPart;
    return true;
}

}  // namespace plat
