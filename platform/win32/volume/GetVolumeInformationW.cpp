// Win32 adapter of the volume port: GetVolumeInformationW.
#include <windows.h>

#include "tarv/platform/volume.h"
#include "adapt.h"

namespace plat {
using win32::W;

bool GetVolumeInformationW(const char16_t* root, char16_t* fsName, uint32_t fsNameSize) {
    return ::GetVolumeInformationW(W(root), nullptr, 0, nullptr, nullptr, nullptr, W(fsName), fsNameSize) != FALSE;
}

}  // namespace plat
