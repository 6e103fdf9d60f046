// Win32 adapter of the calendar-time port: FileTimeToSystemTime.
#include <windows.h>

#include "tarv/platform/systemtime.h"

static_assert(sizeof(SYSTEMTIME) == sizeof(plat::SystemTime));
static_assert(sizeof(FILETIME) == sizeof(plat::FileTime));

namespace plat {

bool FileTimeToSystemTime(const FileTime* in, SystemTime* out) {
    return ::FileTimeToSystemTime(reinterpret_cast<const FILETIME*>(in), reinterpret_cast<SYSTEMTIME*>(out)) != FALSE;
}

}  // namespace plat
