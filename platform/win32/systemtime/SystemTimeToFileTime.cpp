// Win32 adapter of the calendar-time port: SystemTimeToFileTime.
#include <windows.h>

#include "tarv/platform/systemtime.h"

static_assert(sizeof(SYSTEMTIME) == sizeof(plat::SystemTime));
static_assert(sizeof(FILETIME) == sizeof(plat::FileTime));

namespace plat {

bool SystemTimeToFileTime(const SystemTime* in, FileTime* out) {
    return ::SystemTimeToFileTime(reinterpret_cast<const SYSTEMTIME*>(in), reinterpret_cast<FILETIME*>(out)) != FALSE;
}

}  // namespace plat
