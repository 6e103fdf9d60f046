// Win32 adapter of the OLE automation conversions: VariantChangeType.
#include <windows.h>
#include <oleauto.h>

#include "tarv/platform/oleconv.h"

static_assert(sizeof(VARIANT) == sizeof(plat::Variant));

namespace plat {

HResult VariantChangeType(Variant* dest, const Variant* src, uint16_t flags, uint16_t vt) {
    return ::VariantChangeType(reinterpret_cast<VARIANTARG*>(dest),
                               reinterpret_cast<VARIANTARG*>(const_cast<Variant*>(src)), flags, vt);
}

}  // namespace plat
