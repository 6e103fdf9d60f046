// OLE automation strings and variants, as SysAllocString, SysFreeString,
// VariantInit, VariantClear and VariantCopy behave. What a port hands out here
// is held by ScopedBstr or ScopedVariant (owners.h).
#pragma once

#include <cstdint>

#include "tarv/platform/wintypes.h"

namespace plat {

// BSTR: UTF-16 units after a 4-byte length, always terminated; null is the
// empty string to every call below.
using Bstr = char16_t*;

// VARTYPE values the system reads or stores.
inline constexpr uint16_t kVtEmpty = 0;
inline constexpr uint16_t kVtNull = 1;
inline constexpr uint16_t kVtI2 = 2;
inline constexpr uint16_t kVtI4 = 3;
inline constexpr uint16_t kVtR8 = 5;
inline constexpr uint16_t kVtBstr = 8;
inline constexpr uint16_t kVtDispatch = 9;
inline constexpr uint16_t kVtError = 10;
inline constexpr uint16_t kVtBool = 11;
inline constexpr uint16_t kVtUnknown = 13;
inline constexpr uint16_t kVtUi4 = 19;
inline constexpr uint16_t kVtI8 = 20;
inline constexpr uint16_t kVtByRef = 0x4000;

inline constexpr int16_t kVariantTrue = -1;
inline constexpr int16_t kVariantFalse = 0;

inline constexpr HResult kDispEBadVarType = static_cast<HResult>(0x80020008u);

// VARIANT, laid out as Windows lays it out on both machines (16 bytes on
// i686, 24 on x86_64, where the record pair is the widest member).
struct Variant {
    uint16_t vt;
    uint16_t reserved1;
    uint16_t reserved2;
    uint16_t reserved3;
    struct Record {
        void* pvRecord;
        void* pRecInfo;
    };
    union {
        int64_t llVal;
        int32_t lVal;
        uint32_t ulVal;
        int16_t iVal;
        int16_t boolVal;  // kVariantTrue or kVariantFalse
        double dblVal;
        HResult scode;
        Bstr bstrVal;
        void* punkVal;  // IUnknown* or IDispatch*
        void* byref;
        Record record;
    };
};
static_assert(sizeof(void*) == 8 ? sizeof(Variant) == 24 : sizeof(Variant) == 16);

// Null when out of memory or when text is null.
Bstr SysAllocString(const char16_t* text);
// length units of text (text null: the units are left unset), terminated.
Bstr SysAllocStringLen(const char16_t* text, uint32_t length);
uint32_t SysStringLen(Bstr s);  // units, without the terminator; 0 for null
void SysFreeString(Bstr s);     // null is accepted

void VariantInit(Variant* v);  // VT_EMPTY
// Frees what the variant holds (a BSTR, a reference on an interface) and
// leaves it VT_EMPTY; kDispEBadVarType for a type it does not know.
HResult VariantClear(Variant* v);
// Clears dest, then copies src into it: a BSTR is duplicated, an interface
// gains a reference.
HResult VariantCopy(Variant* dest, const Variant* src);

}  // namespace plat
