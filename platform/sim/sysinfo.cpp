// Simulated system version: Windows 10 22H2, a workstation, until a test
// sets another.
#include <map>

#include "core.h"
#include "tarv/platform/sysinfo.h"
#include "tarv/sim/sysinfo.h"

namespace sim {
namespace {
constexpr plat::OsVersion kDefault{10, 0, 19045, 0, 0, plat::kVerNtWorkstation};
plat::OsVersion g_version = kDefault;
std::map<int32_t, int32_t>& Metrics() {
    static auto* metrics = new std::map<int32_t, int32_t>;  // never destroyed, as the call log
    return *metrics;
}
const bool g_reset = detail::OnReset([] {
    g_version = kDefault;
    Metrics().clear();
});
}  // namespace

void SetOsVersion(const plat::OsVersion& version) { g_version = version; }
void SetSystemMetric(int32_t index, int32_t value) { Metrics()[index] = value; }

}  // namespace sim

namespace plat {

bool GetVersionExW(OsVersion* out) {
    if (auto f = sim::detail::Call("GetVersionExW")) return sim::detail::Fail(static_cast<uint32_t>(*f));
    *out = sim::g_version;
    return true;
}

}  // namespace plat

namespace plat {

int32_t GetSystemMetrics(int32_t index) {
    sim::detail::Call("GetSystemMetrics", std::to_string(index));
    auto it = sim::Metrics().find(index);
    return it == sim::Metrics().end() ? 0 : it->second;
}

}  // namespace plat
