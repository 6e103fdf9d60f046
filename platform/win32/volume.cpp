// Win32 adapter of the volume port.
#include <windows.h>

#include "tarv/platform/volume.h"
#include "adapt.h"

namespace plat {
using win32::W;

uint32_t GetLogicalDriveStringsW(uint32_t size, char16_t* buffer) { return ::GetLogicalDriveStringsW(size, W(buffer)); }
uint32_t GetDriveTypeW(const char16_t* root) { return ::GetDriveTypeW(W(root)); }
bool GetVolumeInformationW(const char16_t* root, char16_t* fsName, uint32_t fsNameSize) {
    return ::GetVolumeInformationW(W(root), nullptr, 0, nullptr, nullptr, nullptr, W(fsName), fsNameSize) != FALSE;
}
uint32_t QueryDosDeviceW(const char16_t* deviceName, char16_t* target, uint32_t size) {
    return ::QueryDosDeviceW(W(deviceName), W(target), size);
}
bool GetDiskFreeSpaceExW(const char16_t* root, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree) {
    ULARGE_INTEGER a{}, b{}, c{};
    BOOL ok = ::GetDiskFreeSpaceExW(W(root), &a, &b, &c);
    *freeToCaller = a.QuadPart;
    *total = b.QuadPart;
    *totalFree = c.QuadPart;
    return ok != FALSE;
}

}  // namespace plat
