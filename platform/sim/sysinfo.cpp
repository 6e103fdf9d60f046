// Simulated system version: Windows 10 22H2, a workstation, until a test
// sets another.
#include "core.h"
#include "tarv/platform/sysinfo.h"
#include "tarv/sim/sysinfo.h"

namespace sim {
namespace {
constexpr plat::OsVersion kDefault{10, 0, 19045, 0, 0, plat::kVerNtWorkstation};
plat::OsVersion g_version = kDefault;
const bool g_reset = detail::OnReset([] { g_version = kDefault; });
}  // namespace

void SetOsVersion(const plat::OsVersion& version) { g_version = version; }

}  // namespace sim

namespace plat {

bool GetVersionExW(OsVersion* out) {
    if (auto f = sim::detail::Call("GetVersionExW")) return sim::detail::Fail(static_cast<uint32_t>(*f));
    *out = sim::g_version;
    return true;
}

}  // namespace plat
