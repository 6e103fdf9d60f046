// Simulated OLE automation strings and variants: BSTRs laid out as Windows
// lays them out (the byte length before the units), and variants that give
// back what they hold when cleared. An object in a variant is any COM-shaped
// object: it is released and referenced through its IUnknown slots, as
// oleaut32 does.
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "com_slots.h"
#include "core.h"
#include "tarv/platform/oleauto.h"
#include "tarv/sim/oleauto.h"

namespace sim::detail {
namespace {

struct Strings {
    std::mutex lock;
    std::set<plat::Bstr> live;
};
Strings& B() {
    static auto* strings = new Strings;  // never destroyed, as the call log
    return *strings;
}

plat::Bstr NewBstr(const char16_t* text, uint32_t length) {
    if (length >= (1u << 28)) return nullptr;
    auto* block = new (std::nothrow) char16_t[size_t{length} + 3]();
    if (block == nullptr) return nullptr;
    const uint32_t bytes = length * 2;
    std::memcpy(block, &bytes, sizeof bytes);
    plat::Bstr s = block + 2;
    if (text) std::memcpy(s, text, bytes);
    std::lock_guard<std::mutex> guard(B().lock);
    B().live.insert(s);
    return s;
}

bool HoldsObject(const plat::Variant& v) {
    return (v.vt == plat::kVtUnknown || v.vt == plat::kVtDispatch) && v.punkVal != nullptr;
}

// Types whose value is held in the variant itself.
bool Plain(uint16_t vt) {
    if (vt & plat::kVtByRef) return true;  // the referent is the caller's
    switch (vt) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 10: case 11:
        case 14: case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23:
            return true;
    }
    return false;
}

}  // namespace
}  // namespace sim::detail

namespace sim {
int32_t LiveBstrs() {
    std::lock_guard<std::mutex> guard(detail::B().lock);
    return static_cast<int32_t>(detail::B().live.size());
}
}  // namespace sim

namespace plat {
using namespace sim::detail;

Bstr SysAllocString(const char16_t* text) {
    if (Call("SysAllocString") || text == nullptr) return nullptr;
    uint32_t n = 0;
    while (text[n] != 0) ++n;
    return NewBstr(text, n);
}
Bstr SysAllocStringLen(const char16_t* text, uint32_t length) {
    if (Call("SysAllocStringLen", std::to_string(length))) return nullptr;
    return NewBstr(text, length);
}
uint32_t SysStringLen(Bstr s) {
    if (s == nullptr) return 0;
    uint32_t bytes = 0;
    std::memcpy(&bytes, s - 2, sizeof bytes);
    return bytes / 2;
}
void SysFreeString(Bstr s) {
    if (s == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(B().lock);
        if (B().live.erase(s) == 0) return;  // not a string of ours, or freed before
    }
    delete[] (s - 2);
}

void VariantInit(Variant* v) {
    v->vt = kVtEmpty;
    v->reserved1 = v->reserved2 = v->reserved3 = 0;
}
HResult VariantClear(Variant* v) {
    if (v->vt == kVtBstr) {
        SysFreeString(v->bstrVal);
    } else if (HoldsObject(*v)) {
        ComRelease(v->punkVal);
    } else if (!Plain(v->vt)) {
        return kDispEBadVarType;
    }
    v->vt = kVtEmpty;
    return kSOk;
}
HResult VariantCopy(Variant* dest, const Variant* src) {
    if (dest == src) return kSOk;
    if (src->vt != kVtBstr && !HoldsObject(*src) && !Plain(src->vt) &&
        src->vt != kVtDispatch && src->vt != kVtUnknown)
        return kDispEBadVarType;
    HResult hr = VariantClear(dest);
    if (Failed(hr)) return hr;
    *dest = *src;
    if (src->vt == kVtBstr && src->bstrVal != nullptr) {
        dest->bstrVal = NewBstr(src->bstrVal, SysStringLen(src->bstrVal));
        if (dest->bstrVal == nullptr) {
            dest->vt = kVtEmpty;
            return static_cast<HResult>(0x8007000Eu);
        }
    } else if (HoldsObject(*src)) {
        ComAddRef(src->punkVal);
    }
    return kSOk;
}

}  // namespace plat
