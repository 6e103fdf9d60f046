// Win32 adapter of the OLE automation conversions: SystemTimeToVariantTime.
#include <windows.h>
#include <oleauto.h>

#include "tarv/platform/oleconv.h"

static_assert(sizeof(SYSTEMTIME) == sizeof(plat::SystemTime));

namespace plat {

int32_t SystemTimeToVariantTime(const SystemTime* in, double* out) {
    return ::SystemTimeToVariantTime(reinterpret_cast<SYSTEMTIME*>(const_cast<SystemTime*>(in)), out);
}

}  // namespace plat
