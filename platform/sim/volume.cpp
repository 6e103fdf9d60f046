// Simulated volumes: the drives a test mounts.
#include <algorithm>
#include <vector>

#include "core.h"
#include "tarv/platform/volume.h"
#include "tarv/sim/volume.h"

namespace sim {
namespace detail {
namespace {

std::vector<Volume>& Volumes() {
    static auto* volumes = new std::vector<Volume>;  // never destroyed, as the call log
    return *volumes;
}
const bool g_reset = OnReset([] { Volumes().clear(); });

const Volume* FindVolume(std::u16string_view root) {
    for (const Volume& v : Volumes())
        if (Lower(v.root) == Lower(root)) return &v;
    return nullptr;
}

}  // namespace

std::u16string VolumeNameOf(std::u16string_view root) {
    const Volume* v = FindVolume(root);
    return v ? v->volumeName : std::u16string();
}

}  // namespace detail

void AddVolume(Volume v) { detail::Volumes().push_back(std::move(v)); }

}  // namespace sim

namespace plat {
using namespace sim::detail;

uint32_t GetLogicalDriveStringsW(uint32_t size, char16_t* buffer) {
    if (auto f = Call("GetLogicalDriveStringsW", std::to_string(size))) return Fail(static_cast<uint32_t>(*f)), 0;
    std::u16string all;
    for (const sim::Volume& v : Volumes()) all += v.root + u'\0';
    uint32_t needed = static_cast<uint32_t>(all.size() + 1);
    if (size < needed) return needed;
    std::copy(all.begin(), all.end(), buffer);
    buffer[all.size()] = 0;
    return needed - 1;
}
uint32_t GetDriveTypeW(const char16_t* root) {
    const sim::Volume* v = FindVolume(root);
    return v ? v->driveType : 1;
}
bool GetVolumeInformationW(const char16_t* root, char16_t* fsName, uint32_t fsNameSize) {
    if (auto f = Call("GetVolumeInformationW", Utf8(root))) return Fail(static_cast<uint32_t>(*f));
    const sim::Volume* v = FindVolume(root);
    if (v == nullptr) return Fail(kErrorFileNotFound);
    CopyOut(v->fileSystem, fsName, fsNameSize);
    return true;
}
uint32_t QueryDosDeviceW(const char16_t* deviceName, char16_t* target, uint32_t size) {
    if (auto f = Call("QueryDosDeviceW", Utf8(deviceName))) return Fail(static_cast<uint32_t>(*f)), 0;
    std::u16string wanted = u"\\\\?\\" + std::u16string(deviceName) + u"\\";
    for (const sim::Volume& v : Volumes()) {
        if (Lower(v.volumeName) != Lower(wanted)) continue;
        if (v.ntDevice.size() + 2 > size) return Fail(kErrorInsufficientBuffer), 0;
        CopyOut(v.ntDevice, target, size);
        target[v.ntDevice.size() + 1] = 0;
        return static_cast<uint32_t>(v.ntDevice.size() + 2);
    }
    return Fail(kErrorFileNotFound), 0;
}
bool GetDiskFreeSpaceExW(const char16_t* root, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree) {
    if (auto f = Call("GetDiskFreeSpaceExW", Utf8(root))) return Fail(static_cast<uint32_t>(*f));
    const sim::Volume* v = FindVolume(root);
    if (v == nullptr) return Fail(kErrorFileNotFound);
    *total = v->totalBytes;
    *freeToCaller = *totalFree = v->totalBytes / 2;
    return true;
}

}  // namespace plat
