// Win32 adapter of the calendar-time port: GetLocalTime.
#include <windows.h>

#include "tarv/platform/systemtime.h"

static_assert(sizeof(SYSTEMTIME) == sizeof(plat::SystemTime));

namespace plat {

void GetLocalTime(SystemTime* out) { ::GetLocalTime(reinterpret_cast<SYSTEMTIME*>(out)); }

}  // namespace plat
