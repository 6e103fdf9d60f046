// Simulated system version: GetVersionExW in both its forms and kernel32's
// GetNativeSystemInfo.
#include <cstring>
#include <string>

#include "core.h"
#include "tarv/platform/version.h"
#include "tarv/sim/version.h"

namespace sim {
namespace detail {
namespace {

OsVersion& V() {
    static auto* version = new OsVersion;  // never destroyed, as the call log
    return *version;
}
const bool g_reset = OnReset([] { V() = OsVersion(); });

void TARV_WINAPI GetNativeSystemInfo(plat::SystemInfo* info) {
    Call("GetNativeSystemInfo");
    *info = plat::SystemInfo{};
    info->processorArchitecture = V().processorArchitecture;
    info->pageSize = 4096;
    info->numberOfProcessors = 4;
    info->allocationGranularity = 65536;
}
const bool g_export = RegisterSystemExport(u"kernel32.dll", "GetNativeSystemInfo",
                                           reinterpret_cast<void*>(&GetNativeSystemInfo));

}  // namespace
}  // namespace detail

void SetOsVersion(const OsVersion& version) { detail::V() = version; }

}  // namespace sim

namespace plat {
using namespace sim::detail;

bool GetVersionExW(OsVersionInfoEx* info) {
    const uint32_t size = info->osVersionInfoSize;
    if (auto f = Call("GetVersionExW", "", "size=" + std::to_string(size))) return Fail(static_cast<uint32_t>(*f));
    if (size != kOsVersionInfoSize && size != kOsVersionInfoExSize) return Fail(kErrorInsufficientBuffer);
    const sim::OsVersion& v = V();
    if (size == kOsVersionInfoExSize && !v.extendedForm) return Fail(kErrorInvalidParameter);
    OsVersionInfoEx full{};
    full.osVersionInfoSize = size;
    full.majorVersion = v.major;
    full.minorVersion = v.minor;
    full.buildNumber = v.build;
    full.platformId = v.platformId;
    if (v.servicePackMajor > 0) {
        const std::string sp = "Service Pack " + std::to_string(v.servicePackMajor);
        for (size_t i = 0; i < sp.size(); ++i) full.csdVersion[i] = static_cast<char16_t>(sp[i]);
    }
    full.servicePackMajor = v.servicePackMajor;
    full.productType = v.productType;
    // The plain form ends before the service-pack numbers.
    std::memcpy(info, &full, size);
    return true;
}

}  // namespace plat
