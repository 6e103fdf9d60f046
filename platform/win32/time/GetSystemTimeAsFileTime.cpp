// Win32 adapter of the wall-clock port: GetSystemTimeAsFileTime.
#include "tarv/platform/time.h"

#include <windows.h>

namespace plat {

void GetSystemTimeAsFileTime(FileTime* out) {
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    out->dwLowDateTime = ft.dwLowDateTime;
    out->dwHighDateTime = ft.dwHighDateTime;
}

}  // namespace plat
