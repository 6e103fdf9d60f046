// Simulated access tokens: only the privilege the program adjusts exists.
#include <vector>

#include "core.h"
#include "tarv/platform/process.h"
#include "tarv/sim/process.h"

namespace sim {
namespace detail {
namespace {

std::vector<std::pair<std::u16string, bool>>& Changes() {
    static auto* changes = new std::vector<std::pair<std::u16string, bool>>;  // never destroyed, as the call log
    return *changes;
}
const bool g_reset = OnReset([] { Changes().clear(); });

constexpr GenericMapping kTokenMapping{plat::kTokenRead, plat::kTokenWrite, plat::kTokenExecute,
                                       plat::kTokenAllAccess};

struct TokenHandle : HandleObject {
    uint32_t granted;
};

}  // namespace
}  // namespace detail

const std::vector<std::pair<std::u16string, bool>>& PrivilegeChanges() { return detail::Changes(); }

}  // namespace sim

namespace plat {
using namespace sim::detail;

bool OpenProcessToken(uint32_t access, Handle* token) {
    if (auto f = Call("OpenProcessToken", "", "access=" + Hex(access))) return Fail(static_cast<uint32_t>(*f));
    auto t = std::make_unique<TokenHandle>();
    t->granted = Granted(access, kTokenMapping);
    *token = NewHandle(std::move(t));
    return true;
}
bool LookupPrivilegeValueW(const char16_t* name, Luid* luid) {
    if (auto f = Call("LookupPrivilegeValueW", Utf8(name))) return Fail(static_cast<uint32_t>(*f));
    if (std::u16string(name) != u"SeDebugPrivilege") return Fail(1313);  // ERROR_NO_SUCH_PRIVILEGE
    *luid = Luid{20, 0};
    return true;
}
bool AdjustTokenPrivileges(Handle token, const Luid& luid, uint32_t attributes) {
    if (auto f = Call("AdjustTokenPrivileges", std::to_string(attributes))) return Fail(static_cast<uint32_t>(*f));
    auto* t = As<TokenHandle>(token);
    if (t == nullptr) return Fail(kErrorInvalidHandle);
    if (!(t->granted & kTokenAdjustPrivileges)) return Fail(kErrorAccessDenied);
    Changes().emplace_back(luid.lowPart == 20 ? u"SeDebugPrivilege" : u"?", attributes == kSePrivilegeEnabled);
    SetLastError(0);
    return true;
}

}  // namespace plat
