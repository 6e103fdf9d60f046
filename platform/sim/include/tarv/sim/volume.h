// Control API of the simulated volumes. Native build only.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct Volume {
    std::u16string root;        // "C:\"
    uint32_t driveType = 3;
    std::u16string fileSystem;  // "NTFS"
    std::u16string volumeName;  // "\\?\Volume{...}\"
    std::u16string ntDevice;    // "\Device\HarddiskVolume2"
    uint64_t totalBytes = 0;
};
void AddVolume(Volume v);

}  // namespace sim
