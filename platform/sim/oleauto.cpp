// Simulated OLE automation: BSTRs laid out as Windows lays them out (the byte
// length before the units), and variants with what clearing them frees.
#include <cstring>
#include <new>
#include <set>

#include "com_object.h"
#include "com_slots.h"
#include "tarv/platform/com.h"
#include "tarv/platform/oleauto.h"
#include "tarv/sim/oleauto.h"

namespace sim {
namespace detail {
namespace {

constexpr plat::HResult kEOutOfMemory = static_cast<plat::HResult>(0x8007000Eu);
constexpr uint32_t kMostUnits = 1u << 28;  // beyond it the allocation fails, as a real one would

struct OleState {
    std::set<plat::Bstr> bstrs;
    std::set<const plat::Variant*> variants;
};

OleState& O() {
    static auto* state = new OleState;  // never destroyed, as the call log
    return *state;
}

char16_t* Block(plat::Bstr s) { return s - 2; }  // the length takes two units

void Delete(plat::Bstr s) { delete[] Block(s); }

const bool g_reset = OnReset([] {
    for (plat::Bstr s : O().bstrs) Delete(s);
    O() = OleState();
});

plat::Bstr NewBstr(const char16_t* text, uint32_t length) {
    if (length >= kMostUnits) return nullptr;
    auto* block = new (std::nothrow) char16_t[size_t{length} + 3]();
    if (block == nullptr) return nullptr;
    const uint32_t bytes = length * 2;
    std::memcpy(block, &bytes, sizeof bytes);
    plat::Bstr s = block + 2;
    if (text) std::memcpy(s, text, bytes);
    O().bstrs.insert(s);
    return s;
}

bool Live(plat::Bstr s, const char* op) {
    if (O().bstrs.count(s)) return true;
    Stray(op);
    return false;
}

void FreeBstr(plat::Bstr s) {
    if (s == nullptr || !Live(s, "SysFreeString")) return;
    O().bstrs.erase(s);
    Delete(s);
}

bool Known(uint16_t vt) {
    if (vt & plat::kVtByRef) return true;  // the referent is the caller's
    switch (vt) {
        case plat::kVtEmpty: case plat::kVtNull: case plat::kVtI2: case plat::kVtI4: case plat::kVtR8:
        case plat::kVtBstr: case plat::kVtDispatch: case plat::kVtError: case plat::kVtBool:
        case plat::kVtUnknown: case plat::kVtUi4: case plat::kVtI8:
        // R4, CY, DATE, DECIMAL, I1, UI1, UI2, UI8, INT, UINT: values held in the variant
        case 4: case 6: case 7: case 14: case 16: case 17: case 18: case 21: case 22: case 23:
            return true;
    }
    return false;
}

void ReleaseObject(void* p) {
    if (IsComObject(p)) plat::Release(p);
    else ComRelease(p);
}
void AddRefObject(void* p) {
    if (IsComObject(p)) ++Com(p)->refs;
    else ComAddRef(p);
}

bool HoldsObject(const plat::Variant& v) {
    return (v.vt == plat::kVtUnknown || v.vt == plat::kVtDispatch) && v.punkVal != nullptr;
}

plat::HResult Clear(plat::Variant* v) {
    if (!Known(v->vt)) return plat::kDispEBadVarType;
    if (v->vt == plat::kVtBstr) FreeBstr(v->bstrVal);
    if (HoldsObject(*v)) ReleaseObject(v->punkVal);
    v->vt = plat::kVtEmpty;
    O().variants.erase(v);
    return plat::kSOk;
}

}  // namespace
}  // namespace detail

int32_t LiveBstrs() { return static_cast<int32_t>(detail::O().bstrs.size()); }
int32_t LiveVariants() { return static_cast<int32_t>(detail::O().variants.size()); }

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
    if (s == nullptr || !Live(s, "SysStringLen")) return 0;
    uint32_t bytes = 0;
    std::memcpy(&bytes, Block(s), sizeof bytes);
    return bytes / 2;
}
void SysFreeString(Bstr s) {
    Call("SysFreeString");
    FreeBstr(s);
}

void VariantInit(Variant* v) {
    v->vt = kVtEmpty;
    v->reserved1 = v->reserved2 = v->reserved3 = 0;
    O().variants.insert(v);
}
HResult VariantClear(Variant* v) {
    SIM_FAIL("VariantClear", std::to_string(v->vt));
    return Clear(v);
}
HResult VariantCopy(Variant* dest, const Variant* src) {
    SIM_FAIL("VariantCopy", std::to_string(src->vt));
    if (dest == src) return kSOk;
    if (!Known(src->vt)) return kDispEBadVarType;
    HResult hr = Clear(dest);
    if (Failed(hr)) return hr;
    Variant copy = *src;
    if (src->vt == kVtBstr && src->bstrVal != nullptr) {
        copy.bstrVal = NewBstr(src->bstrVal, SysStringLen(src->bstrVal));
        if (copy.bstrVal == nullptr) return kEOutOfMemory;
    }
    if (HoldsObject(copy)) AddRefObject(copy.punkVal);
    *dest = copy;
    O().variants.insert(dest);
    return kSOk;
}

}  // namespace plat
