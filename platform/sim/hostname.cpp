// Simulated Winsock host name lookup: the host's own name only.
#include <cstring>
#include <mutex>

#include "core.h"
#include "tarv/platform/hostname.h"
#include "tarv/sim/hostname.h"

namespace sim {
namespace detail {
namespace {

struct Names {
    std::string host = "SIMHOST";
    std::optional<std::string> official;  // unset: the host name
    bool officialSet = false;
};

Names& N() {
    static auto* names = new Names;  // never destroyed, as the call log
    return *names;
}
const bool g_reset = OnReset([] { N() = Names(); });

}  // namespace
}  // namespace detail

using namespace detail;

void SetHostName(const std::string& name) { N().host = name; }
void SetOfficialHostName(std::optional<std::string> name) {
    N().official = std::move(name);
    N().officialSet = true;
}

}  // namespace sim

namespace plat {
using namespace sim::detail;

int32_t gethostname(char* name, int32_t size) {
    if (auto f = Call("gethostname")) return -1;
    const std::string& host = N().host;
    if (size <= 0 || host.size() >= static_cast<size_t>(size)) return -1;  // WSAEFAULT
    std::memcpy(name, host.c_str(), host.size() + 1);
    return 0;
}

const HostEnt* gethostbyname(const char* name) {
    if (auto f = Call("gethostbyname", name ? name : "")) return nullptr;
    if (name == nullptr || name != N().host) return nullptr;
    thread_local std::string official;
    thread_local HostEnt entry;
    if (N().officialSet && !N().official) return nullptr;
    official = N().officialSet ? *N().official : N().host;
    entry.h_name = official.c_str();
    return &entry;
}

}  // namespace plat
