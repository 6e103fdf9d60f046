// Simulated named mutexes: owned by a thread, recursive, waited on through
// the simulated kernel (and so on its clock), gone with their last handle.
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core.h"
#include "tarv/platform/mutex.h"
#include "tarv/platform/thread.h"
#include "tarv/sim/mutex.h"

namespace sim {
namespace detail {
namespace {

constexpr GenericMapping kMutexMapping{plat::kStandardRightsRead | plat::kMutantQueryState, plat::kStandardRightsWrite,
                                       plat::kStandardRightsExecute | plat::kSynchronize, plat::kMutexAllAccess};

// Owner and level change under the kernel's lock (KernelWait, KernelChange).
struct MutexState {
    std::u16string name;
    uint32_t allowed = plat::kMutexAllAccess;  // what this mutex grants callers
    uint32_t owner = 0;                        // thread id, 0 none
    uint32_t level = 0;
    bool abandoned = false;
};

struct Mutexes {
    std::mutex lock;
    std::map<std::u16string, std::weak_ptr<MutexState>> named;
    std::vector<std::shared_ptr<MutexState>> heldElsewhere;  // RestrictMutex
};

Mutexes& X() {
    static auto* mutexes = new Mutexes;  // never destroyed, as the call log
    return *mutexes;
}
const bool g_reset = OnReset([] {
    std::lock_guard<std::mutex> guard(X().lock);
    X().named.clear();
    X().heldElsewhere.clear();
});

std::shared_ptr<MutexState> Find(const std::u16string& name) {
    auto it = X().named.find(name);
    return it == X().named.end() ? nullptr : it->second.lock();
}

struct MutexHandle : HandleObject {
    std::shared_ptr<MutexState> state;
    uint32_t granted = 0;

    uint32_t Wait(uint32_t milliseconds) override {
        if (auto f = Call("WaitForSingleObject", Utf8(state->name), "timeout=" + std::to_string(milliseconds))) {
            plat::SetLastError(static_cast<uint32_t>(*f));
            return plat::kWaitFailed;
        }
        if (!(granted & plat::kSynchronize)) {
            plat::SetLastError(plat::kErrorAccessDenied);
            return plat::kWaitFailed;
        }
        const uint32_t me = plat::GetCurrentThreadId();
        bool abandoned = false;
        MutexState& m = *state;
        const uint32_t result = KernelWait(
            [&] {
                if (m.owner != 0 && m.owner != me) return false;
                m.owner = me;
                ++m.level;
                abandoned = m.abandoned;
                m.abandoned = false;
                return true;
            },
            milliseconds);
        return result == plat::kWaitObject0 && abandoned ? plat::kWaitAbandoned : result;
    }
};

plat::Handle NewMutexHandle(std::shared_ptr<MutexState> state, uint32_t granted) {
    auto h = std::make_unique<MutexHandle>();
    h->state = std::move(state);
    h->granted = granted;
    return NewHandle(std::move(h));
}

}  // namespace
}  // namespace detail

using namespace detail;

void RestrictMutex(const std::u16string& name, uint32_t grantedRights) {
    std::lock_guard<std::mutex> guard(X().lock);
    std::shared_ptr<MutexState> m = Find(name);
    if (!m) {
        m = std::make_shared<MutexState>();
        m->name = name;
        X().named[name] = m;
    }
    m->allowed = grantedRights;
    X().heldElsewhere.push_back(m);
}
void AbandonMutex(const std::u16string& name) {
    std::shared_ptr<MutexState> m;
    {
        std::lock_guard<std::mutex> guard(X().lock);
        m = Find(name);
    }
    if (!m) return;
    KernelChange([&] {
        m->owner = 0;
        m->level = 0;
        m->abandoned = true;
    });
}
bool MutexExists(const std::u16string& name) {
    std::lock_guard<std::mutex> guard(X().lock);
    return Find(name) != nullptr;
}
bool MutexOwned(const std::u16string& name) {
    std::shared_ptr<MutexState> m;
    {
        std::lock_guard<std::mutex> guard(X().lock);
        m = Find(name);
    }
    bool owned = false;
    if (m) KernelChange([&] { owned = m->owner != 0; });
    return owned;
}

}  // namespace sim

namespace plat {
using namespace sim::detail;

Handle CreateMutexW(bool initialOwner, const char16_t* name) {
    const std::u16string n = name ? name : u"";
    if (auto f = Call("CreateMutexW", Utf8(n), "initialOwner=" + std::to_string(initialOwner))) {
        SetLastError(static_cast<uint32_t>(*f));
        return nullptr;
    }
    std::shared_ptr<MutexState> m;
    bool existed = false;
    {
        std::lock_guard<std::mutex> guard(X().lock);
        m = n.empty() ? nullptr : Find(n);
        existed = m != nullptr;
        if (existed && (m->allowed & kMutexAllAccess) != kMutexAllAccess) {
            SetLastError(kErrorAccessDenied);
            return nullptr;
        }
        if (!m) {
            m = std::make_shared<MutexState>();
            m->name = n;
            if (!n.empty()) X().named[n] = m;
        }
    }
    // An existing mutex is opened, not taken, whatever initialOwner says.
    if (initialOwner && !existed) {
        const uint32_t me = GetCurrentThreadId();
        KernelChange([&] {
            m->owner = me;
            m->level = 1;
        });
    }
    Handle h = NewMutexHandle(m, kMutexAllAccess);
    SetLastError(existed ? kErrorAlreadyExists : 0);
    return h;
}

Handle OpenMutexW(uint32_t access, bool inherit, const char16_t* name) {
    const std::u16string n = name ? name : u"";
    if (auto f = Call("OpenMutexW", Utf8(n), "access=" + Hex(access) + " inherit=" + std::to_string(inherit))) {
        SetLastError(static_cast<uint32_t>(*f));
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(X().lock);
    std::shared_ptr<MutexState> m = Find(n);
    if (!m) return Fail(kErrorFileNotFound), nullptr;
    const uint32_t granted = Granted(access, kMutexMapping);
    if ((granted & ~m->allowed) != 0) return Fail(kErrorAccessDenied), nullptr;
    return NewMutexHandle(m, granted);
}

bool ReleaseMutex(Handle mutex) {
    auto* h = As<MutexHandle>(mutex);
    if (auto f = Call("ReleaseMutex", h ? Utf8(h->state->name) : std::string("?")))
        return Fail(static_cast<uint32_t>(*f));
    if (h == nullptr) return Fail(kErrorInvalidHandle);
    const uint32_t me = GetCurrentThreadId();
    bool owned = false;
    KernelChange([&] {
        MutexState& m = *h->state;
        owned = m.owner == me && m.level > 0;
        if (owned && --m.level == 0) m.owner = 0;
    });
    return owned || Fail(kErrorNotOwner);
}

}  // namespace plat
