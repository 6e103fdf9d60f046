// Simulated COM runtime: apartments, security, class creation, task memory.
#include <algorithm>
#include <atomic>
#include <set>
#include <utility>
#include <vector>

#include "com_object.h"
#include "tarv/platform/com.h"
#include "tarv/sim/com.h"

namespace sim {
namespace detail {
namespace {

constexpr plat::HResult kRpcETooLate = static_cast<plat::HResult>(0x80010119u);

struct ComState {
    bool securitySet = false;
    int32_t liveObjects = 0;
    std::set<char16_t*> taskBlocks;
};

// Objects alive now, across Reset as the objects are: Release of one that is
// gone is a stray call, not followed.
std::set<const ComObject*>& Alive() {
    static auto* alive = new std::set<const ComObject*>;
    return *alive;
}

ComState& C() {
    static ComState* state = new ComState;  // never destroyed, as the kernel
    return *state;
}
// The apartment is the calling thread's, as on Windows; Reset empties every
// thread's by moving to a new generation.
struct Apartment {
    uint64_t generation = 0;
    int32_t depth = 0;
    bool multithreaded = false;
};
std::atomic<uint64_t> g_generation{1};
Apartment& Mine() {
    thread_local Apartment apartment;
    const uint64_t now = g_generation.load();
    if (apartment.generation != now) apartment = Apartment{now};
    return apartment;
}

const bool g_reset = OnReset([] {
    // Objects a test left behind are its own leak; the counts start afresh.
    for (char16_t* p : C().taskBlocks) delete[] p;
    C() = ComState();
    ++g_generation;
});

std::vector<std::pair<plat::Guid, ComObject* (*)()>>& Classes() {
    static auto* classes = new std::vector<std::pair<plat::Guid, ComObject* (*)()>>;
    return *classes;
}

}  // namespace

bool ComInitialized() { return Mine().depth > 0; }

bool IsComObject(const void* p) { return Alive().count(static_cast<const ComObject*>(p)) != 0; }

// A new object starts with refs at 1, so whoever creates it already owns a reference. It joins the
// live set here, which is how Release and IsComObject recognise it.
ComObject::ComObject() {
    ++C().liveObjects;
    Alive().insert(this);
}
ComObject::~ComObject() {
    --C().liveObjects;
    Alive().erase(this);
}

bool RegisterComClass(const plat::Guid& clsid, ComObject* (*create)()) {
    Classes().emplace_back(clsid, create);
    return true;
}

// Allocates room for a terminator, so an empty text still gives a valid block. The caller owns it
// until CoTaskMemFree; Reset frees the ones left over.
char16_t* TaskString(std::u16string_view text) {
    auto* p = new char16_t[text.size() + 1];
    std::copy(text.begin(), text.end(), p);
    p[text.size()] = 0;
    C().taskBlocks.insert(p);
    return p;
}

}  // namespace detail

int32_t ComInitDepth() { return detail::Mine().depth; }
int32_t LiveComObjects() { return detail::C().liveObjects; }
int32_t LiveTaskMemory() { return static_cast<int32_t>(detail::C().taskBlocks.size()); }

}  // namespace sim

namespace plat {
using namespace sim::detail;

namespace {
HResult Init(bool multithreaded, const char* op) {
    Apartment& a = Mine();
    if (auto f = Call(op, "")) {
        // An injected answer that is a success (S_FALSE: initialised
        // already) holds a reference as every successful call does, which
        // the caller must give back.
        const auto hr = static_cast<HResult>(*f);
        if (Succeeded(hr) && a.depth++ == 0) a.multithreaded = multithreaded;
        return hr;
    }
    if (a.depth > 0 && a.multithreaded != multithreaded) return kRpcChangedMode;
    a.multithreaded = multithreaded;
    return a.depth++ == 0 ? kSOk : kSFalse;
}
}  // namespace

HResult CoInitialize() { return Init(false, "CoInitialize"); }
HResult CoInitializeEx(uint32_t coinit) {
    return Init((coinit & kCoinitApartmentThreaded) == 0, "CoInitializeEx");
}
void CoUninitialize() {
    Call("CoUninitialize");
    // One more than this thread initialised: Windows ignores it, a test must see it.
    if (Mine().depth > 0) --Mine().depth;
    else Stray("CoUninitialize");
}
HResult CoInitializeSecurity(int32_t authnServices, uint32_t authnLevel, uint32_t impLevel, uint32_t capabilities) {
    SIM_FAIL("CoInitializeSecurity", std::to_string(authnServices) + " " + std::to_string(authnLevel) + " " +
                                         std::to_string(impLevel) + " " + std::to_string(capabilities));
    if (!ComInitialized()) return kCoENotInitialized;
    if (C().securitySet) return kRpcETooLate;
    C().securitySet = true;
    return 0;
}
HResult CoCreateInstance(const Guid& clsid, uint32_t clsctx, const Guid& iid, void** out) {
    *out = nullptr;
    if (auto f = Call("CoCreateInstance", GuidText(clsid), "clsctx=" + Hex(clsctx))) return static_cast<HResult>(*f);
    if (!ComInitialized()) return kCoENotInitialized;
    ComObject* object = nullptr;
    for (const auto& [registered, create] : Classes())
        if (registered == clsid) object = create();
    if (object == nullptr) return kClassNotRegistered;
    if (!object->Implements(iid)) {
        delete object;
        return kENoInterface;
    }
    *out = object;
    return 0;
}
void CoTaskMemFree(void* p) {
    if (p == nullptr) return;
    auto* s = static_cast<char16_t*>(p);
    if (C().taskBlocks.erase(s)) delete[] s;
    else Stray("CoTaskMemFree");
}
int32_t StringFromGUID2(const Guid& guid, char16_t* buffer, int32_t size) {
    const std::string text = GuidText(guid);
    if (size <= static_cast<int32_t>(text.size())) return 0;
    for (size_t i = 0; i <= text.size(); ++i) buffer[i] = static_cast<char16_t>(text.c_str()[i]);
    return static_cast<int32_t>(text.size() + 1);
}
HResult QueryInterface(void* object, const Guid& iid, void** out) {
    *out = nullptr;
    SIM_FAIL("QueryInterface", GuidText(iid));
    ComObject* o = Com(object);
    if (!o->Implements(iid)) return kENoInterface;
    ++o->refs;
    *out = o;
    return 0;
}
uint32_t Release(void* object) {
    ComObject* o = Com(object);
    if (!Alive().count(o)) {
        Stray("Release");
        return 0;
    }
    int32_t left = --o->refs;
    if (left == 0) delete o;
    return static_cast<uint32_t>(left);
}

}  // namespace plat
