// Win32 adapter of the volume port: QueryDosDeviceW.
#include <windows.h>

#include "tarv/platform/volume.h"
#include "adapt.h"

namespace plat {
using win32::W;

uint32_t QueryDosDeviceW(const char16_t* deviceName, char16_t* target, uint32_t size) {
    return ::QueryDosDeviceW(W(deviceName), W(target), size);
}

}  // namespace plat
