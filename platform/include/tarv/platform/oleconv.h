// OLE automation conversions: VariantChangeType, and OLE dates (days since
// 1899-12-30 as a double) to and from SYSTEMTIME.
#pragma once

#include <cstdint>

#include "tarv/platform/oleauto.h"
#include "tarv/platform/systemtime.h"

namespace plat {

// VARTYPE values beyond those of oleauto.h.
inline constexpr uint16_t kVtDate = 7;
inline constexpr uint16_t kVtI1 = 16;
inline constexpr uint16_t kVtUi1 = 17;
inline constexpr uint16_t kVtUi2 = 18;
inline constexpr uint16_t kVtUi8 = 21;
inline constexpr uint16_t kVtInt = 22;
inline constexpr uint16_t kVtUint = 23;

inline constexpr HResult kDispETypeMismatch = static_cast<HResult>(0x80020005u);
inline constexpr HResult kDispEOverflow = static_cast<HResult>(0x8002000Au);
inline constexpr HResult kDispEMemberNotFound = static_cast<HResult>(0x80020003u);
inline constexpr HResult kOleECantConvert = static_cast<HResult>(0x80040011u);

// dest and src may be the same variant. Numbers keep their value or fail
// with kDispEOverflow; text is parsed as a number ("True"/"False" for a
// boolean); an object converts to an object through QueryInterface.
HResult VariantChangeType(Variant* dest, const Variant* src, uint16_t flags, uint16_t vt);

// Each answers nonzero when done. The date is rounded to the second; its
// range is the years 100 to 9999.
int32_t VariantTimeToSystemTime(double date, SystemTime* out);
// Milliseconds are ignored; a field past its range is carried into the next
// (30 February is 1 March), but a month above 12, a day above 31 or a year
// above 9999 fails; years 0 to 29 are 2000 to 2029, 30 to 99 are 1930 to 1999.
int32_t SystemTimeToVariantTime(const SystemTime* in, double* out);

}  // namespace plat
