// Win32 adapter of the volume port: GetDiskFreeSpaceExW.
#include <windows.h>

#include "tarv/platform/volume.h"
#include "adapt.h"

namespace plat {
using win32::W;

bool GetDiskFreeSpaceExW(const char16_t* root, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree) {
    ULARGE_INTEGER a{}, b{}, c{};
    BOOL ok = ::GetDiskFreeSpaceExW(W(root), &a, &b, &c);
    *freeToCaller = a.QuadPart;
    *total = b.QuadPart;
    *totalFree = c.QuadPart;
    return ok != FALSE;
}

}  // namespace plat
