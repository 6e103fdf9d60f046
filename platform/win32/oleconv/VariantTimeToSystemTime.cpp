// Win32 adapter of the OLE automation conversions: VariantTimeToSystemTime.
#include <windows.h>
#include <oleauto.h>

#include "tarv/platform/oleconv.h"

static_assert(sizeof(SYSTEMTIME) == sizeof(plat::SystemTime));

namespace plat {

int32_t VariantTimeToSystemTime(double date, SystemTime* out) {
    return ::VariantTimeToSystemTime(date, reinterpret_cast<SYSTEMTIME*>(out));
}

}  // namespace plat
